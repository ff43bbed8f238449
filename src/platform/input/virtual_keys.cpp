/*
 * Translates between Windows virtual-key codes, X keysyms and set-1 scan codes. The forward
 * functions all go through find_virtual_key, which searches the hand-written table first and then
 * the generated rows for letters, digits and F-keys. The way back, virtual_key_of_keysym, searches
 * the same rows by keysym, but asks a list of exceptions first because several virtual keys share
 * a keysym. The tables do not change once built, so a row can be handed out by pointer.
 */
#include "platform/input/virtual_keys.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

#include "platform/input/input_injector.h"

namespace wl {
namespace {

// Columns: virtual key, plain keysym, extended keysym, scan code. Scan codes repeat: Insert (0x2D)
// and keypad 0 (0x60) both have 0x52, so a scan code alone does not identify a row. Virtual keys
// must stay unique, here and against the patterned ranges, since the first match wins.
constexpr VirtualKeyInfo fixed_keys[] = {
    {0x08, XK_BackSpace, 0, 0x0E},
    {0x09, XK_Tab, 0, 0x0F},
    {0x0C, XK_Clear, 0, 0x4C},
    {0x0D, XK_Return, XK_KP_Enter, 0x1C},
    {0x10, XK_Shift_L, 0, 0x2A},
    {0x11, XK_Control_L, XK_Control_R, 0x1D},
    {0x12, XK_Alt_L, XK_Alt_R, 0x38},
    {0x13, XK_Pause, 0, 0x45},
    {0x14, XK_Caps_Lock, 0, 0x3A},
    {0x1B, XK_Escape, 0, 0x01},
    {0x20, XK_space, 0, 0x39},
    {0x21, XK_Prior, 0, 0x49},
    {0x22, XK_Next, 0, 0x51},
    {0x23, XK_End, 0, 0x4F},
    {0x24, XK_Home, 0, 0x47},
    {0x25, XK_Left, 0, 0x4B},
    {0x26, XK_Up, 0, 0x48},
    {0x27, XK_Right, 0, 0x4D},
    {0x28, XK_Down, 0, 0x50},
    {0x2C, XK_Print, 0, 0x54},
    {0x2D, XK_Insert, 0, 0x52},
    {0x2E, XK_Delete, 0, 0x53},
    {0x5B, XK_Super_L, 0, 0x5B},
    {0x5C, XK_Super_R, 0, 0x5C},
    {0x5D, XK_Menu, 0, 0x5D},
    {0x60, XK_KP_0, 0, 0x52},
    {0x61, XK_KP_1, 0, 0x4F},
    {0x62, XK_KP_2, 0, 0x50},
    {0x63, XK_KP_3, 0, 0x51},
    {0x64, XK_KP_4, 0, 0x4B},
    {0x65, XK_KP_5, 0, 0x4C},
    {0x66, XK_KP_6, 0, 0x4D},
    {0x67, XK_KP_7, 0, 0x47},
    {0x68, XK_KP_8, 0, 0x48},
    {0x69, XK_KP_9, 0, 0x49},
    {0x6A, XK_KP_Multiply, 0, 0x37},
    {0x6B, XK_KP_Add, 0, 0x4E},
    {0x6C, XK_KP_Separator, 0, 0x53},
    {0x6D, XK_KP_Subtract, 0, 0x4A},
    {0x6E, XK_KP_Decimal, 0, 0x53},
    {0x6F, XK_KP_Divide, 0, 0x35},
    {0x90, XK_Num_Lock, 0, 0x45},
    {0x91, XK_Scroll_Lock, 0, 0x46},
    {0xA0, XK_Shift_L, 0, 0x2A},
    {0xA1, XK_Shift_R, 0, 0x36},
    {0xA2, XK_Control_L, 0, 0x1D},
    {0xA3, XK_Control_R, 0, 0x1D},
    {0xA4, XK_Alt_L, 0, 0x38},
    {0xA5, XK_Alt_R, 0, 0x38},
    {0xAD, XF86XK_AudioMute, 0, 0x20},
    {0xAE, XF86XK_AudioLowerVolume, 0, 0x2E},
    {0xAF, XF86XK_AudioRaiseVolume, 0, 0x30},
    {0xB0, XF86XK_AudioNext, 0, 0x19},
    {0xB1, XF86XK_AudioPrev, 0, 0x10},
    {0xB3, XF86XK_AudioPlay, 0, 0x22},
    {0xBA, XK_semicolon, 0, 0x27},
    {0xBB, XK_equal, 0, 0x0D},
    {0xBC, XK_comma, 0, 0x33},
    {0xBD, XK_minus, 0, 0x0C},
    {0xBE, XK_period, 0, 0x34},
    {0xBF, XK_slash, 0, 0x35},
    {0xC0, XK_grave, 0, 0x29},
    {0xDB, XK_bracketleft, 0, 0x1A},
    {0xDC, XK_backslash, 0, 0x2B},
    {0xDD, XK_bracketright, 0, 0x1B},
    {0xDE, XK_apostrophe, 0, 0x28},
    {0xE2, XK_less, 0, 0x56},
};

// Scan codes of the letter keys A..Z on the PC keyboard.
constexpr std::array<std::uint16_t, 26> letter_scans = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// F1 to F10 run from 0x3B to 0x44, but F11 and F12 jump to 0x57 and 0x58, so the codes are listed,
// not computed.
constexpr std::array<std::uint16_t, 12> function_scans = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                                          0x41, 0x42, 0x43, 0x44, 0x57, 0x58};

// Letters, digits and F-keys follow a pattern; they are built into the table once.
std::array<VirtualKeyInfo, 26 + 10 + 24> patterned_keys() {
  // The size must equal the rows the three loops write, 60 in all: a longer loop would write past
  // the end, a shorter one would leave rows with virtual key 0.
  std::array<VirtualKeyInfo, 26 + 10 + 24> keys{};
  std::size_t n = 0;
  // Letters carry the lower-case keysym, the one a key gives without Shift: i = 2 yields 0x43,
  // XK_c and scan 0x2E.
  for (std::uint16_t i = 0; i < 26; ++i) keys[n++] = {std::uint16_t(0x41 + i), std::uint32_t(XK_a + i), 0, letter_scans[i]};
  for (std::uint16_t i = 0; i < 10; ++i) {
    // The 0 key sits to the right of 9, so 1 to 9 get 0x02 to 0x0A and 0 gets 0x0B.
    keys[n++] = {std::uint16_t(0x30 + i), std::uint32_t(XK_0 + i), 0, std::uint16_t(i == 0 ? 0x0B : 0x01 + i)};
  }
  for (std::uint16_t i = 0; i < 24; ++i) {
    // F13 to F24 (0x7C to 0x87) have a keysym but scan code 0.
    keys[n++] = {std::uint16_t(0x70 + i), std::uint32_t(XK_F1 + i), 0, i < 12 ? function_scans[i] : std::uint16_t(0)};
  }
  return keys;
}

}  // namespace

const VirtualKeyInfo* find_virtual_key(std::uint16_t virtual_key) {
  // Static, because the returned pointer may point into this array and must outlive the call.
  static const auto patterned = patterned_keys();
  for (const auto& key : fixed_keys) {
    if (key.virtual_key == virtual_key) return &key;
  }
  auto it = std::find_if(patterned.begin(), patterned.end(),
                         [&](const VirtualKeyInfo& key) { return key.virtual_key == virtual_key; });
  return it == patterned.end() ? nullptr : &*it;
}

// The flag matters only in rows with a second keysym: 0x0D gives XK_Return, or XK_KP_Enter when
// extended, while 0x25 gives XK_Left either way.
std::uint32_t keysym_of_virtual_key(std::uint16_t virtual_key, bool extended) {
  const VirtualKeyInfo* key = find_virtual_key(virtual_key);
  if (!key) return 0;
  return extended && key->keysym_extended ? key->keysym_extended : key->keysym;
}

CapturedKey virtual_key_of_keysym(std::uint32_t keysym) {
  // Keys whose low-level code differs from the table's first row: the side-specific modifiers, and
  // the keys outside the numeric block that a PC keyboard marks as extended.
  static constexpr struct {
    std::uint32_t keysym;
    CapturedKey key;
  } sided[] = {
      {XK_Shift_L, {0xA0, false}},   {XK_Shift_R, {0xA1, false}},   {XK_Control_L, {0xA2, false}},
      {XK_Control_R, {0xA3, true}},  {XK_Alt_L, {0xA4, false}},     {XK_Alt_R, {0xA5, true}},
      {XK_ISO_Level3_Shift, {0xA5, true}}, {XK_Meta_L, {0xA4, false}}, {XK_KP_Enter, {0x0D, true}},
      {XK_KP_Divide, {0x6F, true}},  {XK_Super_L, {0x5B, true}},    {XK_Super_R, {0x5C, true}},
      {XK_Menu, {0x5D, true}},       {XK_Print, {0x2C, true}},      {XK_Prior, {0x21, true}},
      {XK_Next, {0x22, true}},       {XK_End, {0x23, true}},        {XK_Home, {0x24, true}},
      {XK_Left, {0x25, true}},       {XK_Up, {0x26, true}},         {XK_Right, {0x27, true}},
      {XK_Down, {0x28, true}},       {XK_Insert, {0x2D, true}},     {XK_Delete, {0x2E, true}},
      {XK_Num_Lock, {0x90, true}},
  };
  // The exceptions must come first: in fixed_keys XK_Shift_L would match the side-neutral 0x10
  // instead of 0xA0, and XK_Left would lose its extended flag.
  for (const auto& row : sided)
    if (row.keysym == keysym) return row.key;
  for (const auto& key : fixed_keys)
    if (key.keysym == keysym) return {key.virtual_key, false};
  // Only lower-case letter keysyms are in these rows, so the caller must pass the keysym of the
  // unshifted level; XK_A would find nothing.
  static const auto patterned = patterned_keys();
  for (const auto& key : patterned)
    if (key.keysym == keysym) return {key.virtual_key, false};
  return {};
}

std::uint32_t keysym_of_character(char32_t character) {
  // Latin-1 characters are their own keysyms; everything else uses the Unicode keysym range.
  if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF)) return character;
  // The euro sign U+20AC becomes 0x010020AC, whereas U+00E9 is returned above as plain 0xE9.
  return 0x01000000u | std::uint32_t(character);
}

// The extended flag is not part of the result: left Ctrl (0xA2) and right Ctrl (0xA3) both give
// 0x1D. A result of 0 can also mean a known key without a scan code, such as F13.
std::uint16_t scan_code_of_virtual_key(std::uint16_t virtual_key) {
  const VirtualKeyInfo* key = find_virtual_key(virtual_key);
  return key ? key->scan : 0;
}

}  // namespace wl
