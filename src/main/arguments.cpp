#include "main/arguments.h"

namespace wl {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Arguments Arguments::from_main(int argc, char** argv) {
  std::vector<std::string> list;
  for (int i = 0; i < argc; ++i) list.emplace_back(argv[i]);
  return Arguments(std::move(list));
}

std::optional<std::size_t> Arguments::position(std::string_view option) const {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i] == option) return i;
  }
  return std::nullopt;
}

std::optional<std::string> Arguments::value(std::string_view option, std::size_t k) const {
  auto at = position(option);
  if (!at || *at + k >= list_.size()) return std::nullopt;
  return list_[*at + k];
}

}  // namespace wl
