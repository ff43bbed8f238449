/*
 * Each version text is reduced to its runs of digits, and the first differing pair decides;
 * everything between the digits only separates.
 */
#include "base/version_order.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace wl {
namespace {

std::vector<std::uint64_t> version_numbers(std::string_view text) {
  std::vector<std::uint64_t> numbers;
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t at = 0; at < text.size();) {
    if (!is_digit(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    std::uint64_t value = 0;
    // Conversion of a pure digit run can only fail by overflow; skipping it moves later numbers
    // one place forward.
    if (std::from_chars(text.data() + at, text.data() + end, value).ec == std::errc{}) numbers.push_back(value);
    at = end;
  }
  return numbers;
}

}  // namespace

bool version_is_newer(std::string_view candidate, std::string_view current) {
  const auto mine = version_numbers(candidate), theirs = version_numbers(current);
  for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
    // "1.2" against "1.2.0" compares the padded 0 with 0 at the end and is not newer.
    const std::uint64_t a = i < mine.size() ? mine[i] : 0, b = i < theirs.size() ? theirs[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

}  // namespace wl
