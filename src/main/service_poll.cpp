/*
 * Mirrors the published state of the agent into the shared host state from a detached thread. A
 * record that is missing, stale or without an id clears agent_hosts but leaves the last id and
 * password in place.
 */
#include "main/service_poll.h"

#include <chrono>
#include <thread>

#include "base/clock.h"

namespace wl {

namespace {

bool fresh_with_id(const std::optional<Published>& record, std::int64_t now_s) {
  if (!record || record->id.empty()) return false;
  if (now_s < 0) return true;
  auto now = static_cast<std::uint64_t>(now_s);
  // A record dated ahead of the clock gets age 0, as the unsigned subtraction would wrap. With now
  // 1000, a record from 911 is fresh (89) and one from 910 is not (90).
  std::uint64_t age = now > record->at ? now - record->at : 0;
  return age < agent_state_max_age_s;
}

}  // namespace

bool apply_agent_state(SharedHostState& shared, const std::optional<Published>& record, std::int64_t now_s) {
  bool fresh = fresh_with_id(record, now_s);
  shared.agent_hosts = fresh;
  if (!fresh) return false;
  shared.own_id.set(record->id);
  shared.session_password.set(record->password);
  return true;
}

void start_service_state_poll(SharedHost shared) {
  std::thread([shared = std::move(shared)] {
    for (;;) {
      auto now_ms = system_clock().unix_millis();
      // Division truncates towards zero, so -500 ms would become second 0 and switch the age test
      // on.
      std::int64_t now_s = now_ms < 0 ? -1 : now_ms / 1000;
      apply_agent_state(*shared, load_agent_state(), now_s);
      std::this_thread::sleep_for(std::chrono::seconds(2));
    }
  }).detach();
}

}  // namespace wl
