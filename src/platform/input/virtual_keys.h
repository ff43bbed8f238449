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

// The X keysym that types a Unicode character.
std::uint32_t keysym_of_character(char32_t character);

}  // namespace wl
