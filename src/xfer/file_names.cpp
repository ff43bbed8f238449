/*
 * Turns a file name announced by a peer into one plain name and finds a variant of it that is
 * unused in a folder. Cleaning runs in a fixed order: cut to the last component, replace
 * characters, trim, then test for device names. Nothing is created or reserved here, so a name
 * found free can be taken before the caller creates the file.
 */
#include "xfer/file_names.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

namespace wl {
namespace {

constexpr std::string_view forbidden = "<>:\"/\\|?*";

// Decodes one UTF-8 sequence at `i`; invalid bytes come back as U+FFFD with length 1.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A sequence cut off by the end of the text is invalid too. Only one byte is skipped, so a
  // trailing E2 82 yields two replacements.
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask keeps the payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. C3 A4 gives 3 << 6 |
  // 0x24 = 0xE4.
  char32_t code = length == 1 ? c : c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return code;
}

std::string_view last_component(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string replace_unsafe_characters(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t start = i;
    char32_t code = next_code_point(name, i);
    bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    // The range test must precede the cast: narrowed to char, U+012F would become 0x2F, a slash,
    // and the letter would be replaced.
    bool reserved = code < 0x80 && forbidden.find(static_cast<char>(code)) != std::string_view::npos;
    if (control || reserved || code == 0xFFFD) {
      out += '_';
    } else {
      out.append(name.substr(start, i - start));
    }
  }
  return out;
}

std::string trim_blanks_and_dots(std::string name) {
  auto strip = [](char c) { return c == '.' || std::isspace(static_cast<unsigned char>(c)); };
  while (!name.empty() && strip(name.front())) name.erase(name.begin());
  while (!name.empty() && strip(name.back())) name.pop_back();
  return name;
}

// Names that Windows maps to devices whatever their extension.
bool is_device_name(const std::string& name) {
  // Cutting at the first dot tests "nul.tar.gz" as NUL.
  std::string stem = name.substr(0, name.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(plain.begin(), plain.end(), stem) != plain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && std::isdigit(static_cast<unsigned char>(stem[3]));
}

bool name_taken(const std::filesystem::path& path) {
  std::error_code error;
  // Links are not followed, so a dangling link counts as taken. So does a path whose status cannot
  // be read, because only a definite not_found means free.
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace

std::string clean_file_name(std::string_view announced) {
  // Trimming has to come before the device test: " nul.txt" shows the stem NUL only once the blank
  // is gone. A name of ".." trims to nothing.
  std::string name = trim_blanks_and_dots(replace_unsafe_characters(last_component(announced)));
  if (name.empty()) return "datei";
  if (is_device_name(name)) name.insert(name.begin(), '_');
  return name;
}

std::optional<std::filesystem::path> choose_free_name(const std::filesystem::path& folder, const std::string& name) {
  if (!name_taken(folder / name)) return folder / name;
  // The last dot splits the name, so "a.tar.gz" becomes "a.tar (2).gz".
  std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  for (int n = 2; n <= 9999; ++n) {
    auto candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!name_taken(candidate)) return candidate;
  }
  auto fallback = folder / (name + "." + std::to_string(getpid()));
  if (!name_taken(fallback)) return fallback;
  return std::nullopt;
}

}  // namespace wl
