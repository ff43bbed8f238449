/*
 * Turns the JSON body of an online reply into a PresenceMap or a labelled error. read_online_reply
 * parses the body and picks the object that holds the IDs, and read_ids converts its entries one
 * by one through read_presence. A single bad entry rejects the whole reply, so a caller never gets
 * a partial map.
 */
#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "presence/presence.h"

namespace wl {

namespace {

Result<Presence> read_presence(const nlohmann::json& value) {
  Presence presence;
  StrictRecord r(value, "struct Presence", {"online", "name", "seen"});
  r.flag("online", presence.online);
  r.text("name", presence.name);
  r.unsigned_number("seen", presence.seen);
  if (auto s = r.status(); !s) return s.error();
  return presence;
}

Result<PresenceMap> read_ids(const nlohmann::json& ids) {
  if (!ids.is_object()) return fail("struct OnlineReply: \"ids\" ist kein Objekt");
  PresenceMap entries;
  for (const auto& [id, value] : ids.items()) {
    auto presence = read_presence(value);
    if (!presence) return with_label("struct OnlineReply", presence.error());
    entries[id] = std::move(*presence);
  }
  return entries;
}

}  // namespace

Result<PresenceMap> read_online_reply(std::string_view body) {
  StrictJsonOptions options;
  // In the array form the only element is the ID object itself, without an "ids" key around it, so
  // its path is /0.
  options.later_key_wins = {"/ids", "/0"};
  auto value = parse_strict_json(body, options);
  if (!value) return with_label("struct OnlineReply", value.error());
  if (value->is_array()) {
    if (value->size() != 1) return fail("struct OnlineReply: Liste muss genau einen Wert halten");
    return read_ids((*value)[0]);
  }
  if (!value->is_object()) return fail("struct OnlineReply: kein Objekt");
  auto ids = value->find("ids");
  if (ids == value->end()) return fail("struct OnlineReply: \"ids\" fehlt");
  return read_ids(*ids);
}

}  // namespace wl
