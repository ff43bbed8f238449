/*
 * Defines the values that travel between signalling and the meeting window in both directions.
 * Incoming messages update a Zustand under its lock and then put a MeetEvent on a MeetEventQueue,
 * so a receiver that handles an event finds the record already up to date. MeetCommand values go
 * the other way and are turned into JSON before sending. Events and records compare member by
 * member through defaulted operators, which the variant's own comparison relies on.
 */
#pragma once
// What signalling hands the meeting window: the room record (`Zustand` with its `Teilnehmer`), the
// events (`MeetEvent`, variant order fixed: the window switches on the index) and the commands the
// window sends (`MeetCommand`).
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/guarded.h"

namespace wl {

// One person in the room, keyed by id: joins replace an entry with the same id, and mute, hand and
// remote messages look it up by id.
struct Teilnehmer {
  std::uint64_t id = 0;
  std::string name;
  bool ton_aus = false;
  bool bild_aus = false;
  bool hand = false;
  // Filled from the participant object at first and overwritten by later "remote" messages.
  std::string tnid;
  bool operator==(const Teilnehmer&) const = default;
};

// One entry of the waiting list, keyed by peer; a repeated announcement for the same peer replaces
// the older entry.
struct Wartender {
  std::uint64_t peer = 0;
  std::string name;
  bool operator==(const Wartender&) const = default;
};

// The room as signalling last reported it. A "welcome" replaces the identity, room, title, host
// and participant fields and leaves the waiting list alone.
struct Zustand {
  std::uint64_t ich = 0;
  std::string raum;
  std::string titel;
  std::uint64_t gastgeber = 0;
  std::vector<Teilnehmer> leute;
  std::vector<Wartender> wartende;
  bool warteraum_an = false;
  // Set by a "waiting" message and cleared by the next "welcome".
  bool im_warteraum = false;
  // True from the moment the connection is open, which is before the server has answered the join;
  // false again when the session ends.
  bool verbunden = false;
  // Holds either a server error as "code: text" or the reason the connection failed. An orderly
  // end leaves the previous text in place.
  std::string letzter_fehler;
  bool operator==(const Zustand&) const = default;
};

// Shared between the signalling thread and the meeting window; each copies or changes it under the lock.
using SharedZustand = std::shared_ptr<Guarded<Zustand>>;

namespace meet_event {
// The event form of a "welcome" message. The same values are copied into the Zustand, apart from
// the server version, which travels only here.
struct Willkommen {
  std::uint64_t ich = 0;
  std::string raum;
  std::string titel;
  std::uint64_t gastgeber = 0;
  std::vector<Teilnehmer> leute;
  std::string server;
  bool operator==(const Willkommen&) const = default;
};
struct Dazu { Teilnehmer value; bool operator==(const Dazu&) const = default; };
struct Weg { std::uint64_t value = 0; bool operator==(const Weg&) const = default; };
struct Chat {
  std::uint64_t von = 0;
  std::string text;
  bool privat = false;
  bool operator==(const Chat&) const = default;
};
struct Tippt { std::uint64_t peer = 0; bool an = false; bool operator==(const Tippt&) const = default; };
struct Hand { std::uint64_t peer = 0; bool an = false; bool operator==(const Hand&) const = default; };
// For the room record, art "audio" switches the participant's ton_aus and any other text switches
// bild_aus.
struct Stumm {
  std::uint64_t peer = 0;
  std::string art;
  bool an = false;
  bool operator==(const Stumm&) const = default;
};
struct ZwangStumm { std::string art; bool operator==(const ZwangStumm&) const = default; };
struct Gastgeber { std::uint64_t value = 0; bool operator==(const Gastgeber&) const = default; };
// Empty when the message names no peer or gives something other than a non-negative integer, which
// keeps "nobody" apart from id 0.
struct Sprecher { std::optional<std::uint64_t> value; bool operator==(const Sprecher&) const = default; };
struct Fernsteuerung { std::uint64_t peer = 0; std::string tnid; bool operator==(const Fernsteuerung&) const = default; };
struct SteuerungAngefragt {
  std::uint64_t peer = 0;
  std::string name;
  bool operator==(const SteuerungAngefragt&) const = default;
};
struct SteuerungBeantwortet {
  std::uint64_t von = 0;
  bool gewaehrt = false;
  std::string tnid;
  bool operator==(const SteuerungBeantwortet&) const = default;
};
struct SteuerungZurueck { std::uint64_t peer = 0; bool operator==(const SteuerungZurueck&) const = default; };
// Signalling passes on only positions with x and y both within 0 to 1; others are dropped before
// they become an event.
struct Zeiger { std::uint64_t peer = 0; float x = 0; float y = 0; bool operator==(const Zeiger&) const = default; };
// Shares its field order with Bereich: peer, x, y, w, h. One template brace-initialises both types
// by position, so reordering the members of either would swap values without a compile error.
struct Bereichswunsch {
  std::uint64_t peer = 0;
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bereichswunsch&) const = default;
};
struct Bereich {
  std::uint64_t peer = 0;
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Bereich&) const = default;
};
struct Wartet { std::string titel; std::string text; bool operator==(const Wartet&) const = default; };
struct WarteDazu { std::uint64_t peer = 0; std::string name; bool operator==(const WarteDazu&) const = default; };
struct WarteWeg { std::uint64_t peer = 0; bool operator==(const WarteWeg&) const = default; };
struct WarteZustand { bool an = false; bool operator==(const WarteZustand&) const = default; };
struct Abgewiesen { std::string value; bool operator==(const Abgewiesen&) const = default; };
struct Rausgeworfen { std::string value; bool operator==(const Rausgeworfen&) const = default; };
struct Beendet { std::string value; bool operator==(const Beendet&) const = default; };
struct Spur {
  std::string mid;
  std::uint64_t peer = 0;
  std::string art;
  bool bildschirm = false;
  bool operator==(const Spur&) const = default;
};
// Here art is the message type itself, "offer" or "answer".
struct Sdp { std::string art; std::string sdp; bool operator==(const Sdp&) const = default; };
struct Fehler { std::string code; std::string text; bool operator==(const Fehler&) const = default; };
// The last event of a session. An empty text means an orderly end, otherwise it is the failure's
// cause.
struct Getrennt { std::string value; bool operator==(const Getrennt&) const = default; };
}  // namespace meet_event

using MeetEvent = std::variant<
    meet_event::Willkommen, meet_event::Dazu, meet_event::Weg, meet_event::Chat, meet_event::Tippt, meet_event::Hand,
    meet_event::Stumm, meet_event::ZwangStumm, meet_event::Gastgeber, meet_event::Sprecher, meet_event::Fernsteuerung,
    meet_event::SteuerungAngefragt, meet_event::SteuerungBeantwortet, meet_event::SteuerungZurueck, meet_event::Zeiger,
    meet_event::Bereichswunsch, meet_event::Bereich, meet_event::Wartet, meet_event::WarteDazu, meet_event::WarteWeg,
    meet_event::WarteZustand, meet_event::Abgewiesen, meet_event::Rausgeworfen, meet_event::Beendet, meet_event::Spur,
    meet_event::Sdp, meet_event::Fehler, meet_event::Getrennt>;

// The meeting's event queue: many senders (signalling, session start), one receiver (the window),
// which drains it without blocking. Once the receiver has closed it, sends are dropped.
class MeetEventQueue {
 public:
  // False when the receiver has gone (the event is dropped).
  bool send(MeetEvent event) {
    // The closed flag is tested under the same lock as the push, so an event can't slip into the
    // queue after close_receiver has emptied it.
    std::lock_guard guard(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(event));
    return true;
  }
  // Hands out the oldest event first; an empty queue gives none at once, whether or not it has
  // been closed.
  std::optional<MeetEvent> try_receive() {
    std::lock_guard guard(mutex_);
    if (items_.empty()) return std::nullopt;
    MeetEvent event = std::move(items_.front());
    items_.pop_front();
    return event;
  }
  // Drops what is still queued as well, and nothing reopens the queue afterwards.
  void close_receiver() {
    std::lock_guard guard(mutex_);
    closed_ = true;
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::deque<MeetEvent> items_;
  bool closed_ = false;
};
using MeetEvents = std::shared_ptr<MeetEventQueue>;

namespace meet_command {
struct Chat { std::string text; };
struct Typing { bool on = false; };
struct Hand { bool on = false; };
struct Mute { std::string kind; bool on = false; };
// A command without a peer is sent with "peer": null rather than without the key; HostAction works
// the same way.
struct Lobby { std::string action; std::optional<std::uint64_t> peer; };
struct HostAction { std::string action; std::optional<std::uint64_t> peer; };
struct Screen { bool on = false; };
// Only the digits of the number are sent, and an empty text when on is false.
struct Remote { bool on = false; std::string program_number; };
// Goes out as given, except that the encoder sets "v" on an object.
struct Raw { nlohmann::json message; };
// Ends the session: the leave message is sent, the connection is closed, and commands queued
// behind it are not sent.
struct Leave {};
}  // namespace meet_command

using MeetCommand = std::variant<meet_command::Chat, meet_command::Typing, meet_command::Hand, meet_command::Mute,
                                 meet_command::Lobby, meet_command::HostAction, meet_command::Screen,
                                 meet_command::Remote, meet_command::Raw, meet_command::Leave>;

// The field-by-field debug forms the command-line meeting self-tests print.
std::string debug_text(const Teilnehmer& participant);
// Takes no lock, so the caller has to hold it or pass a copy.
std::string debug_text(const Zustand& state);
std::string debug_text(const MeetEvent& event);

}  // namespace wl
