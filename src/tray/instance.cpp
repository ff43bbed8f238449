/*
 * Keeps one process per role, user and display session by means of a lock file, and lets the agent
 * follow the window's presence. A claim tries the runtime folder first and the fallback folder
 * after it. A lock that was won moves into `held_locks` and stays there until
 * `release_instance_mutex`. The agent's watch only probes the window role's lock and starts or
 * removes the tray icon to match.
 */
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/env.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "platform/tray/instance_lock.h"
#include "platform/tray/x_tray.h"
#include "tray/instance.h"
#include "tray/tray.h"

namespace wl::tray {
namespace {

constexpr auto watch_interval = std::chrono::seconds(4);
// Leaves the lock file's name within a file name's 255 bytes.
constexpr std::size_t longest_user = 200;

std::mutex held_mutex;
std::vector<platform::InstanceLock> held_locks;  // for the process's life

std::vector<std::filesystem::path> lock_folders() {
  std::vector<std::filesystem::path> folders;
  if (auto runtime = platform::runtime_lock_folder()) folders.push_back(*runtime);
  return folders;
}

}  // namespace

std::string instance_user() {
  auto user = env_text("USERNAME");
  if (!user || user->empty() || user->size() > longest_user || user->find('/') != std::string::npos ||
      user->find('\0') != std::string::npos || *user == "." || *user == "..")
    return "user";
  return *user;
}

std::string instance_session() {
  auto display = env_text("DISPLAY");
  if (!display || display->empty()) return {};
  std::string session = *display;
  // ":1" and ":1.0" are one session: the screen number does not count.
  if (auto colon = session.rfind(':'); colon != std::string::npos) {
    // The dot is sought only behind the last colon, so dots of a host name stay: "host.lan:10.0"
    // becomes "host.lan:10", and the loop below turns that into "host.lan_10".
    if (auto dot = session.find('.', colon); dot != std::string::npos) session.resize(dot);
  }
  for (char& c : session)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') c = '_';
  if (session.size() > longest_user) session.resize(longest_user);
  return session;
}

std::string instance_lock_file_name(bool agent) {
  return platform::instance_lock_name(agent ? "agent" : "gui", instance_user(), instance_session());
}

Result<platform::Claim> claim_instance_lock(bool agent) {
  const std::string name = instance_lock_file_name(agent);
  std::string why;
  for (const auto& folder : lock_folders()) {
    auto claim = platform::claim_lock_in(folder, name);
    // Any outcome ends the search, also one that says the lock was not won; only an error moves on
    // to the next folder, and its text is kept for the final message.
    if (claim) return claim;
    why = claim.error_text() + "; ";
  }
  auto fallback = platform::fallback_lock_folder();
  if (!fallback) return fail(why + fallback.error_text());
  auto claim = platform::claim_lock_in(*fallback, name);
  if (!claim) return fail(why + claim.error_text());
  return claim;
}

bool gui_instance_running() {
  const std::string name = instance_lock_file_name(false);
  // Looks in the same folders as `claim_instance_lock`, because the holder may have had to use the
  // fallback.
  for (const auto& folder : lock_folders())
    if (platform::lock_is_held_in(folder, name)) return true;
  auto fallback = platform::fallback_lock_folder();
  return fallback && platform::lock_is_held_in(*fallback, name);
}

bool claim_instance_mutex(bool agent) {
  auto claim = claim_instance_lock(agent);
  if (!claim) {
    append_capture_log("Instanz-Sperre nicht anzulegen, Start ohne: " + claim.error_text());
    // An error is not the same as a lock held elsewhere: the start goes on, just without the
    // single-instance guard.
    return true;
  }
  if (claim->outcome == platform::ClaimOutcome::claimed) {
    std::lock_guard guard(held_mutex);
    held_locks.push_back(std::move(claim->lock));
    return true;
  }
  if (!agent) (void)platform::broadcast_show_window();
  return false;
}

void release_instance_mutex() {
  std::lock_guard guard(held_mutex);
  held_locks.clear();  // closing the descriptors drops the locks
}

void watch_gui_instance_once(const SharedHost& shared) {
  bool window_runs = gui_instance_running();
  // Both lines act only on a mismatch, so a round that finds icon and window in order changes
  // nothing.
  if (window_runs && tray_running()) remove_tray_icon();
  if (!window_runs && !tray_running()) spawn_tray_thread(shared);
}

void spawn_gui_instance_watch(const SharedHost& shared) {
  // The thread is detached and outlives this call, so it captures its own copy of `shared` instead
  // of the reference.
  std::thread([shared] {
    for (;;) {
      watch_gui_instance_once(shared);
      std::this_thread::sleep_for(watch_interval);
    }
  }).detach();
}

}  // namespace wl::tray
