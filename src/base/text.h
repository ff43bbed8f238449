#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wl {

using Bytes = std::vector<std::uint8_t>;

// Trims ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);
bool is_blank(std::string_view text);
bool is_valid_utf8(std::string_view text);

std::string hex_lower(std::span<const std::uint8_t> bytes);
bool is_hex_digits(std::string_view text);
// Either case; none for an odd length or a non-hex digit.
std::optional<Bytes> hex_decode(std::string_view text);

// An unsigned decimal with an optional leading "+"; nothing else, no overflow past max.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// Every byte but ASCII letters, digits and "-._~" becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view value);

// Splits at a separator; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace wl
