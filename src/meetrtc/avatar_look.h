#pragma once
// The drawn avatar's look and the colours it picks from. The device settings' swatches offer the same colours,
// so both read these tables.
#include <array>
#include <cstdint>

namespace wl {

struct AvatarRgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const AvatarRgb&, const AvatarRgb&) = default;
};

// Seven bytes, in the order they travel and are stored. Indices beyond a palette draw as its last colour.
struct AvatarLook {
  std::uint8_t glasses = 0;     // 0 off, other on
  std::uint8_t beard = 0;       // 0 off, other on
  std::uint8_t skin = 1;        // 0..5
  std::uint8_t hair = 2;        // 0..5
  std::uint8_t hairstyle = 0;   // 0 "kurz", 1 "lang", 2 "ohne", 3 "Pony"; others draw as "kurz"
  std::uint8_t eyes = 0;        // 0..3
  std::uint8_t background = 0;  // 0..5
  friend bool operator==(const AvatarLook&, const AvatarLook&) = default;
};

inline constexpr std::array<AvatarRgb, 6> kAvatarBackgrounds{{
    {17, 24, 40}, {14, 42, 46}, {36, 22, 46}, {42, 33, 18}, {27, 27, 27}, {16, 46, 28}}};
inline constexpr std::array<AvatarRgb, 6> kAvatarSkins{{
    {247, 217, 196}, {234, 192, 156}, {210, 160, 122}, {169, 116, 79}, {123, 79, 51}, {78, 49, 31}}};
inline constexpr std::array<AvatarRgb, 6> kAvatarHairs{{
    {27, 27, 31}, {74, 51, 36}, {139, 90, 43}, {216, 180, 106}, {176, 58, 46}, {154, 154, 166}}};
inline constexpr std::array<AvatarRgb, 4> kAvatarEyes{{
    {58, 42, 30}, {47, 107, 168}, {53, 122, 78}, {107, 90, 140}}};
inline constexpr std::array<const char*, 4> kAvatarHairstyles{"kurz", "lang", "ohne", "Pony"};

// The palette entry an index draws as: out-of-range indices take the last colour.
template <std::size_t N>
constexpr AvatarRgb avatar_colour(const std::array<AvatarRgb, N>& palette, std::uint8_t index) {
  return palette[index < N ? index : N - 1];
}

}  // namespace wl
