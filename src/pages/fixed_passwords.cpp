/*
 * Converts between the JSON text of passwords.json and the list of FixedPassword, opening sealed
 * values on the way in and sealing them on the way out. Reading runs from load_fixed_passwords
 * through parse_fixed_passwords to read_entry and drops unusable elements without reporting them.
 * Writing builds the complete text in fixed_passwords_text before save_fixed_passwords touches the
 * disk, so a failed sealing leaves the stored file as it was.
 */
#include "pages/fixed_passwords.h"

#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "partners/secret.h"

namespace wl {
namespace {

constexpr int max_label_chars = 40;
constexpr std::size_t min_sealed_digits = 2 * (12 + 1 + 16);

bool is_control(UChar32 c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Keeps at most 40 code points, not bytes. Control characters and malformed bytes are left out and
// do not count towards the limit, so "a\tb" becomes "ab" with two counted.
std::string clean_label(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size()), i = 0;
  int kept = 0;
  while (i < length && kept < max_label_chars) {
    int32_t start = i;
    UChar32 c;
    // Moves i past the sequence even when it is malformed, which it reports as a negative c, so
    // the loop always advances.
    U8_NEXT(s, i, length, c);
    if (c < 0 || is_control(c)) continue;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++kept;
  }
  return out;
}

// One element of the array; none when it is no usable entry.
std::optional<FixedPassword> read_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto pw = entry.find("pw");
  if (pw == entry.end() || !pw->is_string()) return std::nullopt;
  const auto& stored = pw->get_ref<const std::string&>();
  if (stored.empty()) return std::nullopt;
  FixedPassword result;
  auto label = entry.find("label");
  if (label != entry.end() && label->is_string()) result.label = clean_label(label->get_ref<const std::string&>());
  // The order matters: opening is tried first, then the shape decides whether a value that did not
  // open is kept as foreign or taken as plain text. "abcdef" is hex but far too short for a sealed
  // value, so it is a plain password.
  if (auto opened = open_partner_secret(stored)) {
    if (opened->empty()) return std::nullopt;
    result.pw = std::move(*opened);
  } else if (has_sealed_shape(stored)) {
    result.foreign_sealed = stored;
  } else {
    result.pw = stored;
  }
  return result;
}

}  // namespace

std::filesystem::path fixed_passwords_path() { return config_folder() / "passwords.json"; }

bool has_sealed_shape(std::string_view text) {
  if (text.size() < min_sealed_digits || text.size() % 2 != 0) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::vector<FixedPassword> parse_fixed_passwords(std::string_view text) {
  std::vector<FixedPassword> result;
  if (!is_valid_utf8(text)) return result;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // With exceptions turned off, broken JSON yields a discarded value, which is no array and so
  // gives an empty list.
  auto root = nlohmann::json::parse(text, nullptr, false);
  if (!root.is_array()) return result;
  // The limit counts elements, not usable entries: with twelve elements of which the first two are
  // broken, eight entries result.
  for (std::size_t i = 0; i < root.size() && i < kMaxFixedPasswords; ++i) {
    if (auto entry = read_entry(root[i])) result.push_back(std::move(*entry));
  }
  return result;
}

std::vector<FixedPassword> load_fixed_passwords() {
  auto text = read_file(fixed_passwords_path());
  if (!text) return {};
  return parse_fixed_passwords(*text);
}

std::optional<std::string> fixed_passwords_text(const std::vector<FixedPassword>& list) {
  auto array = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < list.size() && i < kMaxFixedPasswords; ++i) {
    const FixedPassword& entry = list[i];
    std::string stored;
    // A clear password takes precedence over a foreign value, and an entry with neither is left
    // out. Passwords written into the file by hand are therefore sealed at the next save.
    if (!entry.pw.empty()) {
      auto sealed = seal_partner_secret(entry.pw);
      // One failure gives up the whole text; skipping just this entry would drop it from the file.
      if (!sealed) return std::nullopt;
      stored = std::move(*sealed);
    } else if (!entry.foreign_sealed.empty()) {
      stored = entry.foreign_sealed;
    } else {
      continue;
    }
    nlohmann::ordered_json object;
    object["label"] = entry.label;
    object["pw"] = std::move(stored);
    array.push_back(std::move(object));
  }
  try {
    return array.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::string("[]");  // a label that is not UTF-8 cannot be written
  }
}

Status save_fixed_passwords(const std::vector<FixedPassword>& list) {
  auto text = fixed_passwords_text(list);
  if (!text) return fail("Feste Passwörter: Versiegeln fehlgeschlagen");
  std::error_code error;
  std::filesystem::create_directories(config_folder(), error);
  if (error) return fail(error.message());
  return write_file_atomic(fixed_passwords_path(), *text, FileMode::OwnerOnly);
}

}  // namespace wl
