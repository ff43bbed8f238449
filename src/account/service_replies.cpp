#include "account/service_json.h"

#include "account/account_sync.h"
#include "account/service_client.h"
#include "account/setup_claim.h"
#include "account/setup_links.h"
#include "base/strict_json.h"

namespace wl {

namespace {

Error not_understood(std::string_view description) {
  return fail(std::string(kNotUnderstoodText) + std::string(description));
}

Result<SetupPending> read_pending(const nlohmann::json& value) {
  SetupPending p;
  StrictRecord r(value, "struct SetupPending", {"code", "name_hint", "at", "max_uses", "uses"});
  r.text("code", p.code);
  r.text("name_hint", p.name_hint);
  r.unsigned_number("at", p.at);
  r.unsigned_number("max_uses", p.max_uses);
  r.unsigned_number("uses", p.uses);
  if (auto s = r.status(); !s) return s.error();
  return p;
}

Result<SetupClaimed> read_claimed(const nlohmann::json& value) {
  SetupClaimed c;
  StrictRecord r(value, "struct SetupClaimed", {"id", "name", "password", "at"});
  r.text("id", c.id);
  r.text("name", c.name);
  r.text("password", c.password);
  r.unsigned_number("at", c.at);
  if (auto s = r.status(); !s) return s.error();
  return c;
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<nlohmann::json> parse_reply(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return not_understood(parsed.error_text());
  return std::move(*parsed);
}

Result<LoginReply> read_login_reply(std::string_view body) {
  auto json = parse_reply(body);
  if (!json) return json.error();
  LoginReply reply;
  StrictRecord r(*json, "struct LoginReply", {"token", "username", "error"});
  r.text("token", reply.token);
  r.text("username", reply.username);
  r.text("error", reply.error);
  if (auto s = r.status(); !s) return not_understood(s.error_text());
  return reply;
}

Result<SyncReply> read_sync_reply(std::string_view body) {
  auto json = parse_reply(body);
  if (!json) return json.error();
  SyncReply reply;
  StrictRecord r(*json, "struct SyncReply", {"rev", "devices", "username", "error"});
  r.unsigned_number("rev", reply.rev);
  r.list("devices", reply.devices, read_sync_device);
  r.text("username", reply.username);
  r.text("error", reply.error);
  if (auto s = r.status(); !s) return not_understood(s.error_text());
  return reply;
}

Result<SetupCreateReply> read_setup_create_reply(std::string_view body) {
  auto json = parse_reply(body);
  if (!json) return json.error();
  SetupCreateReply reply;
  StrictRecord r(*json, "struct SetupCreateReply", {"code", "link", "web", "error"});
  r.text("code", reply.code);
  r.text("link", reply.link);
  r.text("web", reply.web);
  r.text("error", reply.error);
  if (auto s = r.status(); !s) return not_understood(s.error_text());
  return reply;
}

Result<SetupInboxReply> read_setup_inbox_reply(std::string_view body) {
  auto json = parse_reply(body);
  if (!json) return json.error();
  SetupInboxReply reply;
  StrictRecord r(*json, "struct SetupInboxReply", {"pending", "claimed", "error"});
  r.list("pending", reply.pending, read_pending);
  r.list("claimed", reply.claimed, read_claimed);
  r.text("error", reply.error);
  if (auto s = r.status(); !s) return not_understood(s.error_text());
  return reply;
}

Result<SetupClaimReply> read_setup_claim_reply(std::string_view body) {
  auto json = parse_reply(body);
  if (!json) return json.error();
  SetupClaimReply reply;
  StrictRecord r(*json, "struct SetupClaimReply", {"password", "name_hint", "owner", "error"});
  r.text("password", reply.password);
  r.text("name_hint", reply.name_hint);
  r.text("owner", reply.owner);
  r.text("error", reply.error);
  if (auto s = r.status(); !s) return not_understood(s.error_text());
  return reply;
}

}  // namespace wl
