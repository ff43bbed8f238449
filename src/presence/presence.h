#pragma once
// Which watched device IDs are online: one thread per window process asks the relay host's web
// service every 5 seconds about at most 200 IDs and keeps the answers in a shared record that the
// window reads every frame without waiting for the network.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/result.h"

namespace wl {

inline constexpr std::size_t kMaxPresenceIds = 200;
inline constexpr std::chrono::seconds kPresenceInterval{5};

struct Presence {
  bool online = false;
  std::string name;
  std::uint64_t seen = 0;
  bool operator==(const Presence&) const = default;
};

using PresenceMap = std::map<std::string, Presence, std::less<>>;

// The body of an "/online" reply: {"ids": {ID: Presence}} (or the one-element array form); a repeated
// ID keeps its later value, a repeated key anywhere else makes the reply invalid.
Result<PresenceMap> read_online_reply(std::string_view body);

struct PresenceState {
  explicit PresenceState(std::string relay) : relay_address(std::move(relay)) {}
  const std::string relay_address;
  Guarded<PresenceMap> presence_entries;  // only added to or replaced, never removed
  Guarded<std::vector<std::string>> watched_ids;
  std::atomic<bool> started{false};
};

void set_presence_ids(PresenceState& state, std::vector<std::string> ids);
std::optional<Presence> presence_of(const PresenceState& state, std::string_view id);

// The request URL for the first 200 IDs, each percent-encoded, joined by ","; none for no IDs.
std::optional<std::string> presence_url(std::string_view relay_address, const std::vector<std::string>& ids);

// One cycle without its pause: ask about the watched IDs (no request for none) and take a valid reply
// into the map; every failure leaves the map as it was.
void presence_cycle(PresenceState& state, std::stop_token stop = {});

// The presence thread. Its owner's destructor stops it (a request in flight is broken off) and waits.
class PresenceThread {
 public:
  // Starts the thread unless one already serves this record (then none).
  static std::unique_ptr<PresenceThread> start(std::shared_ptr<PresenceState> state,
                                               const Clock& clock = system_clock());
  ~PresenceThread() = default;
  PresenceThread(const PresenceThread&) = delete;
  PresenceThread& operator=(const PresenceThread&) = delete;

 private:
  PresenceThread(std::shared_ptr<PresenceState> state, const Clock& clock);
  std::jthread thread_;
};

}  // namespace wl
