#pragma once
// Ordering of dotted version texts ("0.29.4", "v0.30.1-beta2") as the update check compares them.
#include <string_view>

namespace wl {

// True when the candidate is greater: the texts' runs of ASCII digits are compared as unsigned
// numbers one by one, a missing number counting as 0; a run too large for 64 bits is skipped.
bool version_is_newer(std::string_view candidate, std::string_view current);

}  // namespace wl
