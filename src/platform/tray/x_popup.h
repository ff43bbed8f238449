#pragma once
// The tray's own popups on the tray thread's X connection: the hover tooltip and the right-click
// menu, both override-redirect windows drawn with Xft (DejaVu Sans). The menu grabs pointer and
// keyboard while open: a click outside or Escape closes it, the arrow keys move, Return chooses.
#include "platform/tray/x_tray.h"

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wl::platform {

class TrayPopups {
 public:
  TrayPopups(Display* display, int screen);
  ~TrayPopups();
  TrayPopups(const TrayPopups&) = delete;
  TrayPopups& operator=(const TrayPopups&) = delete;

  // Shows `text` next to the icon at (x, y) of size w x h in root coordinates.
  void show_tooltip(const std::string& text, int x, int y, int w, int h);
  // Redraws a shown tooltip with a new text; nothing when none is shown.
  void update_tooltip(const std::string& text);
  void hide_tooltip();

  void open_menu(std::vector<TrayMenuEntry> entries, int x, int y);
  bool menu_open() const;
  // True when the event belonged to the open menu; the menu may have closed, with a choice or not.
  bool handle_menu_event(const XEvent& event);
  std::optional<int> take_chosen();

  void hide_all();

 private:
  struct Fonts;
  struct Menu;
  Display* d_;
  int screen_;
  std::unique_ptr<Fonts> fonts_;
  Window tooltip_ = None;
  std::vector<std::string> tooltip_lines_;
  std::unique_ptr<Menu> menu_;
  std::optional<int> chosen_;

  void draw_tooltip();
  void draw_menu();
  void close_menu();
  void move_highlight(int step);
  int entry_at(int y) const;
};

}  // namespace wl::platform
