/*
 * Runs the tray icon on a detached thread and keeps a handle to it for the rest of the process.
 * `spawn_tray_thread` puts a `TrayControl` into `slot`, and the thread runs the X loop with a
 * `Driver` that answers from the shared host state. Stop requests and balloons go through the
 * handle. The slot is emptied by `remove_tray_icon`, or by the thread itself when its loop ends
 * unasked.
 */
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "datafiles/folders.h"
#include "platform/system/desktop.h"
#include "platform/tray/x_tray.h"
#include "tray/tray.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"

namespace wl::tray {
namespace {

constexpr std::size_t tooltip_units = 128;
constexpr std::size_t balloon_title_units = 64;
constexpr std::size_t balloon_text_units = 256;

// The running tray loop's handle: the tray window slot. Empty before a start and after removal.
std::mutex slot_mutex;
std::shared_ptr<platform::TrayControl> slot;
SharedHost tray_shared;  // set once, under slot_mutex
std::atomic<bool> quit_after_take_down{false};

SharedHost shared_for_tray() {
  std::lock_guard guard(slot_mutex);
  return tray_shared;
}

std::shared_ptr<platform::TrayControl> take_slot() {
  std::lock_guard guard(slot_mutex);
  return std::exchange(slot, nullptr);
}

class Driver final : public platform::TrayDriver {
 public:
  Driver() : shared_(shared_for_tray()), services_(desktop_menu_services()) {
    // The menu command runs on the loop it wants to end, so it does not exit here. The flag is set
    // before the stop request, because `tray_thread` reads it once, as soon as the loop has
    // returned.
    services_.quit = [] {
      quit_after_take_down.store(true);
      remove_tray_icon();
    };
  }
  std::pair<int, std::string> state() override {
    TrayTooltip tooltip = tray_tooltip_text(shared_.get());
    return {tooltip.icon, copy_wide_truncated(tooltip.text, tooltip_units)};
  }
  platform::TrayPicture picture(int state, int size) override { return draw_tray_icon(state, size); }
  std::vector<platform::TrayMenuEntry> menu() override { return tray_menu_entries(services_); }
  void menu_chosen(int command) override { run_tray_command(command, shared_.get(), services_); }
  void clicked() override { bring_window_to_front(); }
  void show_window_requested() override { bring_window_to_front(); }

 private:
  SharedHost shared_;
  TrayMenuServices services_;
};

void tray_thread(std::shared_ptr<platform::TrayControl> control) {
  Driver driver;
  Status ran = platform::run_x_tray(driver, *control);
  if (!ran) append_capture_log("Infobereich beendet: " + ran.error_text());
  {
    // The comparison matters after a removal followed by a new start: the slot then holds the next
    // loop's handle, which this ending thread must leave alone.
    std::lock_guard guard(slot_mutex);
    // Still in the slot: nobody removed the icon, the loop ended by itself (a lost display).
    if (slot == control) {
      slot.reset();
      clear_tray_running();
    }
  }
  if (quit_after_take_down.load()) {
    // `_Exit` runs no static destructors, which other threads might still be using, but it need
    // not flush the streams either, so that is done by hand.
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace

void spawn_tray_thread(const SharedHost& shared) {
  static std::once_flag hooked;
  std::call_once(hooked, [] { platform::set_tray_balloon_handler(show_tray_balloon); });
  // Held to the end, so the new thread, which fetches `tray_shared` under the same mutex, waits
  // until the slot is filled.
  std::lock_guard guard(slot_mutex);
  if (!tray_shared) tray_shared = shared;
  if (mark_tray_running()) return;
  slot = std::make_shared<platform::TrayControl>();
  // The thread gets its own shared pointer, so the control lives on after the slot has been
  // emptied.
  std::thread(tray_thread, slot).detach();
}

void remove_tray_icon() {
  auto control = take_slot();
  if (control) control->request_stop();
  clear_tray_running();
}

void show_tray_balloon(std::string_view title, std::string_view text) {
  std::lock_guard guard(slot_mutex);
  if (!slot) return;
  slot->post_balloon({copy_wide_truncated(title, balloon_title_units), copy_wide_truncated(text, balloon_text_units)});
}

}  // namespace wl::tray
