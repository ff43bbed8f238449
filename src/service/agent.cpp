/*
 * Publishes the agent's identity and makes the agent follow the input, each on a detached thread
 * of its own. The state thread passes the shared ID and password to publish_agent_state_once,
 * whose memo decides whether a write is due. The watcher asks logind which kind of session is
 * active on seat0, lets desktop_move compare that with the desktop the agent was started for, and
 * on a move leaves the new name in desktop.txt and ends the process. The service's supervisor then
 * notices the ended agent, reads that file and launches a new one.
 */
#include "service/agent.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/env.h"
#include "base/files.h"
#include "datafiles/agent_state.h"
#include "datafiles/folders.h"

namespace wl {
namespace {

constexpr auto watcher_start_delay = std::chrono::seconds(2);
constexpr auto watcher_interval = std::chrono::milliseconds(500);
constexpr auto exit_settle = std::chrono::milliseconds(150);
constexpr int access_denied = 5;
constexpr int desktop_moved_exit_code = 7;

// Folds only A to Z; other bytes, such as those of UTF-8 letters, must match exactly.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
std::uint64_t unix_seconds_now() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::string input_desktop_text() {
  auto input = input_desktop_name();
  if (auto* name = std::get_if<std::string>(&input)) return *name;
  return "nicht zu oeffnen (Fehler " + std::to_string(std::get<int>(input)) + ")";
}

}  // namespace

void publish_agent_state_once(SharedHostState& shared, AgentStateMemo& memo, std::uint64_t now_s) {
  std::string id = shared.own_id.get();
  std::string password = shared.session_password.get();
  if (id.empty()) return;
  std::string signature = id + "|" + password;
  // With the last write at 1000 the next is due from 1055, and passes 3 s apart reach that by
  // about 1058, well inside the window's 90 s.
  bool refresh_due = memo.written_at == 0 || now_s >= memo.written_at + agent_state_refresh_s;
  if (signature != memo.signature || now_s % 60 < 3 || refresh_due) {
    Published record{id, password, now_s, env_text("TN_DESKTOP").value_or("")};
    (void)store_agent_state(record);
    // Counts the attempt whatever its result, so a failed write waits for the next due time
    // instead of being repeated on every pass.
    memo.written_at = now_s;
  }
  memo.signature = signature;
}

void spawn_agent_state_thread(SharedHost shared) {
  // The captured reference keeps the shared state alive for as long as the thread runs.
  std::thread([shared = std::move(shared)] {
    AgentStateMemo memo;
    for (;;) {
      publish_agent_state_once(*shared, memo, unix_seconds_now());
      std::this_thread::sleep_for(std::chrono::seconds(3));
    }
  }).detach();
}

std::string session_info_text() {
  char* session = nullptr;
  // Pid 0 means the calling process. The returned string is allocated by sd-login and must be
  // freed here; free accepts the null left by a failure.
  std::string session_name = sd_pid_get_session(0, &session) >= 0 && session ? session : "0";
  std::free(session);
  std::string display = env_text("DISPLAY").value_or("?");
  std::string own = env_text("TN_AGENT_DESKTOP").value_or("?");
  return "Sitzung " + session_name + ", Station " + display + ", Desktop " + (own.empty() ? "?" : own) +
         ", Eingabe-Desktop " + input_desktop_text();
}

std::filesystem::path desktop_txt_path() { return config_folder() / "desktop.txt"; }

std::variant<std::string, int> input_desktop_name() {
  char* session = nullptr;
  int rc = sd_seat_get_active("seat0", &session, nullptr);
  // sd-login returns negative errno values, turned positive here; 6 stands in when the call
  // succeeded without naming a session.
  if (rc < 0 || session == nullptr) return (rc < 0 ? -rc : 6) & 0xffff;
  char* session_class = nullptr;
  rc = sd_session_get_class(session, &session_class);
  std::free(session);
  if (rc < 0 || session_class == nullptr) return (rc < 0 ? -rc : 6) & 0xffff;
  std::string kind = session_class;
  std::free(session_class);
  if (kind == "user") return std::string("Default");
  if (kind == "greeter" || kind == "lock-screen") return std::string("Winlogon");
  return access_denied;
}

// From "Default", the input "Winlogon" is a move, while "winlogon" against "Winlogon" is not.
// Error 5 counts as a move to Winlogon unless the agent is already there; other errors leave it
// where it is, so a failed query does not end the agent.
std::optional<std::string> desktop_move(const std::string& own, const std::variant<std::string, int>& input) {
  if (const auto* name = std::get_if<std::string>(&input)) {
    if (name->empty() || equal_ignoring_ascii_case(*name, own)) return std::nullopt;
    return *name;
  }
  if (std::get<int>(input) != access_denied || equal_ignoring_ascii_case(own, "winlogon")) return std::nullopt;
  return std::string("Winlogon");
}

void spawn_desktop_watcher() {
  std::thread([] {
    std::this_thread::sleep_for(watcher_start_delay);
    std::string own = env_text("TN_AGENT_DESKTOP").value_or("");
    if (own.empty()) return;
    for (;;) {
      if (auto moved = desktop_move(own, input_desktop_name())) {
        // The name must be in desktop.txt before the process ends, because the supervisor reads it
        // when it picks the next agent's desktop.
        append_service_log("Eingabe liegt auf " + *moved + " - Agent wechselt dorthin (war " + own + ")");
        (void)write_file_atomic(desktop_txt_path(), *moved);
        std::this_thread::sleep_for(exit_settle);
        std::fflush(nullptr);
        std::_Exit(desktop_moved_exit_code);
      }
      std::this_thread::sleep_for(watcher_interval);
    }
  }).detach();
}

}  // namespace wl
