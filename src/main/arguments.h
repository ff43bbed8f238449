#pragma once
// The process arguments as the option dispatch reads them: whole, case-sensitive texts, the
// program path first; values follow their option by position.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace wl {

class Arguments {
 public:
  explicit Arguments(std::vector<std::string> list) : list_(std::move(list)) {}
  static Arguments from_main(int argc, char** argv);

  bool has(std::string_view option) const { return position(option).has_value(); }
  // Index of the first argument equal to the option.
  std::optional<std::size_t> position(std::string_view option) const;
  // The k-th value after the option (k = 1 is the next argument); none when beyond the end.
  std::optional<std::string> value(std::string_view option, std::size_t k = 1) const;
  std::string text_value(std::string_view option, std::size_t k = 1) const { return value(option, k).value_or(""); }
  // A numeric value, or the default when missing or invalid.
  template <class T>
  T number_value(std::string_view option, std::size_t k, T fallback) const {
    auto text = value(option, k);
    if (!text) return fallback;
    auto parsed = parse_unsigned(*text, std::numeric_limits<T>::max());
    return parsed ? static_cast<T>(*parsed) : fallback;
  }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

}  // namespace wl
