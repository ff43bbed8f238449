/*
 * Renders participants, the room record and events as one-line debug text. The public debug_text
 * functions chain name/value pairs through Fields, which picks a show overload by the value's
 * type; events first pass through a visitor that chooses the layout for their alternative. Lists
 * and nested participants recurse through show back into debug_text. Everything works on the
 * values handed in, with no shared state.
 */
#include "meetsig/meet_types.h"

#include <cmath>
#include <cstdio>

namespace wl {
namespace {

namespace ev = meet_event;

// Dumping through JSON adds the surrounding quotes and escapes quotes, backslashes and control
// characters, so a text with line breaks still prints on one line.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }
std::string show(const std::string& text) { return quoted(text); }
std::string show(bool value) { return value ? "true" : "false"; }
std::string show(std::uint64_t value) { return std::to_string(value); }
// Whole numbers below ten million in magnitude keep a visible ".0", so 3 prints as "3.0" and stays
// distinguishable from an integer. The rest goes through %g: 0.25 prints as "0.25" and 1e7 as
// "1e+07". The finite check comes first because casting infinity or NaN to long long is undefined.
std::string show(float value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e7f) {
    return std::to_string(static_cast<long long>(value)) + ".0";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
  return buffer;
}
// The optional wrapper stays visible, so Some(0) and None cannot be mixed up.
std::string show(const std::optional<std::uint64_t>& value) { return value ? "Some(" + show(*value) + ")" : "None"; }
std::string show(const Teilnehmer& participant) { return debug_text(participant); }
std::string show(const Wartender& waiting) { return "(" + show(waiting.peer) + ", " + show(waiting.name) + ")"; }
template <class T>
std::string show(const std::vector<T>& list) {
  // The separator goes before each element but the first; an empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + show(list[i]);
  return out + "]";
}

// "Name { a: 1, b: \"x\" }" from name/value pairs.
class Fields {
 public:
  // Starts with the bare name; the opening brace waits for the first add, so a record without
  // fields prints as its name alone.
  explicit Fields(std::string name) : out_(std::move(name)) {}
  template <class T>
  Fields& add(const char* field, const T& value) {
    // The first field opens the brace and later ones get a comma, with first_ remembering which
    // case applies. Values need to be std::string rather than string literals: a literal would
    // convert to bool ahead of std::string and print as true.
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_ += std::string(field) + ": " + show(value);
    return *this;
  }
  // Closes the brace only if add has opened one. Call it last, since fields added afterwards would
  // land behind the closing brace.
  std::string done() { return first_ ? out_ : out_ + " }"; }

 private:
  std::string out_;
  bool first_ = true;
};

// The form for events that carry one unnamed value, for example Weg(7).
template <class T>
std::string single(const char* name, const T& value) { return std::string(name) + "(" + show(value) + ")"; }

// One overload per MeetEvent alternative. std::visit needs a match for each of them, so a new
// alternative without an overload here stops the build instead of printing nothing.
struct EventText {
  std::string operator()(const ev::Willkommen& e) const {
    return Fields("Willkommen").add("ich", e.ich).add("raum", e.raum).add("titel", e.titel).add("gastgeber", e.gastgeber)
        .add("leute", e.leute).add("server", e.server).done();
  }
  std::string operator()(const ev::Dazu& e) const { return single("Dazu", e.value); }
  std::string operator()(const ev::Weg& e) const { return single("Weg", e.value); }
  std::string operator()(const ev::Chat& e) const {
    return Fields("Chat").add("von", e.von).add("text", e.text).add("privat", e.privat).done();
  }
  std::string operator()(const ev::Tippt& e) const { return Fields("Tippt").add("peer", e.peer).add("an", e.an).done(); }
  std::string operator()(const ev::Hand& e) const { return Fields("Hand").add("peer", e.peer).add("an", e.an).done(); }
  std::string operator()(const ev::Stumm& e) const {
    return Fields("Stumm").add("peer", e.peer).add("art", e.art).add("an", e.an).done();
  }
  std::string operator()(const ev::ZwangStumm& e) const { return Fields("ZwangStumm").add("art", e.art).done(); }
  std::string operator()(const ev::Gastgeber& e) const { return single("Gastgeber", e.value); }
  std::string operator()(const ev::Sprecher& e) const { return single("Sprecher", e.value); }
  std::string operator()(const ev::Fernsteuerung& e) const {
    return Fields("Fernsteuerung").add("peer", e.peer).add("tnid", e.tnid).done();
  }
  std::string operator()(const ev::SteuerungAngefragt& e) const {
    return Fields("SteuerungAngefragt").add("peer", e.peer).add("name", e.name).done();
  }
  std::string operator()(const ev::SteuerungBeantwortet& e) const {
    return Fields("SteuerungBeantwortet").add("von", e.von).add("gewaehrt", e.gewaehrt).add("tnid", e.tnid).done();
  }
  std::string operator()(const ev::SteuerungZurueck& e) const { return Fields("SteuerungZurueck").add("peer", e.peer).done(); }
  std::string operator()(const ev::Zeiger& e) const {
    return Fields("Zeiger").add("peer", e.peer).add("x", e.x).add("y", e.y).done();
  }
  std::string operator()(const ev::Bereichswunsch& e) const {
    return Fields("Bereichswunsch").add("peer", e.peer).add("x", e.x).add("y", e.y).add("w", e.w).add("h", e.h).done();
  }
  std::string operator()(const ev::Bereich& e) const {
    return Fields("Bereich").add("peer", e.peer).add("x", e.x).add("y", e.y).add("w", e.w).add("h", e.h).done();
  }
  std::string operator()(const ev::Wartet& e) const { return Fields("Wartet").add("titel", e.titel).add("text", e.text).done(); }
  std::string operator()(const ev::WarteDazu& e) const {
    return Fields("WarteDazu").add("peer", e.peer).add("name", e.name).done();
  }
  std::string operator()(const ev::WarteWeg& e) const { return Fields("WarteWeg").add("peer", e.peer).done(); }
  std::string operator()(const ev::WarteZustand& e) const { return Fields("WarteZustand").add("an", e.an).done(); }
  std::string operator()(const ev::Abgewiesen& e) const { return single("Abgewiesen", e.value); }
  std::string operator()(const ev::Rausgeworfen& e) const { return single("Rausgeworfen", e.value); }
  std::string operator()(const ev::Beendet& e) const { return single("Beendet", e.value); }
  std::string operator()(const ev::Spur& e) const {
    return Fields("Spur").add("mid", e.mid).add("peer", e.peer).add("art", e.art).add("bildschirm", e.bildschirm).done();
  }
  std::string operator()(const ev::Sdp& e) const { return Fields("Sdp").add("art", e.art).add("sdp", e.sdp).done(); }
  std::string operator()(const ev::Fehler& e) const { return Fields("Fehler").add("code", e.code).add("text", e.text).done(); }
  std::string operator()(const ev::Getrennt& e) const { return single("Getrennt", e.value); }
};

}  // namespace

// Also reached from show for participants inside lists and events, so a change to this layout
// shows up in the room record and in the Willkommen and Dazu texts too.
std::string debug_text(const Teilnehmer& p) {
  return Fields("Teilnehmer").add("id", p.id).add("name", p.name).add("ton_aus", p.ton_aus).add("bild_aus", p.bild_aus)
      .add("hand", p.hand).add("tnid", p.tnid).done();
}

// Reads the record without locking; for a record shared between threads, pass a copy or call this
// while holding the lock.
std::string debug_text(const Zustand& s) {
  return Fields("Zustand").add("ich", s.ich).add("raum", s.raum).add("titel", s.titel).add("gastgeber", s.gastgeber)
      .add("leute", s.leute).add("wartende", s.wartende).add("warteraum_an", s.warteraum_an)
      .add("im_warteraum", s.im_warteraum).add("verbunden", s.verbunden).add("letzter_fehler", s.letzter_fehler).done();
}

// Dispatches on the alternative the variant currently holds.
std::string debug_text(const MeetEvent& event) { return std::visit(EventText{}, event); }

}  // namespace wl
