#pragma once
// Per-user protection of small secrets kept in files (the role the Windows data protection API has):
// AES-256-GCM under a random key that lives in a 0600 file in the user's own folder, not in the
// program's data folder, so a copied data folder does not carry it. Only the same user on the same
// machine opens the values again.
//
// Protected form: the marker "WLP1", a 12-byte nonce, the ciphertext and the 16-byte tag, as base64.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

// <XDG_DATA_HOME or ~/.local/share>/Wendloop/benutzer.key
std::filesystem::path user_protection_key_path();

// The protected text of the value; creates the key file on first use.
Result<std::string> protect_for_user(std::string_view plain);

enum class ProtectedKind { Plain, Opened, Unopenable };
struct UnprotectedValue {
  ProtectedKind kind = ProtectedKind::Plain;
  std::string value;  // Plain: the text as it stands; Opened: the secret; Unopenable: empty
};
// A text without the protected form's marker is plain and comes back unchanged; one with the
// marker that does not open (other user, other key, damaged) gives the empty text, never its bytes.
UnprotectedValue unprotect_for_user(std::string_view text);

// Standard base64 with padding.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wl
