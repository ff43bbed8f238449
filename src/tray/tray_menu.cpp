/*
 * Builds the tray menu and carries out the chosen entry. Both work through the `TrayMenuServices`
 * they are given, which `desktop_menu_services` fills with the real desktop calls. A failed
 * command or a missing ID becomes a tray notice for the window's info line, while a switched
 * autostart is confirmed by a balloon.
 */
#include "tray/tray_menu.h"

#include <cstdlib>

#include "datafiles/folders.h"
#include "install/autostart.h"
#include "partners/book.h"
#include "platform/clipboard/text_clipboard.h"
#include "tray/tray.h"

namespace wl::tray {
namespace {

constexpr const char* autostart_on_text = "Startet ab jetzt automatisch mit Windows.";
constexpr const char* autostart_off_text = "Startet nicht mehr automatisch mit Windows.";

void copy_own_id(const SharedHostState* shared, const TrayMenuServices& services) {
  if (!shared) return;
  std::string id = shared->own_id.get();
  if (id.empty()) return set_tray_notice_no_id();
  if (Status copied = services.copy_text(format_id(id)); !copied)
    set_tray_notice("ID kopieren ging nicht: " + copied.error_text());
}

void switch_autostart(const TrayMenuServices& services) {
  // The state is read again at the click instead of being taken from the menu's check mark, so a
  // change made in the meantime is respected. No value means autostart is off, and `on` becomes
  // true.
  bool on = !services.read_autostart().has_value();
  if (Status switched = services.set_autostart(on); !switched)
    return set_tray_notice("Autostart ging nicht: " + switched.error_text());
  services.balloon(app_name, on ? autostart_on_text : autostart_off_text);
}

// The clipboard serves its text only while its connection lives: one for the process.
Status copy_to_x_clipboard(const std::string& text) {
  static std::mutex mutex;
  static std::unique_ptr<TextClipboard> clipboard;
  std::lock_guard guard(mutex);
  // Opened at the first copy and then kept. If opening fails, the pointer stays empty and the next
  // copy tries again.
  if (!clipboard) {
    auto opened = open_x11_clipboard();
    if (!opened) return opened.error();
    clipboard = std::move(*opened);
  }
  Status written = clipboard->write_text(text);
  if (!written) clipboard.reset();  // a lost display: the next copy opens a new connection
  return written;
}

}  // namespace

TrayMenuServices desktop_menu_services() {
  TrayMenuServices services;
  services.bring_to_front = [] { bring_window_to_front(); };
  services.copy_text = copy_to_x_clipboard;
  services.read_autostart = [] { return install::read_autostart(); };
  services.set_autostart = [](bool on) { return install::set_autostart(on); };
  services.balloon = [](std::string_view title, std::string_view text) { show_tray_balloon(title, text); };
  // Ends the process right after asking for the icon's removal. The tray thread's `Driver`
  // replaces this service with one that lets its loop return first.
  services.quit = [] {
    remove_tray_icon();
    std::exit(0);
  };
  return services;
}

// The check mark is read on each call, so a menu built anew shows the current autostart state. The
// separator carries command 0, which is no `TrayCommand`, and `run_tray_command` ignores it.
std::vector<platform::TrayMenuEntry> tray_menu_entries(const TrayMenuServices& services) {
  const std::string name = app_name;
  return {{open_window, name + " oeffnen", false},
          {copy_id, "Meine ID kopieren", false},
          {toggle_autostart, "Mit Windows starten", services.read_autostart().has_value()},
          {0, "", false},
          {quit, name + " beenden", false}};
}

void run_tray_command(int command, const SharedHostState* shared, const TrayMenuServices& services) {
  switch (command) {
    case open_window:
      services.bring_to_front();
      break;
    case copy_id:
      copy_own_id(shared, services);
      break;
    case toggle_autostart:
      switch_autostart(services);
      break;
    case quit:
      services.quit();
      break;
    default:
      break;
  }
}

}  // namespace wl::tray
