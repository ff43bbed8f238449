#pragma once
// The fixed access passwords of passwords.json: up to ten passwords that a viewer may prove
// instead of the session password. The host reads the file afresh at every proof; the window keeps
// its own copy and writes the whole file on every change.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wl {

inline constexpr std::size_t kMaxFixedPasswords = 10;
inline constexpr std::size_t kMinFixedPasswordChars = 6;

struct FixedPassword {
  std::string pw;  // empty for a value sealed under another identity
  std::string label;
  // The stored text of a sealed value that does not open here: never a candidate, written back as it
  // was, so moving the file back to its own machine restores it.
  std::string foreign_sealed;
  bool operator==(const FixedPassword&) const = default;
};

std::filesystem::path fixed_passwords_path();

// Entries in file order from the first ten elements; a missing or unreadable file or a text that is
// not a JSON list gives an empty list. Leading byte-order marks are skipped. Sealed values are opened
// with the partners key; other values are taken as written by hand.
std::vector<FixedPassword> load_fixed_passwords();
std::vector<FixedPassword> parse_fixed_passwords(std::string_view text);

// True for text of the shape a sealed value has: even-length lower-case hex of at least 58 digits
// (nonce, one byte, tag).
bool has_sealed_shape(std::string_view text);

// The file's text: two-space indentation, "label" before "pw", no line break at the end. None when a
// value cannot be sealed (nothing may then be written).
std::optional<std::string> fixed_passwords_text(const std::vector<FixedPassword>& list);

// Writes the first ten usable entries sealed, through a temporary file and a rename, so a reader never
// sees half a file and a crash keeps the last complete one. The error text is the notice to show.
Status save_fixed_passwords(const std::vector<FixedPassword>& list);

}  // namespace wl
