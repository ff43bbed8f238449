#include "platform/system/desktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <mutex>

extern char** environ;

namespace wl::platform {
namespace {

std::mutex handler_mutex;
std::function<void()> window_front_handler;
std::function<void(std::string_view, std::string_view)> tray_balloon_handler;
std::function<bool()> service_check_override;

// Asks systemd without a shell: "systemctl is-active --quiet wendloop.service".
bool systemd_unit_active() {
  char a0[] = "systemctl", a1[] = "is-active", a2[] = "--quiet", a3[] = "wendloop.service";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "systemctl", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool service_is_running() {
  std::function<bool()> check;
  {
    std::lock_guard guard(handler_mutex);
    check = service_check_override;
  }
  return check ? check() : systemd_unit_active();
}

void bring_window_to_front() {
  std::function<void()> handler;
  {
    std::lock_guard guard(handler_mutex);
    handler = window_front_handler;
  }
  if (handler) handler();
}

void show_tray_balloon(std::string_view title, std::string_view text) {
  std::function<void(std::string_view, std::string_view)> handler;
  {
    std::lock_guard guard(handler_mutex);
    handler = tray_balloon_handler;
  }
  if (handler) handler(title, text);
}

void set_window_front_handler(std::function<void()> handler) {
  std::lock_guard guard(handler_mutex);
  window_front_handler = std::move(handler);
}

void set_tray_balloon_handler(std::function<void(std::string_view, std::string_view)> handler) {
  std::lock_guard guard(handler_mutex);
  tray_balloon_handler = std::move(handler);
}

void set_service_check_for_tests(std::function<bool()> check) {
  std::lock_guard guard(handler_mutex);
  service_check_override = std::move(check);
}

}  // namespace wl::platform
