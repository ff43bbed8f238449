#pragma once
// The text table: every window text by a dotted key, German and English.
#include <string>
#include <string_view>

namespace wl {

enum class Language { German, English };

// The text of a key in the current interface language; an unknown key is returned unchanged.
std::string tr(std::string_view key);

Language current_language();
void set_language(Language language);

}  // namespace wl
