/*
 * Turns one stream's 16-bit sequence numbers into 64-bit indices and releases packets in index
 * order. insert files a packet in held_ and notes the numbers it skipped in missing_; pop hands
 * out the packet at next_ or, once a gap is too old, moves next_ past it. Both maps share the same
 * index as key, and due_nacks and next_deadline look at missing_ from next_ on. pop releases one
 * packet per call, so draining takes repeated calls.
 */
#include "platform/webrtc/reorder_buffer.h"

namespace wl::webrtc {
namespace {

// A jump further than this is a new start of the sender's numbering, not loss.
constexpr std::uint64_t kMaxJump = 3000;
constexpr std::size_t kMaxMissing = 2048;

}  // namespace

std::uint64_t ReorderBuffer::unwrap(std::uint16_t sequence) const {
  // With highest_ at 0x10000FFFE, sequence 3 first gives 0x100000003, over 0x8000 behind, so a
  // cycle is added: 0x100010003.
  std::uint64_t base = highest_ & ~std::uint64_t{0xFFFF};
  std::uint64_t candidate = base | sequence;
  // Pick the candidate nearest to the highest index.
  if (candidate + 0x8000 < highest_) candidate += 0x10000;
  else if (candidate > highest_ + 0x8000 && candidate >= 0x10000) candidate -= 0x10000;
  return candidate;
}

void ReorderBuffer::restart(std::uint64_t index) {
  lost_ += missing_.size();
  held_.clear();
  missing_.clear();
  first_ = highest_ = next_ = index;
  // The first start has nothing before it; a later restart flags the next packet handed on.
  gap_pending_ = started_;
  started_ = true;
}

bool ReorderBuffer::insert(RtpPacket packet, Instant arrival) {
  // Start far from zero so that unwrapping never goes below it.
  std::uint64_t index = started_ ? unwrap(packet.sequence) : (std::uint64_t{1} << 32) + packet.sequence;
  if (!started_ || index > highest_ + kMaxJump) {
    restart(index);
  } else if (index + kMaxJump < next_) {
    return false;
  }
  if (index < next_ || held_.count(index)) return false;
  if (index > highest_) {
    for (std::uint64_t i = highest_ + 1; i < index; ++i) {
      // Numbers past the cap are never asked for again, but give_up_to still counts them as lost.
      if (missing_.size() >= kMaxMissing) break;
      missing_[i] = Missing{arrival, std::nullopt, 0};
    }
    highest_ = index;
  }
  missing_.erase(index);
  ++received_;
  held_[index] = Ready{std::move(packet), arrival, false};
  if (held_.size() > settings_.max_held && held_.begin()->first != next_) give_up_to(held_.begin()->first);
  return true;
}

void ReorderBuffer::give_up_to(std::uint64_t index) {
  while (next_ < index) {
    if (missing_.erase(next_)) ++lost_;
    else if (!held_.count(next_)) ++lost_;
    ++next_;
  }
  gap_pending_ = true;
}

std::optional<ReorderBuffer::Ready> ReorderBuffer::pop(Instant now) {
  if (held_.empty()) return std::nullopt;
  auto first = held_.begin();
  if (first->first != next_) {
    // Wait for the gap while it is young; the oldest missing packet sets the age.
    auto oldest = missing_.lower_bound(next_);
    // With next_ 10 and only 12 held, 10 and 11 noticed at 0 ms hold 12 back until 500 ms by
    // default.
    bool young = oldest != missing_.end() && oldest->first < first->first &&
                 now - oldest->second.noticed < settings_.give_up_after;
    if (young) return std::nullopt;
    give_up_to(first->first);
  }
  Ready r = std::move(first->second);
  held_.erase(first);
  r.after_gap = gap_pending_;
  gap_pending_ = false;
  ++next_;
  return r;
}

std::vector<std::uint16_t> ReorderBuffer::due_nacks(Instant now, Milliseconds interval) {
  std::vector<std::uint16_t> out;
  if (!settings_.nack) return out;
  for (auto it = missing_.lower_bound(next_); it != missing_.end(); ++it) {
    auto& m = it->second;
    if (m.nacks >= settings_.max_nacks) continue;
    if (m.last_nack && now - *m.last_nack < interval) continue;
    m.last_nack = now;
    ++m.nacks;
    out.push_back(static_cast<std::uint16_t>(it->first));
    // Entries not reached keep their last_nack and stay due for the next call.
    if (out.size() >= 256) break;
  }
  return out;
}

std::optional<Instant> ReorderBuffer::next_deadline() const {
  auto oldest = missing_.lower_bound(next_);
  if (oldest == missing_.end() || held_.empty()) return std::nullopt;
  return oldest->second.noticed + settings_.give_up_after;
}

}  // namespace wl::webrtc
