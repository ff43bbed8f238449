// XTest backend of the input injector.
#include "platform/input/input_injector.h"
#include "platform/input/virtual_keys.h"
#include "platform/xconnection/x_connection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; ours is wl::Status

#include <algorithm>
#include <atomic>
#include <map>
#include <vector>


namespace wl {
namespace {

// X pointer buttons.
constexpr unsigned button_left = 1;
// X counts the middle button before the right one, the reverse of the flag order in mouse_flag.
constexpr unsigned button_middle = 2;
constexpr unsigned button_right = 3;
// Core X has no wheel event; a notch is a press and release of button 4 or 5.
constexpr unsigned button_wheel_up = 4;
constexpr unsigned button_wheel_down = 5;
constexpr unsigned button_back = 8;
constexpr unsigned button_forward = 9;

// One row per button flag. An event may carry several flags; they are replayed in table order, so
// left_down with left_up makes a complete click.
struct ButtonStep {
  std::uint32_t flag;
  unsigned button;  // 0: the X button named by mouse_data
  bool down;
};

constexpr ButtonStep button_steps[] = {
    {mouse_flag::left_down, button_left, true},     {mouse_flag::left_up, button_left, false},
    {mouse_flag::right_down, button_right, true},   {mouse_flag::right_up, button_right, false},
    {mouse_flag::middle_down, button_middle, true}, {mouse_flag::middle_up, button_middle, false},
    {mouse_flag::x_down, 0, true},                  {mouse_flag::x_up, 0, false},
};

// Normalised 0..65535 back to a pixel; rounding up undoes the truncation of the forward mapping.
int pixel_of_normalised(std::int32_t value, int extent) {
  if (extent <= 0) return 0;
  // Pixel 1 of 1920 arrives as 34, and 34 * 1920 / 65535 is just under 1, so plain division would
  // land on pixel 0. The value 65535 yields 1920 and is clamped to 1919. The 64-bit product keeps
  // large or out-of-range input from overflowing.
  long long pixel = (static_cast<long long>(value) * extent + 65534) / 65535;
  return static_cast<int>(std::clamp<long long>(pixel, 0, extent - 1));
}

// Owns the X connection and its lost flag. Sending methods check the flag first and do nothing on
// the server once it is set. The spare keycode state has no lock, so calls must not overlap.
class X11Injector final : public InputInjector {
 public:
  X11Injector(Display* display, std::unique_ptr<std::atomic<bool>> lost) : display_(display), lost_(std::move(lost)) {
    XDisplayKeycodes(display_, &min_keycode_, &max_keycode_);
  }
  ~X11Injector() override {
    // Keyboard mappings belong to the server and would outlast this connection, so they are undone
    // before it closes. With the server gone there is nothing to restore.
    if (!lost_->load()) restore_spare_keycodes();
    close_x_connection(display_);
  }

  void send_mouse(const MouseEvent& event) override {
    if (lost_->load()) return;
    // The move goes first so that buttons and wheel in the same event act at the new position.
    if (event.flags & mouse_flag::move) move_pointer(event);
    for (const ButtonStep& step : button_steps) {
      if (!(event.flags & step.flag)) continue;
      unsigned button = step.button;
      // For the x flags, mouse_data 2 means forward; other values mean back.
      if (button == 0) button = event.mouse_data == 2 ? button_forward : button_back;
      XTestFakeButtonEvent(display_, button, step.down ? True : False, CurrentTime);
    }
    if (event.flags & mouse_flag::wheel) turn_wheel(event.mouse_data);
    XFlush(display_);
  }

  // Works from the virtual key alone; the scan field is not used. Keys without a keysym or keycode
  // are dropped.
  void send_key(const KeyEvent& event) override {
    if (lost_->load()) return;
    bool extended = event.flags & key_flag::extended;
    std::uint32_t keysym = keysym_of_virtual_key(event.virtual_key, extended);
    if (keysym == 0) return;
    KeyCode code = keycode_for(keysym);
    if (code == 0) return;
    XTestFakeKeyEvent(display_, code, (event.flags & key_flag::key_up) ? False : True, CurrentTime);
    XFlush(display_);
  }

  VirtualScreen virtual_screen() override {
    int screen = DefaultScreen(display_);
    return {0, 0, DisplayWidth(display_, screen), DisplayHeight(display_, screen)};
  }

  Status type_character(char32_t character, bool down) override {
    if (lost_->load()) return fail("Eingabe: X-Anzeige verloren");
    // No Shift is pressed for capitals: on a usual layout "A" is not the unshifted symbol of its
    // key, so keycode_for gives it a spare keycode.
    KeyCode code = keycode_for(keysym_of_character(character));
    if (code == 0) return fail("Eingabe: kein freier Tastencode fuer das Zeichen");
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XFlush(display_);
    return {};
  }

  bool send_secure_attention() override { return false; }

 private:
  void move_pointer(const MouseEvent& event) {
    if (!(event.flags & mouse_flag::absolute)) {
      XTestFakeRelativeMotionEvent(display_, event.dx, event.dy, CurrentTime);
      return;
    }
    VirtualScreen screen = virtual_screen();
    XTestFakeMotionEvent(display_, DefaultScreen(display_), screen.left + pixel_of_normalised(event.dx, screen.width),
                         screen.top + pixel_of_normalised(event.dy, screen.height), CurrentTime);
  }

  void turn_wheel(std::int32_t mouse_data) {
    if (mouse_data == 0) return;
    unsigned button = mouse_data > 0 ? button_wheel_up : button_wheel_down;
    // 360 gives three clicks and 250 gives two, the rest being dropped; 40 still gives one, so
    // small turns are not lost. Widening before llabs keeps the lowest 32-bit value valid.
    long long clicks = std::max<long long>(1, std::llabs(static_cast<long long>(mouse_data)) / wheel_delta);
    for (long long i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(display_, button, True, CurrentTime);
      XTestFakeButtonEvent(display_, button, False, CurrentTime);
    }
  }

  // The keycode that produces the keysym without modifiers; a spare keycode is mapped to it when the
  // keyboard has none.
  KeyCode keycode_for(std::uint32_t keysym) {
    KeyCode code = XKeysymToKeycode(display_, keysym);
    // XKeysymToKeycode also finds keysyms on shifted levels, where the bare key would type
    // something else; only a match at group 0, level 0 is accepted.
    if (code != 0 && XkbKeycodeToKeysym(display_, code, 0, 0) == keysym) return code;
    auto mapped = spare_mapped_.find(keysym);
    if (mapped != spare_mapped_.end()) return mapped->second;
    return map_spare_keycode(keysym);
  }

  KeyCode map_spare_keycode(std::uint32_t keysym) {
    if (spare_codes_.empty()) find_spare_keycodes();
    if (spare_codes_.empty()) return 0;
    // Spares are handed out in turn: with eight of them, the ninth new keysym takes over the first
    // code.
    KeyCode code = spare_codes_[next_spare_ % spare_codes_.size()];
    ++next_spare_;
    // Forget the keysym that held this code, or keycode_for would keep returning a key that now
    // types something else.
    std::erase_if(spare_mapped_, [&](const auto& entry) { return entry.second == code; });
    // The same keysym on both levels, so a held Shift does not change the character.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, code, 2, syms, 1);
    // Wait until the server has processed the new mapping before the caller sends a key with it.
    XSync(display_, False);
    spare_mapped_[keysym] = code;
    return code;
  }

  // Keycodes with no keysym at all are free for our temporary characters.
  void find_spare_keycodes() {
    int per_code = 0;
    int count = max_keycode_ - min_keycode_ + 1;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(min_keycode_), count, &per_code);
    if (!syms) return;
    // Takes at most eight codes, from the top of the range down. Row i holds the per_code keysyms
    // of keycode min_keycode_ + i.
    for (int i = count - 1; i >= 0 && spare_codes_.size() < 8; --i) {
      bool empty = std::all_of(syms + i * per_code, syms + (i + 1) * per_code, [](KeySym s) { return s == NoSymbol; });
      if (empty) spare_codes_.push_back(static_cast<KeyCode>(min_keycode_ + i));
    }
    XFree(syms);
  }

  void restore_spare_keycodes() {
    for (const auto& [keysym, code] : spare_mapped_) {
      KeySym none[2] = {NoSymbol, NoSymbol};
      XChangeKeyboardMapping(display_, code, 2, none, 1);
    }
    XSync(display_, False);
  }

  Display* display_;
  std::unique_ptr<std::atomic<bool>> lost_;  // set by Xlib when the server goes away
  int min_keycode_ = 8;
  int max_keycode_ = 255;
  std::vector<KeyCode> spare_codes_;
  std::size_t next_spare_ = 0;
  std::map<std::uint32_t, KeyCode> spare_mapped_;
};

// Reports a fixed, non-empty screen, and only typing a character returns an error.
class NullInjector final : public InputInjector {
 public:
  void send_mouse(const MouseEvent&) override {}
  void send_key(const KeyEvent&) override {}
  VirtualScreen virtual_screen() override { return {0, 0, 1920, 1080}; }
  Status type_character(char32_t, bool) override { return fail("Eingabe: kein Bildschirm"); }
  bool send_secure_attention() override { return false; }
};

}  // namespace

Result<std::unique_ptr<InputInjector>> open_x11_injector(const std::string& display_name) {
  // On the heap because the connection is given a reference to the flag before the injector
  // exists; moving the pointer leaves the flag's address unchanged.
  auto lost = std::make_unique<std::atomic<bool>>(false);
  std::optional<XConnection> connection = open_x_connection(display_name, *lost);
  if (!connection) return fail("Eingabe: X-Anzeige nicht erreichbar");
  if (!connection->extensions.xtest) {
    close_x_connection(connection->display);
    return fail("Eingabe: XTest fehlt auf der X-Anzeige");
  }
  return std::unique_ptr<InputInjector>(std::make_unique<X11Injector>(connection->display, std::move(lost)));
}

std::unique_ptr<InputInjector> null_injector() { return std::make_unique<NullInjector>(); }

}  // namespace wl
