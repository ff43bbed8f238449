#pragma once
// A full ICE agent (RFC 8445) for one component and one local host candidate, sans-IO: it is given STUN
// datagrams and instants and queues the datagrams it wants sent. Regular nomination by the controlling
// side, role conflicts by tie-breaker (487), peer-reflexive candidates from checks, ICE-lite peers.
// After nomination, consent freshness (RFC 7675) keeps the pair: a check about every 5 s, and 30 s
// without an answer ends it ("disconnected"), so a short gap never does.
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "p2p/stun_message.h"
#include "platform/webrtc/sdp.h"
#include "platform/webrtc/transport_types.h"

namespace wl::webrtc {

inline constexpr Milliseconds kCheckPacing{50};  // Ta: one check every 50 ms at most
inline constexpr Milliseconds kCheckRetransmit{500};
inline constexpr int kCheckAttempts = 7;
inline constexpr Milliseconds kConsentInterval{5000};
inline constexpr Milliseconds kConsentExpiry{30000};

enum class IceState { fresh, checking, connected, failed, disconnected };

struct IceCredentials {
  std::string ufrag;
  std::string pwd;
};

class IceAgent {
 public:
  IceAgent(IceCredentials local, std::uint64_t tie_breaker, bool controlling);

  const IceCredentials& local_credentials() const { return local_; }
  void set_local_candidate(const Endpoint& address) { local_address_ = address; }
  std::optional<Endpoint> local_candidate() const { return local_address_; }
  std::uint32_t local_priority() const;
  void set_controlling(bool controlling) { controlling_ = controlling; }
  bool controlling() const { return controlling_; }

  // Remote credentials and candidates of the answer or offer; checks start at `now`.
  void set_remote(const IceCredentials& remote, bool remote_lite, const std::vector<SdpCandidate>& candidates,
                  Instant now);
  bool has_remote() const { return !remote_.ufrag.empty(); }
  const IceCredentials& remote_credentials() const { return remote_; }

  // A datagram already classified as STUN; anything that fails the checks is dropped.
  void handle_stun(std::span<const std::uint8_t> datagram, const Endpoint& source, Instant now);
  void handle_timeout(Instant now);

  std::optional<Transmit> take_transmit();
  std::optional<Instant> next_timeout() const;
  std::optional<Endpoint> selected() const { return selected_; }
  IceState state() const { return state_; }
  std::size_t remote_candidate_count() const { return pairs_.size(); }

 private:
  enum class PairState { waiting, in_progress, succeeded, failed };
  struct Pair {
    Endpoint remote;
    std::uint32_t remote_priority = 0;
    PairState state = PairState::waiting;
    StunTransactionId transaction{};
    Instant last_sent{};
    int attempts = 0;
    bool nominate = false;          // our check carries USE-CANDIDATE (controlling)
    bool nominated_by_peer = false;  // the peer's check carried USE-CANDIDATE (controlled)
  };

  std::uint64_t pair_priority(const Pair& pair) const;
  Pair* find_pair(const Endpoint& remote);
  Pair* add_pair(const Endpoint& remote, std::uint32_t priority);
  void handle_request(std::span<const std::uint8_t> datagram, const StunMessage& m, const Endpoint& source,
                      Instant now);
  void handle_response(std::span<const std::uint8_t> datagram, const StunMessage& m, const Endpoint& source,
                       Instant now);
  void respond(const StunMessage& request, const Endpoint& source);
  void respond_conflict(const StunMessage& request, const Endpoint& source);
  StunMessage binding_request(const StunTransactionId& transaction) const;
  void send_check(Pair& pair, Instant now);
  void send_consent(Instant now);
  void select(Pair& pair, Instant now);
  void trigger(Pair& pair);
  void update_failed();
  Pair* next_check(Instant now);

  IceCredentials local_;
  IceCredentials remote_;
  std::uint64_t tie_breaker_;
  bool controlling_;
  bool remote_lite_ = false;
  std::optional<Endpoint> local_address_;
  std::vector<Pair> pairs_;
  std::deque<Endpoint> triggered_;
  std::deque<Transmit> out_;
  std::optional<Instant> next_check_at_;
  std::optional<Endpoint> selected_;
  StunTransactionId consent_transaction_{};
  Instant last_consent_{};
  Instant next_consent_{};
  IceState state_ = IceState::fresh;
};

}  // namespace wl::webrtc
