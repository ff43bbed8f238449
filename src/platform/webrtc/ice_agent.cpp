/*
 * Finds a working path to the peer with STUN checks and then keeps testing that it still answers.
 * set_remote fills the list of pairs; handle_timeout sends at most one check per pacing step,
 * while handle_stun answers the peer's checks and matches responses to ours. Both directions lead
 * to select, after which the timer sends consent requests instead of checks. Datagrams only queue
 * here until take_transmit fetches them, and the caller has to come back at next_timeout.
 */
#include "platform/webrtc/ice_agent.h"

#include <algorithm>

namespace wl::webrtc {
namespace {

// Type preference in the top byte, then the local preference 65535, then 255 for component 1. For
// 126 this gives 2130706431.
constexpr std::uint32_t priority_of(std::uint32_t type_preference) {
  return (type_preference << 24) | (65535u << 8) | 255u;
}
constexpr std::uint32_t kHostPriority = priority_of(126);
constexpr std::uint32_t kPeerReflexivePriority = priority_of(110);

std::string username_of(const StunMessage& m) {
  const auto* a = m.find(kStunUsername);
  return a ? std::string(a->value.begin(), a->value.end()) : std::string();
}

// A missing attribute or a length other than eight bytes gives no value, so the caller sees no
// role claim.
std::optional<std::uint64_t> read_u64(const StunAttribute* a) {
  if (!a || a->value.size() != 8) return std::nullopt;
  std::uint64_t v = 0;
  for (auto b : a->value) v = (v << 8) | b;
  return v;
}

}  // namespace

IceAgent::IceAgent(IceCredentials local, std::uint64_t tie_breaker, bool controlling)
    : local_(std::move(local)), tie_breaker_(tie_breaker), controlling_(controlling) {}

std::uint32_t IceAgent::local_priority() const { return kHostPriority; }

// The smaller of the two priorities fills the upper 32 bits and so decides first. The last bit
// separates the two orders of the same two values.
std::uint64_t IceAgent::pair_priority(const Pair& pair) const {
  std::uint64_t g = controlling_ ? kHostPriority : pair.remote_priority;
  std::uint64_t d = controlling_ ? pair.remote_priority : kHostPriority;
  return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

IceAgent::Pair* IceAgent::find_pair(const Endpoint& remote) {
  for (auto& p : pairs_)
    if (p.remote == remote) return &p;
  return nullptr;
}

// A known address returns its existing pair with the old priority; a full list returns null.
// Adding can move the vector's elements, so a returned pointer holds only until the next addition.
IceAgent::Pair* IceAgent::add_pair(const Endpoint& remote, std::uint32_t priority) {
  if (auto* p = find_pair(remote)) return p;
  if (pairs_.size() >= kMaxRemoteCandidates) return nullptr;
  pairs_.push_back(Pair{remote, priority});
  return &pairs_.back();
}

void IceAgent::set_remote(const IceCredentials& remote, bool remote_lite, const std::vector<SdpCandidate>& candidates,
                          Instant now) {
  remote_ = remote;
  remote_lite_ = remote_lite;
  if (remote_lite_) controlling_ = true;  // a lite peer is always controlled
  for (const auto& c : candidates) add_pair(c.address, c.priority);
  if (state_ == IceState::fresh) state_ = IceState::checking;
  // A later call adds pairs but keeps the pacing time already running.
  if (!next_check_at_) next_check_at_ = now;
}

// Queues the pair ahead of the ordinary checks and gives it a fresh set of attempts. The queue
// holds addresses, not pointers, because pairs_ may grow meanwhile. A succeeded pair keeps its
// state until the new check goes out.
void IceAgent::trigger(Pair& pair) {
  if (std::find(triggered_.begin(), triggered_.end(), pair.remote) == triggered_.end())
    triggered_.push_back(pair.remote);
  if (pair.state != PairState::succeeded) pair.state = PairState::waiting;
  pair.attempts = 0;
}

void IceAgent::handle_stun(std::span<const std::uint8_t> datagram, const Endpoint& source, Instant now) {
  auto m = read_stun_message(datagram);
  if (!m || has_unknown_required_attribute(*m)) return;
  if (m->type == kStunBindingRequest) handle_request(datagram, *m, source, now);
  else if (m->type == kStunBindingSuccess || m->type == kStunBindingError) handle_response(datagram, *m, source, now);
}

void IceAgent::handle_request(std::span<const std::uint8_t> datagram, const StunMessage& m, const Endpoint& source,
                              Instant now) {
  std::string user = username_of(m);
  // The username reads receiver:sender, so our own fragment comes first, and requests to us are
  // keyed with our password.
  if (!user.starts_with(local_.ufrag + ":") || !stun_integrity_matches(datagram, m, local_.pwd)) return;
  auto theirs_controlling = read_u64(m.find(kStunIceControlling));
  auto theirs_controlled = read_u64(m.find(kStunIceControlled));
  // On a role clash the larger tie-breaker ends up controlling. With ours 5 and theirs 9, two
  // controlling sides make us yield, while two controlled sides make us answer 487 so that the
  // peer switches.
  if (controlling_ && theirs_controlling) {
    if (tie_breaker_ >= *theirs_controlling) return respond_conflict(m, source);
    controlling_ = false;
  } else if (!controlling_ && theirs_controlled) {
    if (tie_breaker_ < *theirs_controlled) return respond_conflict(m, source);
    controlling_ = true;
  }
  respond(m, source);
  std::uint32_t priority = kPeerReflexivePriority;
  if (const auto* a = m.find(kStunPriority)) priority = read_u32(*a).value_or(priority);
  Pair* pair = add_pair(source, priority);  // unknown source: a peer-reflexive candidate
  // A check that comes before the remote description is still answered and its pair kept; that
  // pair waits for credentials before we check it.
  if (!pair || !has_remote()) return;
  bool use_candidate = m.find(kStunUseCandidate) != nullptr;
  // Remembered on the pair because our own check may not have succeeded yet; handle_response
  // selects it then.
  if (!controlling_ && use_candidate) pair->nominated_by_peer = true;
  if (pair->state == PairState::succeeded) {
    if (!controlling_ && pair->nominated_by_peer && !selected_) select(*pair, now);
  } else if (pair->state != PairState::in_progress) {
    trigger(*pair);
  }
}

void IceAgent::respond(const StunMessage& request, const Endpoint& source) {
  StunMessage r;
  r.type = kStunBindingSuccess;
  r.transaction = request.transaction;
  r.add_xor_address(kStunXorMappedAddress, source);
  out_.push_back({source, write_stun_message(r, local_.pwd, true)});
}

void IceAgent::respond_conflict(const StunMessage& request, const Endpoint& source) {
  StunMessage r;
  r.type = kStunBindingError;
  r.transaction = request.transaction;
  add_error_code(r, 487, "Role Conflict");
  out_.push_back({source, write_stun_message(r, local_.pwd, true)});
}

void IceAgent::handle_response(std::span<const std::uint8_t> datagram, const StunMessage& m, const Endpoint& source,
                               Instant now) {
  if (!has_remote() || !stun_integrity_matches(datagram, m, remote_.pwd)) return;
  // Only the latest consent request counts, and only a success renews the consent.
  if (selected_ && m.transaction == consent_transaction_ && source == *selected_) {
    if (m.type == kStunBindingSuccess) last_consent_ = now;
    return;
  }
  // Each send replaces the transaction, so a late answer to an earlier send of the same check
  // matches nothing.
  auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const Pair& p) {
    return p.state == PairState::in_progress && p.transaction == m.transaction;
  });
  if (it == pairs_.end() || it->remote != source) return;  // responses must come from where we sent
  Pair& pair = *it;
  if (m.type == kStunBindingError) {
    const auto* code = m.find(kStunErrorCode);
    if (code && read_error_code(*code) == 487) {
      // The peer insists on the role we claimed, so we take the other one and check again.
      controlling_ = !controlling_;
      trigger(pair);
    } else {
      pair.state = PairState::failed;
      update_failed();
    }
    return;
  }
  pair.state = PairState::succeeded;
  if (selected_) return;
  if (controlling_) {
    if (pair.nominate) return select(pair, now);
    // The first pair to succeed is nominated and checked a second time with USE-CANDIDATE; the
    // answer to that check selects it. Later successes start no second nomination.
    bool nominating = std::any_of(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.nominate; });
    if (!nominating) {
      pair.nominate = true;
      trigger(pair);
    }
  } else if (pair.nominated_by_peer) {
    select(pair, now);
  }
}

void IceAgent::select(Pair& pair, Instant now) {
  selected_ = pair.remote;
  state_ = IceState::connected;
  last_consent_ = now;
  next_consent_ = now + kConsentInterval;
}

// An empty list is not a failure, since a check from the peer can still add a pair.
void IceAgent::update_failed() {
  if (selected_) return;
  bool all_failed = !pairs_.empty() && std::all_of(pairs_.begin(), pairs_.end(), [](const Pair& p) {
    return p.state == PairState::failed;
  });
  if (all_failed) state_ = IceState::failed;
}

IceAgent::Pair* IceAgent::next_check(Instant now) {
  while (!triggered_.empty()) {
    Pair* p = find_pair(triggered_.front());
    triggered_.pop_front();
    if (p) return p;
  }
  Pair* best = nullptr;
  for (auto& p : pairs_) {
    // An unanswered check becomes due again after 500 ms and competes with waiting pairs by
    // priority.
    bool due = p.state == PairState::in_progress && now - p.last_sent >= kCheckRetransmit;
    if (p.state != PairState::waiting && !due) continue;
    if (!best || pair_priority(p) > pair_priority(*best)) best = &p;
  }
  return best;
}

StunMessage IceAgent::binding_request(const StunTransactionId& transaction) const {
  StunMessage m;
  m.type = kStunBindingRequest;
  m.transaction = transaction;
  m.add_text(kStunUsername, remote_.ufrag + ":" + local_.ufrag);
  // This is the priority the peer should give our address if it first learns it from this check.
  m.add_u32(kStunPriority, kPeerReflexivePriority);
  m.add_u64(controlling_ ? kStunIceControlling : kStunIceControlled, tie_breaker_);
  return m;
}

void IceAgent::send_check(Pair& pair, Instant now) {
  // Seven sends 500 ms apart put the failure about 3.5 s after the first one at the earliest,
  // unless trigger resets the count.
  if (pair.attempts >= kCheckAttempts) {
    pair.state = PairState::failed;
    return update_failed();
  }
  pair.transaction = new_stun_transaction_id();
  pair.state = PairState::in_progress;
  pair.last_sent = now;
  ++pair.attempts;
  StunMessage m = binding_request(pair.transaction);
  if (controlling_ && pair.nominate) m.add(kStunUseCandidate, {});
  out_.push_back({pair.remote, write_stun_message(m, remote_.pwd, true)});
}

void IceAgent::send_consent(Instant now) {
  consent_transaction_ = new_stun_transaction_id();
  StunMessage m = binding_request(consent_transaction_);
  out_.push_back({*selected_, write_stun_message(m, remote_.pwd, true)});
  next_consent_ = now + kConsentInterval;
}

void IceAgent::handle_timeout(Instant now) {
  if (state_ == IceState::disconnected || state_ == IceState::failed || !has_remote()) return;
  if (selected_) {
    // Expiry is tested before sending, so a late call cannot prolong a dead connection.
    if (now - last_consent_ >= kConsentExpiry) {
      state_ = IceState::disconnected;
      return;
    }
    if (now >= next_consent_) send_consent(now);
    return;
  }
  if (!next_check_at_ || now < *next_check_at_) return;
  // The pacer allows one check per Ta whatever the remote description says.
  if (Pair* p = next_check(now)) send_check(*p, now);
  // The time moves on even when no pair was due, which keeps the timer from firing in a tight
  // loop.
  next_check_at_ = now + kCheckPacing;
}

std::optional<Transmit> IceAgent::take_transmit() {
  if (out_.empty()) return std::nullopt;
  Transmit t = std::move(out_.front());
  out_.pop_front();
  return t;
}

std::optional<Instant> IceAgent::next_timeout() const {
  if (state_ == IceState::disconnected || state_ == IceState::failed || !has_remote()) return std::nullopt;
  if (selected_) return std::min(next_consent_, last_consent_ + kConsentExpiry);
  return next_check_at_;
}

}  // namespace wl::webrtc
