#pragma once
// Text cuts for the room's labels; names come from other people, so both work on code points and never
// split a UTF-8 sequence.
#include <cstddef>
#include <string>
#include <string_view>

namespace wl {

// More than `max` code points: the first max - 1 and "…"; otherwise a copy.
std::string truncate_chars(std::string_view text, std::size_t max);

// The first character (with its combining marks) of each of the first two words, upper-cased with the full
// mapping ("ß" gives "SS"); "?" for a blank name.
std::string name_initials(std::string_view name);

// The text without white space at both ends.
std::string trim_blank(std::string_view text);

}  // namespace wl
