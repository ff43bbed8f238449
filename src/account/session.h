#pragma once
// The signed-in account and its file account.json in the per-user folder (never moved by TN_CONFIG or
// the machine folder). The token is kept sealed under the partners key; an older file's plain token
// is still read and sealed by the next save.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl {

struct Session {
  std::string user;
  std::string token;
  std::uint64_t synced = 0;  // Unix seconds of the last device-list sync; 0 = never
  bool operator==(const Session&) const = default;
};

inline constexpr std::size_t kMaxSessionFileBytes = 1024 * 1024;

std::filesystem::path session_path();

// The file's text for a session whose token is already sealed: indented by two, keys user, token,
// synced, no newline at the end.
std::string session_file_text(const Session& sealed);
// Reads the file's text strictly: one object, "user" and "token" strings, "synced" an unsigned 64-bit
// number or missing, a repeated key or a byte-order mark refused. The token is returned as stored.
Result<Session> parse_session_text(std::string_view text);

// None when the file is missing, unreadable or damaged, or the token (opened when sealed) is empty.
std::optional<Session> load_session();
// Seals the token and replaces the file through a temporary file and a rename, owner-only.
Status save_session(const Session& session);
// Removes the file; every failure is ignored.
void delete_session();

}  // namespace wl
