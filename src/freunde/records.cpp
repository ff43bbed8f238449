// Strict reading of the friends records and the book's written form.
#include "freunde/records.h"

#include <nlohmann/json.hpp>

#include "base/strict_json.h"

namespace wl {
namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Need = StrictRecord::Need;

// Shared by the reader and the writer, so a direction written to the book is read back as the same
// value.
constexpr std::string_view kIncoming = "eingehend";
constexpr std::string_view kOutgoing = "ausgehend";

std::string_view direction_word(RequestDirection d) { return d == RequestDirection::eingehend ? kIncoming : kOutgoing; }

std::optional<RequestDirection> direction_from_word(std::string_view word) {
  if (word == kIncoming) return RequestDirection::eingehend;
  if (word == kOutgoing) return RequestDirection::ausgehend;
  return std::nullopt;
}

// The string form, or an object with the one key naming the value and null beside it.
std::optional<RequestDirection> read_direction(const json& value) {
  if (value.is_string()) return direction_from_word(value.get_ref<const std::string&>());
  // The size check has to come before begin(): an empty object has no first entry to look at.
  // `{"eingehend": null}` passes, while two keys or a value other than null give nullopt, which
  // read_request turns into a field failure.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return direction_from_word(value.begin().key());
  }
  return std::nullopt;
}

// As in the other readers here, the fields are read without a check after each one; r holds on to
// a failure and status() reports it at the end. The half-filled record is then dropped and only
// the error returned.
Result<FreundGeraet> read_device(const json& value) {
  FreundGeraet d;
  StrictRecord r(value, "FreundGeraet", {"tnid", "label", "online", "gesehen"});
  r.text("tnid", d.tnid, Need::required);
  r.text("label", d.label);
  r.flag("online", d.online);
  r.unsigned_number("gesehen", d.gesehen);
  if (auto s = r.status(); !s) return s.error();
  return d;
}

Result<Freund> read_friend(const json& value) {
  Freund f;
  StrictRecord r(value, "Freund",
                 {"tnid", "name", "seit", "online", "gesehen", "person", "handle", "geraete", "quelle"});
  r.text("tnid", f.tnid, Need::required);
  r.text("name", f.name);
  r.unsigned_number("seit", f.seit);
  r.flag("online", f.online);
  r.unsigned_number("gesehen", f.gesehen);
  r.text("person", f.person);
  r.text("handle", f.handle);
  r.list("geraete", f.geraete, read_device);
  r.text("quelle", f.quelle);
  if (auto s = r.status(); !s) return s.error();
  return f;
}

Result<Anfrage> read_request(const json& value) {
  Anfrage a;
  StrictRecord r(value, "Anfrage",
                 {"tnid", "name", "wann", "richtung", "nachricht", "online", "person", "handle", "quelle"});
  // The older key fills the same field; both at once is ambiguous.
  const bool old_key = value.is_object() && value.contains("von_tnid");
  if (old_key && value.contains("tnid")) r.fail_field("von_tnid", "steht neben \"tnid\"");
  // An entry with `"von_tnid": "123"` ends up with 123 in a.tnid, and request_json later writes it
  // as "tnid", so the older key disappears with the next save. When both keys are present, the
  // failure recorded above still makes status() refuse the entry.
  r.text(old_key ? "von_tnid" : "tnid", a.tnid, Need::required);
  r.text("name", a.name);
  r.unsigned_number("wann", a.wann);
  // Required in the relay's two request lists as well, although book_from_answer overwrites the
  // direction there. An unknown word is refused rather than left at the default, which would file
  // the request under a direction nobody stated.
  if (const auto* d = r.field("richtung", Need::required)) {
    if (auto direction = read_direction(*d)) a.richtung = *direction;
    else r.fail_field("richtung", "ist weder \"eingehend\" noch \"ausgehend\"");
  }
  r.text("nachricht", a.nachricht);
  r.flag("online", a.online);
  r.text("person", a.person);
  r.text("handle", a.handle);
  r.text("quelle", a.quelle);
  if (auto s = r.status(); !s) return s.error();
  return a;
}

// No field is required here, not even tnid, so an entry may be known by person or handle alone.
// One without any key passes this reader; for relay answers drop_keyless removes it afterwards.
Result<Blockiert> read_blocked(const json& value) {
  Blockiert b;
  StrictRecord r(value, "Blockiert", {"tnid", "seit", "person", "handle", "name"});
  r.text("tnid", b.tnid);
  r.unsigned_number("seit", b.seit);
  r.text("person", b.person);
  r.text("handle", b.handle);
  r.text("name", b.name);
  if (auto s = r.status(); !s) return s.error();
  return b;
}

Result<Buch> read_buch(const json& value) {
  Buch b;
  StrictRecord r(value, "Buch", {"version", "freunde", "anfragen", "blockiert", "tnid", "konto", "stand"});
  r.unsigned_number("version", b.version);
  r.list("freunde", b.freunde, read_friend);
  r.list("anfragen", b.anfragen, read_request);
  r.list("blockiert", b.blockiert, read_blocked);
  r.text("tnid", b.tnid);
  r.text("konto", b.konto);
  // The Unix time in seconds of the answer the book was built from, not the relay's answer that
  // read_stand reads. In the file it can lag behind, since a sync without changes does not save.
  r.unsigned_number("stand", b.stand);
  if (auto s = r.status(); !s) return s.error();
  return b;
}

// ordered_json keeps the order of insertion, where plain json would sort the keys by name, so the
// order of these lines is the order in the file. The names must match those in read_device, or a
// saved book would not read back; the same holds for the other writers and their readers.
ordered_json device_json(const FreundGeraet& d) {
  ordered_json o = ordered_json::object();
  o["tnid"] = d.tnid;
  o["label"] = d.label;
  o["online"] = d.online;
  o["gesehen"] = d.gesehen;
  return o;
}

ordered_json friend_json(const Freund& f) {
  ordered_json o = ordered_json::object();
  o["tnid"] = f.tnid;
  o["name"] = f.name;
  o["seit"] = f.seit;
  o["online"] = f.online;
  o["gesehen"] = f.gesehen;
  o["person"] = f.person;
  o["handle"] = f.handle;
  // Set to an array first, so a friend without devices gets `[]`; a value that no push_back
  // touches would otherwise stay null.
  o["geraete"] = ordered_json::array();
  for (const auto& d : f.geraete) o["geraete"].push_back(device_json(d));
  o["quelle"] = f.quelle;
  return o;
}

ordered_json request_json(const Anfrage& a) {
  ordered_json o = ordered_json::object();
  o["tnid"] = a.tnid;
  o["name"] = a.name;
  o["wann"] = a.wann;
  // The plain word is written whichever of the two accepted forms was read.
  o["richtung"] = std::string(direction_word(a.richtung));
  o["nachricht"] = a.nachricht;
  o["online"] = a.online;
  o["person"] = a.person;
  o["handle"] = a.handle;
  o["quelle"] = a.quelle;
  return o;
}

ordered_json blocked_json(const Blockiert& b) {
  ordered_json o = ordered_json::object();
  o["tnid"] = b.tnid;
  o["seit"] = b.seit;
  o["person"] = b.person;
  o["handle"] = b.handle;
  o["name"] = b.name;
  return o;
}

template <class T, class Write>
ordered_json list_json(const std::vector<T>& items, Write write) {
  // Starting from array() makes an empty vector `[]`; a default-constructed value would be written
  // as null.
  ordered_json list = ordered_json::array();
  for (const auto& item : items) list.push_back(write(item));
  return list;
}

}  // namespace

// Text that does not parse and a record that does not fit both come back as an error, so no partly
// read book reaches the caller.
Result<Buch> read_buch_text(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return value.error();
  return read_buch(*value);
}

// No field is required, so `{}` reads successfully with ok not set. Success here means only that
// the shape fits; the caller has to check ok before it uses the lists, as apply_answer does.
Result<Stand> read_stand(const json& value) {
  Stand s;
  StrictRecord r(value, "Stand", {"ok", "tnid", "konto", "freunde", "eingehend", "ausgehend", "blockiert", "error"});
  r.flag("ok", s.ok);
  r.text("tnid", s.tnid);
  r.text("konto", s.konto);
  r.list("freunde", s.freunde, read_friend);
  r.list("eingehend", s.eingehend, read_request);
  r.list("ausgehend", s.ausgehend, read_request);
  r.list("blockiert", s.blockiert, read_blocked);
  r.text("error", s.error);
  if (auto st = r.status(); !st) return st.error();
  return s;
}

// Indents by two spaces and leaves characters outside ASCII unescaped. The keys are those
// read_buch accepts, so read_buch_text can read the result; a field added to Buch needs a line in
// both places.
std::string buch_file_text(const Buch& book) {
  ordered_json o = ordered_json::object();
  o["version"] = book.version;
  o["freunde"] = list_json(book.freunde, friend_json);
  o["anfragen"] = list_json(book.anfragen, request_json);
  o["blockiert"] = list_json(book.blockiert, blocked_json);
  o["tnid"] = book.tnid;
  o["konto"] = book.konto;
  o["stand"] = book.stand;
  // Invalid UTF-8 can only come from a caller's text; it becomes U+FFFD rather than failing the save.
  return o.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace wl
