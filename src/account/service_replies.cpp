/*
 * Turns the account service's reply bodies into typed records without touching the network. Each
 * public reader names its record and fields and passes a lambda to read_reply, which parses the
 * body, fills the record and puts the shared prefix on failures. Lists inside a reply use element
 * readers built on read_record. A record that reads well may still carry the service's own error
 * text, which the caller has to check.
 */
#include "account/service_json.h"

#include "account/account_sync.h"
#include "account/service_client.h"
#include "account/setup_claim.h"
#include "account/setup_links.h"
#include "base/strict_json.h"

namespace wl {

namespace {

// Adds the prefix once; text that already went through here must not be passed in again.
Error not_understood(std::string_view description) {
  return fail(std::string(kNotUnderstoodText) + std::string(description));
}

// One record by the strict rules (object or array form); `fill` reads its fields.
template <class Record, class Fill>
Result<Record> read_record(const nlohmann::json& value, std::string_view name, std::vector<std::string_view> fields,
                           Fill fill) {
  // Starts from the record's defaults, which stay wherever the lambda stores nothing.
  Record record;
  StrictRecord r(value, name, std::move(fields));
  fill(r, record);
  // The lambda returns nothing, so a bad field shows only in this status. A partly filled record
  // is dropped here and does not reach the caller.
  if (auto s = r.status(); !s) return s.error();
  return record;
}

// A whole reply body; every failure is "Antwort unverstaendlich: …".
template <class Record, class Fill>
Result<Record> read_reply(std::string_view body, std::string_view name, std::vector<std::string_view> fields,
                          Fill fill) {
  auto json = parse_reply(body);
  // This error already has the prefix from parse_reply and is passed on as it is.
  if (!json) return json.error();
  auto record = read_record<Record>(*json, name, std::move(fields), fill);
  // An error of read_record has no prefix yet, so it is added here. Both failure paths thus end
  // with exactly one.
  if (!record) return not_understood(record.error_text());
  return record;
}

// Element reader for the pending list of the inbox. It uses read_record rather than read_reply
// because the enclosing reply adds the prefix; otherwise it would appear twice.
Result<SetupPending> read_pending(const nlohmann::json& value) {
  return read_record<SetupPending>(value, "struct SetupPending", {"code", "name_hint", "at", "max_uses", "uses"},
                                   [](StrictRecord& r, SetupPending& p) {
                                     r.text("code", p.code);
                                     r.text("name_hint", p.name_hint);
                                     r.unsigned_number("at", p.at);
                                     r.unsigned_number("max_uses", p.max_uses);
                                     r.unsigned_number("uses", p.uses);
                                   });
}

// Element reader for the claimed list, without a prefix for the same reason as read_pending.
Result<SetupClaimed> read_claimed(const nlohmann::json& value) {
  return read_record<SetupClaimed>(value, "struct SetupClaimed", {"id", "name", "password", "at"},
                                   [](StrictRecord& r, SetupClaimed& c) {
                                     r.text("id", c.id);
                                     r.text("name", c.name);
                                     r.text("password", c.password);
                                     r.unsigned_number("at", c.at);
                                   });
}

}  // namespace

std::string compact_json(const nlohmann::ordered_json& value) {
  // An indent of -1 puts everything on one line. The replace handler matters because the default
  // one throws on invalid UTF-8, which a name typed or read elsewhere may contain.
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

Result<nlohmann::json> parse_reply(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed) return not_understood(parsed.error_text());
  return std::move(*parsed);
}

// Success means only that the body was readable. login_outcome still requires status 200 and a
// token that is not empty before it signs anyone in.
Result<LoginReply> read_login_reply(std::string_view body) {
  return read_reply<LoginReply>(body, "struct LoginReply", {"token", "username", "error"},
                                [](StrictRecord& r, LoginReply& reply) {
                                  r.text("token", reply.token);
                                  r.text("username", reply.username);
                                  r.text("error", reply.error);
                                });
}

Result<SyncReply> read_sync_reply(std::string_view body) {
  return read_reply<SyncReply>(body, "struct SyncReply", {"rev", "devices", "username", "error"},
                               [](StrictRecord& r, SyncReply& reply) {
                                 r.unsigned_number("rev", reply.rev);
                                 // Each element goes through read_sync_device, the counterpart of
                                 // the writer used for the request body.
                                 r.list("devices", reply.devices, read_sync_device);
                                 r.text("username", reply.username);
                                 r.text("error", reply.error);
                               });
}

// A new reply field has to be added in two places: the name list given to read_reply and the
// lambda that stores it.
Result<SetupCreateReply> read_setup_create_reply(std::string_view body) {
  return read_reply<SetupCreateReply>(body, "struct SetupCreateReply", {"code", "link", "web", "error"},
                                      [](StrictRecord& r, SetupCreateReply& reply) {
                                        r.text("code", reply.code);
                                        r.text("link", reply.link);
                                        r.text("web", reply.web);
                                        r.text("error", reply.error);
                                      });
}

Result<SetupInboxReply> read_setup_inbox_reply(std::string_view body) {
  return read_reply<SetupInboxReply>(body, "struct SetupInboxReply", {"pending", "claimed", "error"},
                                     [](StrictRecord& r, SetupInboxReply& reply) {
                                       // Both lists take a function that reads one element and
                                       // returns a Result.
                                       r.list("pending", reply.pending, read_pending);
                                       r.list("claimed", reply.claimed, read_claimed);
                                       r.text("error", reply.error);
                                     });
}

// The claim call uses this reader for failed statuses too and takes an empty record when the body
// is unreadable, so the status then picks the text.
Result<SetupClaimReply> read_setup_claim_reply(std::string_view body) {
  return read_reply<SetupClaimReply>(body, "struct SetupClaimReply", {"password", "name_hint", "owner", "error"},
                                     [](StrictRecord& r, SetupClaimReply& reply) {
                                       r.text("password", reply.password);
                                       r.text("name_hint", reply.name_hint);
                                       r.text("owner", reply.owner);
                                       r.text("error", reply.error);
                                     });
}

}  // namespace wl
