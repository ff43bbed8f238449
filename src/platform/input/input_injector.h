#pragma once
// Keyboard and mouse injection into the interactive desktop. The records and flag values are those of
// the Windows input model that the session protocol speaks; the X11 backend translates them to XTest.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace wl {

namespace mouse_flag {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020;
inline constexpr std::uint32_t middle_up = 0x0040;
inline constexpr std::uint32_t x_down = 0x0080;
inline constexpr std::uint32_t x_up = 0x0100;
inline constexpr std::uint32_t wheel = 0x0800;
inline constexpr std::uint32_t virtual_desk = 0x4000;
inline constexpr std::uint32_t absolute = 0x8000;
}  // namespace mouse_flag

namespace key_flag {
inline constexpr std::uint32_t extended = 0x0001;
inline constexpr std::uint32_t key_up = 0x0002;
}  // namespace key_flag

inline constexpr std::int32_t wheel_delta = 120;

struct MouseEvent {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct KeyEvent {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  bool operator==(const KeyEvent&) const = default;
};

// The bounding box of all monitors, in desktop coordinates.
struct VirtualScreen {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

class InputInjector {
 public:
  virtual ~InputInjector() = default;
  // One event each; refused injections are lost silently.
  virtual void send_mouse(const MouseEvent& event) = 0;
  virtual void send_key(const KeyEvent& event) = 0;
  // Read anew for every event: monitors may come and go during a session.
  virtual VirtualScreen virtual_screen() = 0;
  // Presses or releases the key that types one Unicode character.
  virtual Status type_character(char32_t character, bool down) = 0;
  // The secure attention sequence; false when this desktop offers none.
  virtual bool send_secure_attention() = 0;
};

// The hardware scan code (set 1) of a virtual key; 0 for keys without one.
std::uint16_t scan_code_of_virtual_key(std::uint16_t virtual_key);

// The injector of the X display named by `display` (DISPLAY when empty).
Result<std::unique_ptr<InputInjector>> open_x11_injector(const std::string& display = {});

// An injector that drops everything, for a host without a desktop.
std::unique_ptr<InputInjector> null_injector();

}  // namespace wl
