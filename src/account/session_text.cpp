/*
 * Converts a session to and from the text of account.json without file access or sealing; the
 * token passes through exactly as given.
 */
#include <nlohmann/json.hpp>

#include "account/session.h"
#include "base/strict_json.h"

namespace wl {

std::string session_file_text(const Session& sealed) {
  // The ordered type keeps the keys in insertion order; plain nlohmann::json would sort them.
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
  // StrictRecord also accepts an array form, so other shapes are refused here first.
  if (!value->is_object()) return fail("struct Session: kein Objekt");
  Session session;
  StrictRecord r(*value, "struct Session", {"user", "token", "synced"});
  r.text("user", session.user, StrictRecord::Need::required);
  r.text("token", session.token, StrictRecord::Need::required);
  // Not required: a file without it leaves synced at 0, meaning never.
  r.unsigned_number("synced", session.synced);
  if (auto s = r.status(); !s) return s.error();
  return session;
}

}  // namespace wl
