/*
 * Feeds JSON messages to the signal dispatcher and checks its three results: the event put into
 * the queue, the change to the room state, and the return value, which is true for messages that
 * end the session. Events and state are checked separately because a message may produce an event
 * without changing the state. Further tests cover the way out and the edges: encoding messages,
 * the depth limit for incoming JSON and the debug text of events.
 */
#include "meetsig/signal_dispatch.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::json;
using namespace wl;
namespace ev = wl::meet_event;

// A queue and a state of its own for each test. event() removes the oldest event, so successive
// calls go through them in order, while now() returns a copy that later messages do not alter.
struct Room {
  MeetEventQueue events;
  Guarded<Zustand> state;

  bool feed(const std::string& text) { return dispatch_signal_message(json::parse(text), events, state); }
  std::optional<MeetEvent> event() { return events.try_receive(); }
  Zustand now() const { return state.get(); }
};

// Someone with only an id and a name; the flags are off and the tnid is empty.
Teilnehmer person(std::uint64_t id, std::string name) { return Teilnehmer{id, std::move(name), false, false, false, ""}; }

struct Case {
  const char* message;
  std::optional<MeetEvent> event;  // none: the message is dropped
};

TEST(SignalDispatch, EventsOfTheMessageTable) {
  // Shows how odd fields are treated. An id that is missing, negative or written as 3.0 becomes 0,
  // or no speaker at all. peer-leave reads "id", so its "peer" is ignored. Cursor values must be
  // present and at most 1, without tolerance. A region needs a width and height above zero and may
  // reach slightly past the edge: 0.5 + 0.501 passes, 0.5 + 0.502 is dropped.
  const Case cases[] = {
      {R"({"t":"chat","from":4,"text":"hi","private":true})", ev::Chat{4, "hi", true}},
      {R"({"t":"typing","peer":2,"on":true})", ev::Tippt{2, true}},
      {R"({"t":"force-mute","kind":"video"})", ev::ZwangStumm{"video"}},
      {R"({"t":"speaker","peer":7})", ev::Sprecher{7}},
      {R"({"t":"speaker","peer":null})", ev::Sprecher{}},
      {R"({"t":"speaker"})", ev::Sprecher{}},
      {R"({"t":"speaker","peer":-1})", ev::Sprecher{}},
      {R"({"t":"control-requested","peer":3,"name":"Bo"})", ev::SteuerungAngefragt{3, "Bo"}},
      {R"({"t":"control-answered","by":3,"peer":9,"grant":true,"tnid":"1"})", ev::SteuerungBeantwortet{3, true, "1"}},
      {R"({"t":"control-revoked","peer":3})", ev::SteuerungZurueck{3}},
      {R"({"t":"cursor","peer":1,"x":1,"y":0})", ev::Zeiger{1, 1.0f, 0.0f}},
      {R"({"t":"cursor","peer":1,"x":1.0001,"y":0})", std::nullopt},
      {R"({"t":"cursor","peer":1,"y":0.5})", std::nullopt},
      {R"({"t":"region-req","peer":1,"x":0.5,"y":0,"w":0.501,"h":1})", ev::Bereichswunsch{1, 0.5f, 0.0f, 0.501f, 1.0f}},
      {R"({"t":"region-on","peer":1,"x":0.5,"y":0,"w":0.502,"h":1})", std::nullopt},
      {R"({"t":"region-on","peer":1,"x":0,"y":0,"w":0,"h":1})", std::nullopt},
      {R"({"t":"region-on","peer":1,"x":0,"y":0,"w":1,"h":0})", std::nullopt},
      {R"({"t":"region-on","peer":2,"x":0,"y":0,"w":1,"h":1})", ev::Bereich{2, 0, 0, 1, 1}},
      {R"({"t":"track","mid":"1","peer":2,"kind":"video","screen":true})", ev::Spur{"1", 2, "video", true}},
      {R"({"t":"offer","sdp":"v=0"})", ev::Sdp{"offer", "v=0"}},
      {R"({"t":"answer","sdp":"v=1"})", ev::Sdp{"answer", "v=1"}},
      {R"({"t":"host","peer":3.0})", ev::Gastgeber{0}},
      {R"({"t":"peer-leave","peer":5})", ev::Weg{0}},
      {R"({"t":"peer-leave","id":-3})", ev::Weg{0}},
      {R"({"t":"unknown","peer":5})", std::nullopt},
      {R"({"t":5})", std::nullopt},
      {R"([{"t":"chat"}])", std::nullopt},
      {R"("chat")", std::nullopt},
  };
  // A new room for each message keeps the cases apart. The state must stay as it was: the host
  // case sets 0, the value it already had, and nobody is there to leave.
  for (const auto& c : cases) {
    Room room;
    EXPECT_FALSE(room.feed(c.message)) << c.message;
    auto got = room.event();
    EXPECT_EQ(got, c.event) << c.message << " gave " << (got ? debug_text(*got) : "nothing");
    EXPECT_EQ(room.now(), Zustand{}) << c.message;
  }
}

// These three are the messages after which feed() returns true. A missing "msg" gives an empty
// text.
TEST(SignalDispatch, EndingMessagesReturnTrue) {
  const std::pair<const char*, MeetEvent> cases[] = {
      {R"({"t":"denied","msg":"nein"})", ev::Abgewiesen{"nein"}},
      {R"({"t":"kicked","msg":"raus"})", ev::Rausgeworfen{"raus"}},
      {R"({"t":"ended"})", ev::Beendet{""}},
  };
  for (const auto& [message, event] : cases) {
    Room room;
    EXPECT_TRUE(room.feed(message));
    EXPECT_EQ(room.event(), event);
  }
}

TEST(SignalDispatch, WelcomeFillsTheRoomAndKeepsTheWaitingRoom) {
  Room room;
  // The waiting list and its switch are filled before the welcome, to show that the welcome leaves
  // them alone.
  room.feed(R"({"t":"lobby-add","peer":9,"name":"Gast"})");
  room.feed(R"({"t":"lobby-state","on":true})");
  room.feed(R"({"t":"waiting","titel":"T","msg":"bitte warten"})");
  room.feed(R"({"t":"error","msg":"kaputt"})");
  EXPECT_TRUE(room.now().im_warteraum);
  // The list contains flaws on purpose: video_muted is a number instead of a boolean and reads as
  // false, and the entry 7 is no object and becomes a participant with default values.
  room.feed(R"({"t":"welcome","you":2,"room":"r","titel":"T","host":1,"server_version":"s",
                "peers":[{"id":1,"name":"A","audio_muted":true,"video_muted":1,"hand":true,"tnid":"55"}, 7]})");
  Zustand s = room.now();
  EXPECT_EQ(s.ich, 2u);
  EXPECT_EQ(s.gastgeber, 1u);
  ASSERT_EQ(s.leute.size(), 2u);
  EXPECT_EQ(s.leute[0], (Teilnehmer{1, "A", true, false, true, "55"}));
  EXPECT_EQ(s.leute[1], Teilnehmer{});
  EXPECT_FALSE(s.im_warteraum);
  EXPECT_EQ(s.wartende, (std::vector<Wartender>{{9, "Gast"}}));
  EXPECT_TRUE(s.warteraum_an);
  // The text is made of code, colon and message; this error came without a code.
  EXPECT_EQ(s.letzter_fehler, ": kaputt");

  // A second welcome without "peers" empties the list of participants instead of keeping the old
  // one, yet the waiting room survives again.
  room.feed(R"({"t":"welcome","you":2})");
  EXPECT_TRUE(room.now().leute.empty());
  EXPECT_EQ(room.now().wartende.size(), 1u);
  EXPECT_TRUE(room.now().warteraum_an);
}

TEST(SignalDispatch, PeerJoinReplacesAndMovesToTheEnd) {
  Room room;
  room.feed(R"({"t":"welcome","peers":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})");
  // The known id 1 is taken out and appended anew, so the order becomes 2, 1.
  room.feed(R"({"t":"peer-join","peer":{"id":1,"name":"A2","hand":true}})");
  EXPECT_EQ(room.now().leute,
            (std::vector<Teilnehmer>{person(2, "B"), Teilnehmer{1, "A2", false, false, true, ""}}));
  // Without a "peer" object a default participant with id 0 is appended. When 2 leaves afterwards,
  // ids 1 and 0 remain.
  room.feed(R"({"t":"peer-join"})");
  EXPECT_EQ(room.now().leute.back(), Teilnehmer{});
  room.feed(R"({"t":"peer-leave","id":2})");
  EXPECT_EQ(room.now().leute.size(), 2u);
  EXPECT_EQ(room.now().leute.front().id, 1u);
}

TEST(SignalDispatch, MuteKindsHandAndRemoteOnTheFirstMatch) {
  Room room;
  // Two participants share id 1, so that it shows whether a change reaches just the first of them.
  room.feed(R"({"t":"welcome","peers":[{"id":1},{"id":1}]})");
  // Empties the queue, so that the next event read comes from the mute message.
  while (room.event()) {}
  // Whatever the kind, even an empty one, anything but "audio" switches the picture flag and
  // leaves the sound flag alone.
  for (const char* kind : {"video", "screen", ""}) {
    Room other;
    other.feed(R"({"t":"welcome","peers":[{"id":1}]})");
    other.feed(json{{"t", "mute"}, {"peer", 1}, {"kind", kind}, {"on", true}}.dump());
    EXPECT_TRUE(other.now().leute[0].bild_aus) << kind;
    EXPECT_FALSE(other.now().leute[0].ton_aus) << kind;
  }
  room.feed(R"({"t":"mute","peer":1,"kind":"audio","on":true})");
  EXPECT_EQ(room.event(), MeetEvent(ev::Stumm{1, "audio", true}));
  room.feed(R"({"t":"hand","peer":1,"on":true})");
  room.feed(R"({"t":"remote","peer":1,"tnid":"123"})");
  Zustand s = room.now();
  EXPECT_TRUE(s.leute[0].ton_aus && s.leute[0].hand);
  EXPECT_EQ(s.leute[0].tnid, "123");
  EXPECT_EQ(s.leute[1], Teilnehmer{1});

  Zustand before = room.now();
  // The hand and remote events from above are still queued and would be mistaken for those of peer
  // 8.
  while (room.event()) {}
  // Nobody has id 8, so the state must not change, but the events are still delivered, in the
  // order of the messages.
  room.feed(R"({"t":"hand","peer":8,"on":true})");
  room.feed(R"({"t":"remote","peer":8,"tnid":"9"})");
  room.feed(R"({"t":"mute","peer":8,"kind":"audio","on":true})");
  EXPECT_EQ(room.now(), before);
  EXPECT_EQ(room.event(), MeetEvent(ev::Hand{8, true}));
  EXPECT_EQ(room.event(), MeetEvent(ev::Fernsteuerung{8, "9"}));
  EXPECT_EQ(room.event(), MeetEvent(ev::Stumm{8, "audio", true}));
}

TEST(SignalDispatch, WaitingRoomListAndHost) {
  Room room;
  room.feed(R"({"t":"lobby-add","peer":3,"name":"A"})");
  room.feed(R"({"t":"lobby-add","peer":4,"name":"B"})");
  // Peer 3 is already waiting: the old entry goes and the new one joins at the end, behind peer 4.
  room.feed(R"({"t":"lobby-add","peer":3,"name":"A2"})");
  EXPECT_EQ(room.now().wartende, (std::vector<Wartender>{{4, "B"}, {3, "A2"}}));
  room.feed(R"({"t":"lobby-del","peer":4})");
  EXPECT_EQ(room.now().wartende, (std::vector<Wartender>{{3, "A2"}}));
  room.feed(R"({"t":"host","peer":3})");
  EXPECT_EQ(room.now().gastgeber, 3u);
  room.feed(R"({"t":"error","code":"x","msg":"y"})");
  EXPECT_EQ(room.now().letzter_fehler, "x: y");
}

TEST(SignalDispatch, ClosedReceiverDropsTheEventButKeepsTheChange) {
  Room room;
  // With the receiver closed the event has nowhere to go, but the state must be updated all the
  // same.
  room.events.close_receiver();
  room.feed(R"({"t":"host","peer":3})");
  EXPECT_EQ(room.now().gastgeber, 3u);
  EXPECT_FALSE(room.event());
}

TEST(SignalEncode, VersionOneCompactSorted) {
  // A "v" supplied by the caller is overwritten with 1. Keys come out sorted, and a nested object
  // is given no "v" of its own. An array cannot hold one and is written unchanged.
  EXPECT_EQ(encode_signal_message(json{{"t", "x"}, {"v", 5}}), R"({"t":"x","v":1})");
  EXPECT_EQ(encode_signal_message(json{{"t", "chat"}}), R"({"t":"chat","v":1})");
  EXPECT_EQ(encode_signal_message(json{{"b", 1}, {"a", json{{"z", 1}, {"y", nullptr}}}}),
            R"({"a":{"y":null,"z":1},"b":1,"v":1})");
  EXPECT_EQ(encode_signal_message(json::array({1, 2})), "[1,2]");
}

TEST(SignalJson, DepthIsBounded) {
  // A hundred nested arrays are refused and ten are accepted. Brackets inside a string are text
  // and do not count towards the depth, as the third input shows.
  std::string deep(100, '[');
  deep += std::string(100, ']');
  EXPECT_FALSE(parse_bounded_json(deep));
  std::string shallow = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse_bounded_json(shallow));
  EXPECT_TRUE(parse_bounded_json(R"({"t":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})"));
  EXPECT_FALSE(parse_bounded_json("{nicht json"));
}

TEST(SignalDebugText, FieldByField) {
  // Events with one field are written with round brackets, those with several by field name. An
  // absent speaker reads None, quotes inside a text are escaped, and a whole number held as a
  // float keeps its ".0".
  EXPECT_EQ(debug_text(MeetEvent(ev::Weg{3})), "Weg(3)");
  EXPECT_EQ(debug_text(MeetEvent(ev::Sprecher{})), "Sprecher(None)");
  EXPECT_EQ(debug_text(MeetEvent(ev::Chat{1, "a\"b", false})), R"(Chat { von: 1, text: "a\"b", privat: false })");
  EXPECT_EQ(debug_text(MeetEvent(ev::Zeiger{1, 0.5f, 1.0f})), "Zeiger { peer: 1, x: 0.5, y: 1.0 }");
  EXPECT_EQ(debug_text(Teilnehmer{1, "A"}), R"(Teilnehmer { id: 1, name: "A", ton_aus: false, bild_aus: false, hand: false, tnid: "" })");
}

}  // namespace
