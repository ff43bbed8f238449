/*
 * Keeps the shared presence record up to date from a background thread. The window side sets the
 * watched IDs and looks up single entries, while the thread alternates presence_cycle and pause
 * until it is told to stop. The two sides meet in the guarded members of PresenceState, and the
 * entries are entered only after the request has finished.
 */
#include "presence/presence.h"

#include <condition_variable>
#include <mutex>

#include "account/service_client.h"

namespace wl {

namespace {

// How often a pause looks at the injected clock again: it may be moved on by a test.
constexpr std::chrono::milliseconds kClockLook{100};

// Nobody notifies the local condition variable: a wait ends after at most about 100 ms or on a
// stop request. The due time follows the injected clock, so moving that clock on by 5 seconds ends
// the pause at the next look.
void pause(const Clock& clock, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  const auto due = clock.steady_now() + kPresenceInterval;
  while (!stop.stop_requested()) {
    auto left = due - clock.steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    woken.wait_for(lock, stop, std::min<std::chrono::steady_clock::duration>(left, kClockLook), [] { return false; });
  }
}

}  // namespace

void set_presence_ids(PresenceState& state, std::vector<std::string> ids) { state.watched_ids.set(std::move(ids)); }

std::optional<Presence> presence_of(const PresenceState& state, std::string_view id) {
  return state.presence_entries.with([&](const PresenceMap& entries) -> std::optional<Presence> {
    auto found = entries.find(id);
    if (found == entries.end()) return std::nullopt;
    return found->second;
  });
}

std::optional<std::string> presence_url(std::string_view relay_address, const std::vector<std::string>& ids) {
  if (ids.empty()) return std::nullopt;
  std::string url = account_base_url(relay_address) + "/online?ids=";
  std::size_t count = std::min(ids.size(), kMaxPresenceIds);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) url += ',';
    url += percent_encode(ids[i]);
  }
  return url;
}

void presence_cycle(PresenceState& state, std::stop_token stop) {
  auto url = presence_url(state.relay_address, state.watched_ids.get());
  if (!url) return;
  auto reply = get_from_service(*url, std::move(stop));
  if (!reply || reply->status >= 400) return;
  auto answered = read_online_reply(reply->body);
  if (!answered) return;
  state.presence_entries.with([&](PresenceMap& entries) {
    // Merges instead of replacing the map: an ID that this reply does not mention keeps its last
    // known entry.
    for (auto& [id, presence] : *answered) entries[id] = std::move(presence);
  });
}

std::unique_ptr<PresenceThread> PresenceThread::start(std::shared_ptr<PresenceState> state, const Clock& clock) {
  // The exchange is atomic, so of two simultaneous calls only one sees false and creates the
  // thread.
  if (state->started.exchange(true)) return nullptr;
  return std::unique_ptr<PresenceThread>(new PresenceThread(std::move(state), clock));
}

// The thread shares ownership of the record, but holds the clock by reference, so the clock must
// outlive it.
PresenceThread::PresenceThread(std::shared_ptr<PresenceState> state, const Clock& clock)
    : thread_([state = std::move(state), &clock](std::stop_token stop) {
        while (!stop.stop_requested()) {
          presence_cycle(*state, stop);
          pause(clock, stop);
        }
      }) {}

}  // namespace wl
