#include "account/session.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "base/files.h"
#include "base/strict_json.h"
#include "datafiles/folders.h"
#include "partners/secret.h"

namespace wl {

namespace {

inline constexpr std::size_t kMaxSessionFileBytes = 1024 * 1024;

// The per-user folder, owner-only when this call creates it.
void ensure_user_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::exists(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (!ec) ::chmod(folder.c_str(), 0700);
}

}  // namespace

std::filesystem::path session_path() { return user_config_folder() / "account.json"; }

std::string session_file_text(const Session& sealed) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["user"] = sealed.user;
  root["token"] = sealed.token;
  root["synced"] = sealed.synced;
  return root.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<Session> parse_session_text(std::string_view text) {
  StrictJsonOptions options;
  options.max_bytes = kMaxSessionFileBytes;
  auto value = parse_strict_json(text, options);
  if (!value) return with_label("struct Session", value.error());
  if (!value->is_object()) return fail("struct Session: kein Objekt");
  Session session;
  StrictRecord r(*value, "struct Session", {"user", "token", "synced"});
  r.text("user", session.user, StrictRecord::Need::required);
  r.text("token", session.token, StrictRecord::Need::required);
  r.unsigned_number("synced", session.synced);
  if (auto s = r.status(); !s) return s.error();
  return session;
}

std::optional<Session> load_session() {
  std::error_code ec;
  auto size = std::filesystem::file_size(session_path(), ec);
  if (ec || size > kMaxSessionFileBytes) return std::nullopt;
  auto bytes = read_file(session_path());
  if (!bytes) return std::nullopt;
  auto session = parse_session_text(*bytes);
  if (!session) return std::nullopt;
  if (auto opened = open_partner_secret(session->token)) session->token = std::move(*opened);
  if (session->token.empty()) return std::nullopt;
  return std::move(*session);
}

Status save_session(const Session& session) {
  ensure_user_folder(user_config_folder());
  auto sealed = seal_partner_secret(session.token);
  if (!sealed) return fail("Anmeldung nicht gespeichert: Versiegeln fehlgeschlagen");
  Session stored = session;
  stored.token = std::move(*sealed);
  return write_file_atomic(session_path(), session_file_text(stored), FileMode::OwnerOnly);
}

void delete_session() {
  std::error_code ignored;
  std::filesystem::remove(session_path(), ignored);
}

}  // namespace wl
