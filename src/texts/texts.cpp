#include "texts/texts.h"

#include <array>
#include <atomic>
#include <mutex>
#include <set>

#include "datafiles/folders.h"
#include "texts/text_table.h"

namespace wl {
namespace {

constexpr std::string_view product_text_word = "Tarnovelle";

// Relaxed is enough: the byte is the only shared value and a reader may see either language.
std::atomic<std::uint8_t> language_byte{0};

std::string with_application_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    std::size_t hit = text.find(product_text_word, at);
    out.append(text.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
    if (hit == std::string_view::npos) return out;
    out += app_name;
    at = hit + product_text_word.size();
  }
}

// Rows holding the product word get their screen text built once per language at first use; every
// other row is handed out straight from the table.
struct RenamedRows {
  std::array<std::array<std::string, 2>, text_row_count> texts;
  std::array<bool, text_row_count> renamed{};
  RenamedRows() {
    for (std::size_t i = 0; i < text_row_count; ++i) {
      const TextEntry& row = text_rows[i];
      renamed[i] = row.de.find(product_text_word) != std::string_view::npos ||
                   row.en.find(product_text_word) != std::string_view::npos;
      if (!renamed[i]) continue;
      texts[i][0] = with_application_name(row.de);
      texts[i][1] = with_application_name(row.en);
    }
  }
};

const RenamedRows& renamed_rows() {
  static const RenamedRows rows;
  return rows;
}

// Unknown keys are kept once each; the set's nodes never move, so their texts stay valid. Looking a
// kept key up again builds no string.
const char* lasting_copy_of(std::string_view key) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> keys;
  std::lock_guard lock(mutex);
  auto found = keys.find(key);
  if (found == keys.end()) found = keys.emplace(key).first;
  return found->c_str();
}

}  // namespace

std::span<const TextEntry> text_table() { return text_rows; }

const char* tr(std::string_view key) {
  if (key.empty()) return "";
  const bool english = language_byte.load(std::memory_order_relaxed) == 1;
  for (std::size_t i = 0; i < text_row_count; ++i) {
    const TextEntry& row = text_rows[i];
    if (row.key.size() != key.size() || row.key != key) continue;
    const RenamedRows& renamed = renamed_rows();
    if (renamed.renamed[i]) return renamed.texts[i][english ? 1 : 0].c_str();
    return english ? row.en.data() : row.de.data();
  }
  return lasting_copy_of(key);
}

std::string tr_fmt(std::string_view key, std::string_view value) {
  std::string text = tr(key);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::uint8_t ui_language() { return language_byte.load(std::memory_order_relaxed); }
void set_ui_language(std::uint8_t value) { language_byte.store(value, std::memory_order_relaxed); }
void set_ui_language_from(std::string_view lang) { set_ui_language(lang.starts_with("en") ? 1 : 0); }

Language current_language() { return ui_language() == 1 ? Language::English : Language::German; }
void set_language(Language language) { set_ui_language(language == Language::English ? 1 : 0); }

}  // namespace wl
