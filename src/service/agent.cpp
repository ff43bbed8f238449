#include "service/agent.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/env.h"
#include "datafiles/agent_state.h"

namespace wl {

std::string publish_agent_state_once(SharedHostState& shared, const std::string& last_signature, std::uint64_t now_s) {
  std::string id = shared.own_id.get();
  std::string password = shared.session_password.get();
  if (id.empty()) return last_signature;
  std::string signature = id + "|" + password;
  if (signature != last_signature || now_s % 60 < 3) {
    Published record{id, password, now_s, env_text("TN_DESKTOP").value_or("")};
    (void)store_agent_state(record);
  }
  return signature;
}

void spawn_agent_state_thread(SharedHost shared) {
  std::thread([shared = std::move(shared)] {
    std::string signature;
    for (;;) {
      auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      signature = publish_agent_state_once(*shared, signature, now < 0 ? 0 : static_cast<std::uint64_t>(now));
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
  }).detach();
}

std::string session_info_text() {
  pid_t session = ::getsid(0);
  std::string display = env_text("DISPLAY").value_or("?");
  return "Sitzung " + std::to_string(session < 0 ? 0 : session) + ", Station ?, Desktop " + display +
         ", Eingabe-Desktop " + display;
}

void spawn_desktop_watcher() {}

}  // namespace wl
