/*
 * Copies argv into owned strings and finds an option by exact text, its values by counting places
 * after it.
 */
#include "main/arguments.h"

namespace wl {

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
  // With three arguments and the option at index 1, k = 1 gives index 2 and k = 2 gives none.
  if (!at || *at + k >= list_.size()) return std::nullopt;
  return list_[*at + k];
}

}  // namespace wl
