#pragma once
// The fixed access passwords of passwords.json: up to ten passwords that a viewer may prove
// instead of the session password.
#include <filesystem>
#include <string>
#include <vector>

namespace wl {

struct FixedPassword {
  std::string pw;
  std::string label;
};

// Entries in file order, at most 10; a missing or unreadable file or a text that is not a JSON
// list gives an empty list. A leading byte-order mark is skipped.
std::filesystem::path fixed_passwords_path();
std::vector<FixedPassword> load_fixed_passwords();
std::vector<FixedPassword> parse_fixed_passwords(std::string_view text);

}  // namespace wl
