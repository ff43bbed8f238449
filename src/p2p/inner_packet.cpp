/*
 * Turns probes and messages into direct-path plaintext and joins received fragments back into
 * messages. On the sending side, fragment_count fixes the number that fragment_packet writes into
 * each header. On the receiving side, read_fragment validates a datagram and yields a view into
 * it, and ReassemblyTable::accept copies that view into a slot of its message. accept relies on
 * this validation, because it indexes the slots without a check of its own. Completing a message
 * also gives up the incomplete ones that precede it in wrap-around order.
 */
#include "p2p/inner_packet.h"

#include <algorithm>

namespace wl {
namespace {

void put_be(Bytes& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t read_be(std::span<const std::uint8_t> b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

constexpr std::uint32_t kHalfRange = 0x7FFFFFFFu;  // 2^31 - 1

}  // namespace

Bytes probe_packet(std::uint8_t kind, std::uint64_t value) {
  Bytes out{kind};
  put_be(out, value, 8);
  return out;
}

std::uint64_t probe_value(std::span<const std::uint8_t> plaintext) {
  std::uint64_t value = 0;
  for (std::size_t i = 1; i <= 8; ++i) value = (value << 8) | (i < plaintext.size() ? plaintext[i] : 0);
  return value;
}

// 3000 bytes give (3000 + 1199) / 1200 = 3 fragments; an empty message still gives one, with an
// empty chunk.
std::size_t fragment_count(std::size_t length) { return std::max<std::size_t>(1, (length + kFragmentChunk - 1) / kFragmentChunk); }

Bytes fragment_packet(std::uint32_t number, std::uint16_t index, std::uint16_t count,
                      std::span<const std::uint8_t> message) {
  // For 3000 bytes, index 2 covers 2400 to 3000. Both ends are clamped to the message, so an index
  // past the end yields an empty chunk instead of an out-of-range read.
  const std::size_t begin = std::min(message.size(), std::size_t{index} * kFragmentChunk);
  const std::size_t end = std::min(message.size(), begin + kFragmentChunk);
  Bytes out;
  out.reserve(kFragmentHeaderSize + (end - begin));
  out.push_back(kInnerFragment);
  put_be(out, number, 4);
  put_be(out, index, 2);
  put_be(out, count, 2);
  out.insert(out.end(), message.begin() + static_cast<std::ptrdiff_t>(begin),
             message.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

std::optional<Fragment> read_fragment(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() < kFragmentHeaderSize) return std::nullopt;
  Fragment f;
  f.number = read_be(plaintext, 1, 4);
  f.index = static_cast<std::uint16_t>(read_be(plaintext, 5, 2));
  f.count = static_cast<std::uint16_t>(read_be(plaintext, 7, 2));
  // A view, not a copy: the fragment is valid only as long as the plaintext buffer.
  f.chunk = plaintext.subspan(kFragmentHeaderSize);
  // A count of 0 fails here too, since no index is below it. The upper limit also bounds the slots
  // that accept allocates for one message.
  if (f.index >= f.count || f.count > kMaxFragments) return std::nullopt;
  const bool last = f.index + 1 == f.count;
  if (f.chunk.size() > kFragmentChunk || (!last && f.chunk.size() != kFragmentChunk)) return std::nullopt;
  return f;
}

bool message_is_newer(std::uint32_t number, std::uint32_t than) {
  // Unsigned subtraction carries the order across the wrap: 2 against 0xFFFFFFFE gives 4, so 2 is
  // newer, while the reverse gives 0xFFFFFFFC and is not.
  return static_cast<std::uint32_t>(number - than) < kHalfRange;
}

ReassemblyTable::Outcome ReassemblyTable::accept(const Fragment& fragment, Clock::time_point now) {
  Outcome outcome;
  auto entry = entries_.find(fragment.number);
  if (entry == entries_.end()) {
    // Room is made before the insertion, so the table does not grow past kMaxPendingMessages.
    outcome.discarded += make_room();
    Entry fresh;
    fresh.slots.resize(fragment.count);
    fresh.created = now;
    entry = entries_.emplace(fragment.number, std::move(fresh)).first;
  } else if (entry->second.slots.size() != fragment.count) {
    // The first fragment fixed the slot count; one that claims another count is ignored, as its
    // index might lie outside the slots.
    return outcome;
  }
  auto& slot = entry->second.slots[fragment.index];
  if (slot) return outcome;  // the first copy wins
  slot.emplace(fragment.chunk.begin(), fragment.chunk.end());
  // Duplicates have returned above, so received counts distinct filled slots and reaches the slot
  // count only when none is empty.
  if (++entry->second.received < entry->second.slots.size()) return outcome;

  // This erases the entry, so the iterator is invalid from here on and the number is taken from
  // the fragment.
  outcome.completed = join_and_remove(entry);
  if (message_is_newer(fragment.number, last_completed_)) last_completed_ = fragment.number;
  outcome.discarded += discard_older_than_last();
  return outcome;
}

Bytes ReassemblyTable::join_and_remove(std::map<std::uint32_t, Entry>::iterator entry) {
  Bytes whole;
  std::size_t total = 0;
  // Each slot is dereferenced unchecked; accept calls this only once all of them are filled.
  for (const auto& slot : entry->second.slots) total += slot->size();
  whole.reserve(total);
  for (const auto& slot : entry->second.slots) whole.insert(whole.end(), slot->begin(), slot->end());
  entries_.erase(entry);
  return whole;
}

std::size_t ReassemblyTable::discard_older_than_last() {
  // Equality counts as newer, so an entry that carries the last completed number itself is removed
  // as well.
  return std::erase_if(entries_, [this](const auto& item) { return message_is_newer(last_completed_, item.first); });
}

std::size_t ReassemblyTable::make_room() {
  if (entries_.size() < kMaxPendingMessages) return 0;
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.created < b.second.created;
  });
  entries_.erase(oldest);
  return 1;
}

std::size_t ReassemblyTable::discard_stale(Clock::time_point now, Clock::duration max_age) {
  // created is set by the first fragment and not renewed by later ones, so a message that keeps
  // trickling in still expires.
  return std::erase_if(entries_, [&](const auto& item) { return now - item.second.created >= max_age; });
}

}  // namespace wl
