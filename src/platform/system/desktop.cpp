/*
 * Passes requests for the window, the tray balloon and the service check to callbacks registered
 * at run time. Setters and callers share three globals under one mutex. Each caller copies its
 * callback under the lock and runs the copy after releasing it, so a handler may take its time or
 * register another one without a deadlock. With no callback set, the two display calls do nothing
 * and the service check asks systemd.
 */
#include "platform/system/desktop.h"

#include "platform/system/service_manager.h"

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

}  // namespace

bool service_is_running() {
  std::function<bool()> check;
  {
    std::lock_guard guard(handler_mutex);
    check = service_check_override;
  }
  return check ? check() : service_unit_active();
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
  // An empty function unregisters. A call that copied the old handler beforehand can still run it
  // after this returns.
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
