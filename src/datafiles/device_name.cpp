/*
 * Cleans device names and picks the one to show. Text from name.txt or from the system goes
 * through sanitize_device_name; a stored name wins, and otherwise device_display_name tries its
 * sources in order and skips those that come out empty or look like a network address.
 */
#include "datafiles/device_name.h"

#include <arpa/inet.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <optional>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "platform/system/system.h"

namespace wl {

static bool is_letter_or_digit(UChar32 c) {
  if (u_isUAlphabetic(c)) return true;
  auto type = u_charType(c);
  // The number categories also admit characters such as "²" and "½".
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string keep_device_name_characters(std::string_view text) {
  std::string kept;
  int count = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  // The limit counts kept code points, not bytes: 40 times "ä" is kept whole as 80 bytes. Dropped
  // characters do not use it up.
  while (i < length && count < 40) {
    int32_t start = i;
    UChar32 c;
    // Moves i past the whole sequence, so start to i spans exactly the original bytes of this
    // character.
    U8_NEXT(s, i, length, c);
    if (c < 0) continue;  // invalid byte sequence
    bool keep = c == ' ' || c == '-' || c == '.' || c == '_' || is_letter_or_digit(c);
    if (!keep) continue;
    kept.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    ++count;
  }
  return kept;
}

std::string sanitize_device_name(std::string_view text) {
  // Tabs and line breaks are already gone, so a newline at the end of name.txt does no harm. The
  // trim follows the cut to 40, so leading spaces count towards the limit.
  std::string kept = keep_device_name_characters(text);
  // Only spaces are trimmed here.
  std::size_t b = kept.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  std::size_t e = kept.find_last_not_of(' ');
  return kept.substr(b, e - b + 1);
}

static bool is_ipv4(std::string_view text) {
  // inet_pton needs a terminated string, which a view does not guarantee.
  std::string s(text);
  in_addr addr{};
  return ::inet_pton(AF_INET, s.c_str(), &addr) == 1;
}

static bool is_ipv6(std::string_view text) {
  std::string s(text);
  in6_addr addr{};
  return ::inet_pton(AF_INET6, s.c_str(), &addr) == 1;
}

bool looks_like_network_address(std::string_view name) {
  auto t = trim(name);
  if (is_ipv4(t) || is_ipv6(t)) return true;
  auto cut = t.find_first_of(" /:");
  if (cut == std::string_view::npos || cut > 15) return false;
  return is_ipv4(t.substr(0, cut));
}

static std::optional<std::string> usable(const std::optional<std::string>& candidate) {
  if (!candidate) return std::nullopt;
  auto cleaned = sanitize_device_name(*candidate);
  if (cleaned.empty() || looks_like_network_address(cleaned)) return std::nullopt;
  return cleaned;
}

std::string device_display_name() {
  // All four are read up front; only the command below waits until none of them is usable.
  const std::optional<std::string> sources[] = {
      platform::physical_host_name(), env_text("TN_NAME"), env_text("COMPUTERNAME"), env_text("HOSTNAME")};
  for (const auto& source : sources) {
    if (auto name = usable(source)) return *name;
  }
  auto command = platform::hostname_command_output();
  if (command) command = trimmed(*command);
  if (auto name = usable(command)) return *name;
  return {};
}

std::string load_device_name() {
  if (auto text = read_file(config_folder() / "name.txt")) {
    auto cleaned = sanitize_device_name(*text);
    // Not passed through usable, so a custom name that looks like an address is still shown.
    if (!cleaned.empty()) return cleaned;
  }
  return device_display_name();
}

Status store_device_name(std::string_view text) {
  auto cleaned = sanitize_device_name(text);
  if (cleaned.empty()) {
    std::error_code ec;
    // A missing file is no error for remove, so clearing the name twice succeeds.
    std::filesystem::remove(config_folder() / "name.txt", ec);
    if (ec) return fail(ec.message());
    return {};
  }
  auto folder = ensure_config_folder();
  return write_file_atomic(folder / "name.txt", cleaned);
}

}  // namespace wl
