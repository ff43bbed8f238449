#pragma once
// Keys and buttons must never stay pressed on the host after the viewer let go of them.
#include <cstdint>
#include <set>

#include "platform/input/input_injector.h"

namespace wl {

// Virtual keys that the control loop pressed and has not yet released.
using HeldKeys = std::set<std::uint16_t>;

// The modifiers lifted after the held set, whether or not they are down.
inline constexpr std::uint16_t released_modifier_keys[] = {0x10, 0x11, 0x12, 0x5B, 0x5C, 0xA0,
                                                           0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

// Injects a plain key-up (no extended flag) for every held key and then for every modifier; empties the set.
void release_held_keys(HeldKeys& held_keys, InputInjector& injector);

// Lifts the left, right, middle and both extra mouse buttons.
void release_mouse_buttons(InputInjector& injector);

}  // namespace wl
