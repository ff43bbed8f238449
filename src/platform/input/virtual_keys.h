#pragma once
// Windows virtual-key codes to X keysyms and scan codes.
#include <cstdint>

namespace wl {

struct VirtualKeyInfo {
  std::uint16_t virtual_key;
  std::uint32_t keysym;           // X keysym of the plain key
  std::uint32_t keysym_extended;  // keysym when the extended flag is set (0: same as keysym)
  std::uint16_t scan;             // set-1 scan code
};

// The table entry of a virtual key, or nullptr for a code the table does not know.
const VirtualKeyInfo* find_virtual_key(std::uint16_t virtual_key);

// The X keysym for a virtual key with its extended flag; 0 when there is none.
std::uint32_t keysym_of_virtual_key(std::uint16_t virtual_key, bool extended);

// A virtual key with the extended flag a PC keyboard reports for it.
struct CapturedKey {
  std::uint16_t virtual_key = 0;
  bool extended = false;
  bool operator==(const CapturedKey&) const = default;
};
// The table inverted: the virtual key of a level-0 keysym, with the side-specific codes of Shift, Ctrl
// and Alt and the extended flag of the navigation block; nullptr-like (virtual key 0) when unknown.
CapturedKey virtual_key_of_keysym(std::uint32_t keysym);

// The X keysym that types a Unicode character.
std::uint32_t keysym_of_character(char32_t character);

}  // namespace wl
