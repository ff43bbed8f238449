/*
 * Translates one signalling message into a state change, an event and an end flag. The lenient
 * readers pull typed fields out of the JSON, interpret picks the translation by the "t" text, and
 * dispatch_signal_message applies the change under the lock before it sends the event. Translating
 * first keeps the locked part short. The two functions at the end serve the raw text: one encodes
 * outgoing messages, the other bounds nesting before it parses.
 */
#include "meetsig/signal_dispatch.h"

#include <algorithm>
#include <functional>

namespace wl {
namespace {

using json = nlohmann::json;
namespace ev = meet_event;

// The pointer refers into the given object and holds only while that object lives unchanged.
const json* member(const json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Lenient readers: a missing key or another JSON type gives the default.
std::optional<std::uint64_t> optional_number(const json& object, const char* key) {
  // Non-negative integers are accepted whether the library stored them as signed or unsigned. A
  // negative number or a fraction such as 1.5 gives none.
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}
// Zero stands for missing as well as for a real 0; use optional_number where the two must differ.
std::uint64_t number(const json& object, const char* key) { return optional_number(object, key).value_or(0); }
bool flag(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}
std::string text(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}
// The default is -1 rather than 0, since 0 is a valid coordinate: a missing x then fails the range
// checks and the message is dropped.
float coordinate(const json& object, const char* key) {
  const json* value = member(object, key);
  return value && value->is_number() ? value->get<float>() : -1.0f;
}

bool is_fraction(float v) { return v >= 0.0f && v <= 1.0f; }

// Sums may exceed 1 by 0.001 to absorb float rounding: x 0.5 with w 0.5005 passes, x 0.5 with w
// 0.51 does not. A missing width or height arrives as -1 and fails the test for greater than zero.
bool region_is_valid(float x, float y, float w, float h) {
  return is_fraction(x) && is_fraction(y) && w > 0.0f && h > 0.0f && x + w <= 1.001f && y + h <= 1.001f;
}

// The pointer goes into the participant vector, so it is valid only under the lock and until the
// list changes. Callers treat null, an unknown id, as nothing to do.
Teilnehmer* first_with_id(Zustand& state, std::uint64_t id) {
  auto found = std::find_if(state.leute.begin(), state.leute.end(), [&](const Teilnehmer& p) { return p.id == id; });
  return found == state.leute.end() ? nullptr : &*found;
}

// The state change of one message (applied under the lock) and its event.
struct Outcome {
  // An empty event sends nothing and an empty change leaves the state alone, so a default Outcome
  // means the message is ignored.
  std::optional<MeetEvent> event;
  std::function<void(Zustand&)> change;
  // True makes the caller close the connection and end the session.
  bool over = false;
};

Outcome on_welcome(const json& m) {
  ev::Willkommen welcome{number(m, "you"), text(m, "room"), text(m, "titel"), number(m, "host"), {}, text(m, "server_version")};
  // Without a peers array the list stays empty, and the state's participants are then replaced by
  // that empty list.
  if (const json* peers = member(m, "peers"); peers && peers->is_array()) {
    for (const auto& peer : *peers) welcome.leute.push_back(read_participant(peer));
  }
  // Captures its own copy, because the event itself is moved into the Outcome just below while the
  // change runs later.
  auto change = [welcome](Zustand& s) {
    s.ich = welcome.ich;
    s.raum = welcome.raum;
    s.titel = welcome.titel;
    s.gastgeber = welcome.gastgeber;
    s.leute = welcome.leute;
    s.im_warteraum = false;
  };
  return Outcome{std::move(welcome), change};
}

Outcome on_peer_join(const json& m) {
  const json* peer = member(m, "peer");
  Teilnehmer joined = read_participant(peer ? *peer : json());
  auto change = [joined](Zustand& s) {
    // Removing an entry with the same id first keeps ids unique after a repeated join; the
    // participant moves to the end of the list with the new values.
    std::erase_if(s.leute, [&](const Teilnehmer& p) { return p.id == joined.id; });
    s.leute.push_back(joined);
  };
  return Outcome{ev::Dazu{joined}, change};
}

Outcome on_mute(const json& m) {
  ev::Stumm mute{number(m, "peer"), text(m, "kind"), flag(m, "on")};
  auto change = [mute](Zustand& s) {
    // An id not in the list leaves the record unchanged, though the event is still sent. The inner
    // choice yields a reference to one of the two flags, which then takes the new value.
    if (Teilnehmer* p = first_with_id(s, mute.peer)) (mute.art == "audio" ? p->ton_aus : p->bild_aus) = mute.an;
  };
  return Outcome{mute, change};
}

// Fills either region event by position, so both must keep the order peer, x, y, w, h. An invalid
// region yields neither an event nor a change.
template <class Event>
Outcome on_region(const json& m) {
  Event region{number(m, "peer"), coordinate(m, "x"), coordinate(m, "y"), coordinate(m, "w"), coordinate(m, "h")};
  if (!region_is_valid(region.x, region.y, region.w, region.h)) return {};
  return Outcome{region, {}};
}

// Pure translation: the state is not touched here, only described in the returned change. The
// lambdas capture by value because they run after this function's locals are gone.
Outcome interpret(const std::string& type, const json& m) {
  if (type == "welcome") return on_welcome(m);
  if (type == "peer-join") return on_peer_join(m);
  if (type == "peer-leave") {
    std::uint64_t id = number(m, "id");
    return Outcome{ev::Weg{id}, [id](Zustand& s) { std::erase_if(s.leute, [&](const Teilnehmer& p) { return p.id == id; }); }};
  }
  if (type == "chat") return Outcome{ev::Chat{number(m, "from"), text(m, "text"), flag(m, "private")}, {}};
  if (type == "typing") return Outcome{ev::Tippt{number(m, "peer"), flag(m, "on")}, {}};
  if (type == "hand") {
    ev::Hand hand{number(m, "peer"), flag(m, "on")};
    return Outcome{hand, [hand](Zustand& s) {
                     if (Teilnehmer* p = first_with_id(s, hand.peer)) p->hand = hand.an;
                   }};
  }
  if (type == "mute") return on_mute(m);
  if (type == "force-mute") return Outcome{ev::ZwangStumm{text(m, "kind")}, {}};
  if (type == "host") {
    std::uint64_t host = number(m, "peer");
    return Outcome{ev::Gastgeber{host}, [host](Zustand& s) { s.gastgeber = host; }};
  }
  if (type == "speaker") return Outcome{ev::Sprecher{optional_number(m, "peer")}, {}};
  if (type == "remote") {
    ev::Fernsteuerung remote{number(m, "peer"), text(m, "tnid")};
    return Outcome{remote, [remote](Zustand& s) {
                     if (Teilnehmer* p = first_with_id(s, remote.peer)) p->tnid = remote.tnid;
                   }};
  }
  if (type == "control-requested") return Outcome{ev::SteuerungAngefragt{number(m, "peer"), text(m, "name")}, {}};
  if (type == "control-answered") {
    return Outcome{ev::SteuerungBeantwortet{number(m, "by"), flag(m, "grant"), text(m, "tnid")}, {}};
  }
  if (type == "control-revoked") return Outcome{ev::SteuerungZurueck{number(m, "peer")}, {}};
  if (type == "cursor") {
    ev::Zeiger cursor{number(m, "peer"), coordinate(m, "x"), coordinate(m, "y")};
    // Drops positions outside 0 to 1, including missing coordinates, which read as -1.
    if (!is_fraction(cursor.x) || !is_fraction(cursor.y)) return {};
    return Outcome{cursor, {}};
  }
  if (type == "region-req") return on_region<ev::Bereichswunsch>(m);
  if (type == "region-on") return on_region<ev::Bereich>(m);
  if (type == "waiting") {
    return Outcome{ev::Wartet{text(m, "titel"), text(m, "msg")}, [](Zustand& s) { s.im_warteraum = true; }};
  }
  if (type == "lobby-add") {
    Wartender waiting{number(m, "peer"), text(m, "name")};
    return Outcome{ev::WarteDazu{waiting.peer, waiting.name}, [waiting](Zustand& s) {
                     // The same replace-then-append as for joins, so a peer announced twice
                     // appears once in the waiting list.
                     std::erase_if(s.wartende, [&](const Wartender& w) { return w.peer == waiting.peer; });
                     s.wartende.push_back(waiting);
                   }};
  }
  if (type == "lobby-del") {
    std::uint64_t peer = number(m, "peer");
    return Outcome{ev::WarteWeg{peer}, [peer](Zustand& s) {
                     std::erase_if(s.wartende, [&](const Wartender& w) { return w.peer == peer; });
                   }};
  }
  if (type == "lobby-state") {
    bool on = flag(m, "on");
    return Outcome{ev::WarteZustand{on}, [on](Zustand& s) { s.warteraum_an = on; }};
  }
  // These three end the participation through the third field; the room record stays as it is.
  if (type == "denied") return Outcome{ev::Abgewiesen{text(m, "msg")}, {}, true};
  if (type == "kicked") return Outcome{ev::Rausgeworfen{text(m, "msg")}, {}, true};
  if (type == "ended") return Outcome{ev::Beendet{text(m, "msg")}, {}, true};
  if (type == "track") {
    return Outcome{ev::Spur{text(m, "mid"), number(m, "peer"), text(m, "kind"), flag(m, "screen")}, {}};
  }
  // The type text doubles as the event's art, so the receiver can tell the two apart.
  if (type == "offer" || type == "answer") return Outcome{ev::Sdp{type, text(m, "sdp")}, {}};
  if (type == "error") {
    ev::Fehler error{text(m, "code"), text(m, "msg")};
    return Outcome{error, [error](Zustand& s) { s.letzter_fehler = error.code + ": " + error.text; }};
  }
  // Unknown types are ignored without ending the session.
  return {};
}

}  // namespace

// Each field falls back to its own default, so a participant without a name still keeps its id.
Teilnehmer read_participant(const json& value) {
  if (!value.is_object()) return {};
  return Teilnehmer{number(value, "id"), text(value, "name"), flag(value, "audio_muted"), flag(value, "video_muted"),
                    flag(value, "hand"), text(value, "tnid")};
}

// False covers both handled and ignored messages; only true calls for closing the connection.
bool dispatch_signal_message(const json& message, MeetEventQueue& events, Guarded<Zustand>& state) {
  if (!message.is_object()) return false;
  const json* type = member(message, "t");
  if (!type || !type->is_string()) return false;
  Outcome outcome = interpret(type->get<std::string>(), message);
  // Calling an empty std::function throws, hence the test. The lock covers just this change.
  if (outcome.change) state.with([&](Zustand& s) { outcome.change(s); });
  // Sent after the lock is released: the window always finds the state already changed.
  if (outcome.event) events.send(std::move(*outcome.event));
  // Independent of whether the event was accepted: a closed queue drops it, yet the end of the
  // session is still reported.
  return outcome.over;
}

// Taken by value, so adding "v" leaves the caller's message untouched.
std::string encode_signal_message(json value) {
  if (value.is_object()) value["v"] = 1;
  // nlohmann's default object is a std::map: dump() writes the keys in ascending byte order.
  return value.dump();
}

// Scans the raw text once to count open brackets, then parses. With a bound of 2, "[[1]]" reaches
// depth 2 and is parsed, while "[[[1]]]" is refused at the third bracket.
std::optional<json> parse_bounded_json(std::string_view text, int largest_depth) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash shields exactly the next character, so an escaped quote does not end the
      // string. Brackets inside strings are skipped, as they add no nesting.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > largest_depth) return std::nullopt;
    } else if (c == ']' || c == '}') {
      // Surplus closing brackets may push the count below zero; such text is not JSON, and the
      // parser rejects it at the first of them.
      --depth;
    }
  }
  // The false turns exceptions off: a syntax error comes back as a discarded value instead.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace wl
