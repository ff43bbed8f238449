/*
 * Lifts held keys, modifiers and mouse buttons by injecting release events one after another.
 */
#include "vinput/held_keys.h"

namespace wl {
namespace {

void inject_key_up(InputInjector& injector, std::uint16_t virtual_key) {
  injector.send_key({virtual_key, scan_code_of_virtual_key(virtual_key), key_flag::key_up});
}

}  // namespace

void release_held_keys(HeldKeys& held_keys, InputInjector& injector) {
  // The swap empties the caller's set before the first injection; the loop then runs over the
  // local copy in ascending key order.
  HeldKeys taken;
  taken.swap(held_keys);
  for (std::uint16_t key : taken) inject_key_up(injector, key);
  for (std::uint16_t key : released_modifier_keys) inject_key_up(injector, key);
}

void release_mouse_buttons(InputInjector& injector) {
  injector.send_mouse({0, 0, 0, mouse_flag::left_up});
  injector.send_mouse({0, 0, 0, mouse_flag::right_up});
  injector.send_mouse({0, 0, 0, mouse_flag::middle_up});
  // The third value tells the two extra buttons apart, as both share the x_up flag.
  injector.send_mouse({0, 0, 1, mouse_flag::x_up});
  injector.send_mouse({0, 0, 2, mouse_flag::x_up});
}

}  // namespace wl
