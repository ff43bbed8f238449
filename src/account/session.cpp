/*
 * Loads, saves and deletes the signed-in session in the per-user folder. The token is sealed on
 * the way to disk and opened on the way back, so callers handle it in the open form; the text
 * format itself is left to session_file_text and parse_session_text.
 */
#include "account/session.h"

#include <sys/stat.h>

#include <system_error>

#include "base/files.h"
#include "datafiles/folders.h"
#include "partners/secret.h"

namespace wl {

namespace {

// The per-user folder, owner-only when this call creates it.
void ensure_user_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // A folder that already exists keeps its permissions.
  if (std::filesystem::exists(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (!ec) ::chmod(folder.c_str(), 0700);
}

}  // namespace

std::filesystem::path session_path() { return user_config_folder() / "account.json"; }

std::optional<Session> load_session() {
  std::error_code ec;
  auto size = std::filesystem::file_size(session_path(), ec);
  // The size is checked first so that an oversized file is not read into memory.
  if (ec || size > kMaxSessionFileBytes) return std::nullopt;
  auto bytes = read_file(session_path());
  if (!bytes) return std::nullopt;
  auto session = parse_session_text(*bytes);
  if (!session) return std::nullopt;
  // If opening yields nothing, the token stays as stored; this is how an older plain token still
  // loads.
  if (auto opened = open_partner_secret(session->token)) session->token = std::move(*opened);
  if (session->token.empty()) return std::nullopt;
  return std::move(*session);
}

Status save_session(const Session& session) {
  ensure_user_folder(user_config_folder());
  auto sealed = seal_partner_secret(session.token);
  // Returns before the write, so a failed sealing leaves the previous file in place.
  if (!sealed) return fail("Anmeldung nicht gespeichert: Versiegeln fehlgeschlagen");
  // Sealing goes into a copy; the caller's session keeps its open token.
  Session stored = session;
  stored.token = std::move(*sealed);
  return write_file_atomic(session_path(), session_file_text(stored), FileMode::OwnerOnly);
}

void delete_session() {
  std::error_code ignored;
  std::filesystem::remove(session_path(), ignored);
}

}  // namespace wl
