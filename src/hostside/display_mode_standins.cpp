// Stand-ins until the display-mode module lands: no mode is ever changed, so nothing is put back.
#include "hostside/display_mode_calls.h"

namespace wl {

Status set_display_mode(std::uint8_t, std::uint32_t, std::uint32_t) {
  return fail("Anzeigemodus: auf diesem System nicht verfuegbar");
}

void restore_display_mode(std::uint8_t) {}

}  // namespace wl
