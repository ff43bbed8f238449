#pragma once
// The STRING selection target carries Latin-1.
#include <string>
#include <string_view>

namespace wl {

std::string latin1_to_utf8(std::string_view latin1);
// Characters outside Latin-1 become '?'; invalid UTF-8 bytes too.
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace wl
