#pragma once
// Text edits that must respect characters rather than bytes: trimming Unicode white space and cutting
// after a number of code points, never inside a UTF-8 sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace wl {

// The text without Unicode White_Space at both ends (an invalid byte counts as text).
std::string_view trim_white_space(std::string_view text);
// The first `count` code points (an invalid byte counts as one).
std::string_view first_chars(std::string_view text, std::size_t count);
// The number of code points (an invalid byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace wl
