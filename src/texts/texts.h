#pragma once
// The text table: every window text by a dotted key, German and English, built into the program.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace wl {

struct TextEntry {
  std::string_view key;
  std::string_view de;
  std::string_view en;
};

// All rows, in table order. Every text is a literal, so `data()` of each field ends in a zero byte.
std::span<const TextEntry> text_table();

// The text of a key in the current interface language, with the product word replaced by the
// application name. The pointer stays valid for the rest of the run (callers hold it across frames).
// An unknown key yields the key itself, so a missing row shows on screen. Never allocates for a row
// without the product word; any other text is built once per key and language and kept.
const char* tr(std::string_view key);

// `tr` of the key with the first "{}" replaced by the value; a text without "{}" comes back unchanged.
std::string tr_fmt(std::string_view key, std::string_view value);

// The interface language byte: 1 = English, any other value = German. Starts at 0. Readers on any
// thread see either the old or the new value.
std::uint8_t ui_language();
void set_ui_language(std::uint8_t value);
// English when `lang` is at least two bytes long and begins with "en", else German.
void set_ui_language_from(std::string_view lang);

enum class Language { German, English };
Language current_language();
void set_language(Language language);

}  // namespace wl
