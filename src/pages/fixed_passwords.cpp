#include "pages/fixed_passwords.h"

#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"

namespace wl {
namespace {

constexpr std::size_t max_entries = 10;
constexpr int max_label_chars = 40;

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string clean_label(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size()), i = 0;
  int kept = 0;
  while (i < length && kept < max_label_chars) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || is_control(c)) continue;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++kept;
  }
  return out;
}

}  // namespace

std::filesystem::path fixed_passwords_path() { return config_folder() / "passwords.json"; }

std::vector<FixedPassword> parse_fixed_passwords(std::string_view text) {
  std::vector<FixedPassword> result;
  if (!is_valid_utf8(text)) return result;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_array()) return result;
  for (std::size_t i = 0; i < root.size() && i < max_entries; ++i) {
    const auto& entry = root[i];
    if (!entry.is_object()) continue;
    auto pw = entry.find("pw");
    if (pw == entry.end() || !pw->is_string() || pw->get_ref<const std::string&>().empty()) continue;
    auto label = entry.find("label");
    std::string label_text = label != entry.end() && label->is_string() ? clean_label(label->get<std::string>()) : "";
    // Passwords sealed by the address book's key are opened once the address book exists;
    // a password written by hand is taken exactly as stored.
    result.push_back({pw->get<std::string>(), std::move(label_text)});
  }
  return result;
}

std::vector<FixedPassword> load_fixed_passwords() {
  auto text = read_file(fixed_passwords_path());
  if (!text) return {};
  return parse_fixed_passwords(*text);
}

}  // namespace wl
