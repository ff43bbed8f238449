#pragma once
// The device identity (64 hex digits, the host's credential at the relay) and the session password.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

inline constexpr std::string_view password_alphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// identity.txt, else the registry copy, else derived from the machine GUID, else random. Never fails.
std::string load_device_identity();
// The registry copy when present and exactly 64 hex digits after trimming.
std::optional<std::string> read_identity();
// Writes the registry copy; failures are ignored.
void write_identity(std::string_view identity);

// The trimmed content of password.txt; none when missing, unreadable or blank.
std::optional<std::string> load_session_password();
// Eight characters of password_alphabet from the system's random source.
std::string generate_session_password();
// Non-blank text: writes password.txt (owner-only); none/blank: deletes it (missing is fine).
Status store_session_password(const std::optional<std::string>& password);

}  // namespace wl
