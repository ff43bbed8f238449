/*
 * Drives a meeting controller through its test double and pins what one step makes of its inputs.
 * Tests queue meeting events, or put media events, answers and counters into the cells under
 * c.media, then call c.step(); nothing is expected to happen before that call. Results are read
 * back as sent commands, notices, the status text and the controller's public fields. A second
 * group covers the region of a shared screen, from the pure target calculation to the crop held in
 * the share's cell. Time moves by the double's clock, so expiry and rates need no waiting.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "meetcontroller/controller_double.h"
#include "meetrtc/controller_step.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using Step = ControllerDouble;
namespace e = meet_event;

// Events that carry this id count as the user's own: a Fernsteuerung from it raises no notice, and
// a region wish from it is ignored.
constexpr std::uint64_t kOwnPeer = 3;

// Sets ich even when the list is empty of that id, so a test decides alone which names the room
// can resolve.
Zustand room_with(std::vector<Teilnehmer> people) {
  Zustand room;
  room.ich = kOwnPeer;
  room.leute = std::move(people);
  return room;
}

// Empties the queue while reading, so a second call on the same controller returns nothing.
// Messages that are neither answer nor offer are dropped without a trace.
std::vector<std::string> sdp_texts(const MeetController& c) {
  std::vector<std::string> texts;
  while (auto message = c.media.sdp_messages->try_receive()) {
    if (auto* answer = std::get_if<sdp_message::Antwort>(&*message)) texts.push_back("Antwort " + answer->sdp);
    if (auto* offer = std::get_if<sdp_message::Angebot>(&*message)) texts.push_back("Angebot " + offer->sdp);
  }
  return texts;
}

TEST_F(Step, EventsBecomeCommandsNoticesAndState) {
  // Commands and notices are compared as whole lists, so an extra, missing or reordered entry
  // fails the row.
  struct Case {
    const char* name;
    std::vector<MeetEvent> events;
    Texts commands;
    Texts notices;
    std::string status;
    // Null where the three compared outputs already say everything.
    std::function<void(MeetController&)> check;
  };
  // The first row pins that a repeated Willkommen sends no second offer; offer_sent records that
  // the first one went out.
  const Case cases[] = {
      {"zwei Willkommen", {e::Willkommen{}, e::Willkommen{}}, {R"(Raw {"sdp":"v=0 angebot","t":"offer"})"}, {}, "",
       [](MeetController& m) { EXPECT_TRUE(m.offer_sent); }},
      {"Antwort", {e::Sdp{"answer", "v=0 antwort"}},
       {R"(Raw {"mid":"0","screen":false,"t":"publish"})", R"(Raw {"mid":"1","screen":false,"t":"publish"})",
        R"(Raw {"mid":"2","screen":true,"t":"publish"})", "Mute video 1"},
       {}, "",
       [](MeetController& m) {
         // An answer completes the own offer, so the tracks are announced and the video counts as
         // published. The offer row below announces nothing and leaves this false.
         EXPECT_TRUE(m.own_video.published);
         EXPECT_EQ(sdp_texts(m), Texts{"Antwort v=0 antwort"});
       }},
      {"Angebot", {e::Sdp{"offer", "v=0 fremd"}}, {}, {}, "",
       [](MeetController& m) {
         EXPECT_FALSE(m.own_video.published);
         EXPECT_EQ(sdp_texts(m), Texts{"Angebot v=0 fremd"});
       }},
      {"Dazu", {e::Dazu{{8, "Anna"}}}, {}, {"Anna ist dazugekommen"}, "", nullptr},
      {"Chat", {e::Chat{8, "hallo", true}}, {}, {}, "",
       [](MeetController& m) { EXPECT_EQ(m.messages.back(), (MeetMessage{8, "hallo"})); }},
      {"Tippt an und aus", {e::Tippt{8, true}, e::Tippt{9, true}, e::Tippt{8, false}}, {}, {}, "",
       [](MeetController& m) { EXPECT_EQ(m.typing, (std::set<std::uint64_t>{9})); }},
      {"Zwangsstumm", {e::ZwangStumm{"video"}, e::ZwangStumm{"audio"}}, {}, {"Der Gastgeber hat dich stummgeschaltet"},
       "",
       [](MeetController& m) { EXPECT_TRUE(m.mic_muted && m.media.mic_muted->load()); }},
      {"Sprecher", {e::Sprecher{8}}, {}, {}, "", [](MeetController& m) { EXPECT_EQ(m.speaker, 8u); }},
      {"Fernsteuerung", {e::Fernsteuerung{8, "123"}, e::Fernsteuerung{kOwnPeer, "5"}, e::Fernsteuerung{8, ""}}, {},
       {"Bert erlaubt Fernsteuerung (123)"}, "", nullptr},
      {"Anfrage zweimal", {e::SteuerungAngefragt{8, "Bert"}, e::SteuerungAngefragt{8, "Bert"}}, {},
       {"Bert bittet um die Steuerung", "Bert bittet um die Steuerung"}, "",
       [](MeetController& m) { EXPECT_EQ(m.control_requests, (std::vector<ControlRequest>{{8, "Bert"}})); }},
      {"Zusage mit Ziffer", {e::SteuerungBeantwortet{8, true, "1 2"}}, {}, {"Bert erlaubt dir die Steuerung"}, "",
       [](MeetController& m) {
         // Stops the check before the dereference below when no grant was stored. A number with a
         // space is kept as it came, while "abc", without a digit, gives no grant but a status
         // text.
         ASSERT_TRUE(m.control_grant);
         EXPECT_EQ(m.control_grant->number, "1 2");
       }},
      {"Zusage ohne Ziffer", {e::SteuerungBeantwortet{8, true, "abc"}}, {}, {},
       "Bert hat zugesagt, hat aber keine Tarnovelle-Nummer",
       [](MeetController& m) { EXPECT_FALSE(m.control_grant); }},
      {"Absage", {e::SteuerungBeantwortet{8, false, ""}}, {}, {"Bert hat die Steuerung abgelehnt"}, "", nullptr},
      {"Zeiger und Bereich", {e::Zeiger{8, 0.5f, 0.25f}, e::Bereich{8, 0.1f, 0.2f, 0.3f, 0.4f}}, {}, {}, "",
       [](MeetController& m) {
         // Values inside 0 to 1 arrive unchanged; the next row shows what happens to the others.
         EXPECT_EQ(m.pointers.at(8), (PointerSpot{0.5f, 0.25f}));
         EXPECT_EQ(m.regions.at(8), (RegionBox{0.1f, 0.2f, 0.3f, 0.4f}));
         EXPECT_EQ(m.region_senders.count(8), 1u);
       }},
      {"Zeiger und Bereich ausserhalb",
       {e::Zeiger{8, std::nanf(""), 2.0f}, e::Bereich{8, -1.0f, std::numeric_limits<float>::infinity(), 0.5f,
                                                      std::nanf("")}},
       {}, {}, "",
       [](MeetController& m) {
         // NaN becomes 0 and 2.0 is cut to 1, so a stored pointer stays inside the picture.
         EXPECT_EQ(m.pointers.at(8), (PointerSpot{0.0f, 1.0f}));
         // Field by field: -1 gives 0, infinity gives 1, 0.5 stays, NaN gives 0.
         EXPECT_EQ(m.regions.at(8), (RegionBox{0.0f, 1.0f, 0.5f, 0.0f}));
       }},
      {"Spur", {e::Spur{"7", 8, "video", true}}, {}, {}, "",
       [](MeetController& m) { EXPECT_EQ(look_up_track(m.media.track_map, "7"), (TrackOwner{8, true})); }},
      {"Fehler", {e::Fehler{"voll", "Raum ist voll"}}, {}, {}, "voll: Raum ist voll", nullptr},
      {"Getrennt leer", {e::Getrennt{""}}, {}, {}, "Verbindung beendet", nullptr},
      {"Getrennt", {e::Getrennt{"Zeitueberschreitung"}}, {}, {}, "Verbindung weg: Zeitueberschreitung", nullptr},
      {"Getrennt nach Beendet", {e::Beendet{"Meeting beendet"}, e::Getrennt{"x"}}, {}, {}, "Meeting beendet",
       [](MeetController& m) { EXPECT_TRUE(m.ended); }},
      {"Rausgeworfen", {e::Rausgeworfen{"Du wurdest entfernt"}}, {}, {}, "Du wurdest entfernt",
       [](MeetController& m) { EXPECT_TRUE(m.ended); }},
      {"Abgewiesen", {e::Abgewiesen{"Falsches Passwort"}}, {}, {}, "Falsches Passwort",
       [](MeetController& m) { EXPECT_TRUE(m.ended); }},
      {"nur Zustand", {e::Hand{8, true}, e::Stumm{}, e::Gastgeber{8}, e::Wartet{}, e::WarteDazu{9, "Cem"},
                       e::WarteWeg{9}, e::WarteZustand{true}, e::SteuerungZurueck{}},
       {}, {}, "", nullptr},
  };
  for (const auto& t : cases) {
    EngineDouble fresh;  // every case on a controller of its own
    // Peer 8 is Bert here, which is where notices such as "Bert hat die Steuerung abgelehnt" get
    // the name. The Dazu row calls the same peer Anna and expects Anna, so a join notice takes the
    // name from the event and not from the room.
    fresh.set_room(room_with({{kOwnPeer, "Ich"}, {8, "Bert"}}));
    // The whole list is queued before the single step, which therefore has to work through several
    // events in their order.
    for (const auto& event : t.events) fresh.event(event);
    fresh.c.step();
    EXPECT_EQ(fresh.sent(), t.commands) << t.name;
    EXPECT_EQ(fresh.notices(), t.notices) << t.name;
    // An ended meeting keeps its own text: after Beendet, the later Getrennt with "x" must not
    // replace "Meeting beendet".
    EXPECT_EQ(fresh.c.status, t.status) << t.name;
    // Calling an empty std::function would throw, hence the test first.
    if (t.check) t.check(fresh.c);
  }
}

// The controller has to remember names itself, since the room no longer holds the peer when Weg is
// handled.
TEST_F(Step, GoneNamesThePeerTheEngineAlreadyForgot) {
  set_room(room_with({{kOwnPeer, "Ich"}}));
  // The room set above lacks peer 8, so this event is the one source of the name Anna.
  event(e::Dazu{{8, "Anna"}});
  c.step();
  set_room(room_with({{kOwnPeer, "Ich"}}));  // the engine drops the peer before it reports it gone
  event(e::Weg{8});
  // Peer 77 was never announced, so the notice falls back to "#" and the id.
  event(e::Weg{77});
  c.step();
  EXPECT_EQ(notices(), (Texts{"Anna ist dazugekommen", "Anna ist gegangen", "#77 ist gegangen"}));
}

TEST_F(Step, GoneLeavesNoTraceOfThePeer) {
  set_room(room_with({{kOwnPeer, "Ich"}, {8, "Anna"}}));
  // Puts peer 8 into the per-peer collections by way of events; what follows adds a sound level, a
  // controller entry and a grant.
  for (MeetEvent ev : std::vector<MeetEvent>{e::Tippt{8, true}, e::Zeiger{8, 0.1f, 0.1f}, e::Bereich{8, 0, 0, 1, 1},
                                             e::Bereichswunsch{8, 0.1f, 0.1f, 0.2f, 0.2f},
                                             e::SteuerungAngefragt{8, "Anna"}}) {
    event(ev);
  }
  c.media.media_events->send(media_event::Ton{{1000}, 8, "0"});
  c.controllers = {8};
  c.control_grant = ControlGrant{8, "55"};
  c.step();
  // Proves that the first step really stored something; otherwise the emptiness checks below could
  // pass on a controller that ignored the events.
  ASSERT_EQ(c.typing.count(8), 1u);
  event(e::Weg{8});
  c.step();
  EXPECT_TRUE(c.typing.empty() && c.pointers.empty() && c.regions.empty() && c.region_senders.empty());
  EXPECT_TRUE(c.levels.empty() && c.region_requests.empty());
  EXPECT_TRUE(c.control_requests.empty() && c.controllers.empty());
  // The grant object is expected to outlive the peer, and just its number is cleared.
  EXPECT_FALSE(c.control_grant->number);
}

// The first withdrawal clears the grant, so the second finds none and stays silent.
TEST_F(Step, RevokedGrantIsForgottenOnce) {
  c.control_grant = ControlGrant{8, "55"};
  event(e::SteuerungZurueck{});
  event(e::SteuerungZurueck{});
  c.step();
  EXPECT_EQ(notices(), (Texts{"Die Steuerungsfreigabe wurde zurueckgenommen"}));
}

// Two answers, three steps: the last step shows that nothing is sent twice. How many answers one
// step takes is left open.
TEST_F(Step, AnswersGoOutInTheOrderTheyWereMade) {
  c.media.answers->push("erste");
  c.media.answers->push("zweite");
  c.step();
  c.step();
  c.step();
  EXPECT_EQ(sent(), (Texts{R"(Raw {"sdp":"erste","t":"answer"})", R"(Raw {"sdp":"zweite","t":"answer"})"}));
}

// A level is the loudest sample by magnitude, as a share of 32768, and it loses a tenth per step.
TEST_F(Step, PeerAudioRaisesLevelsThatDecay) {
  // The peak is the negative sample: 16384 / 32768 = 0.5, and the same step already decays it to
  // 0.45.
  c.media.media_events->send(media_event::Ton{{100, -16384, 20}, 8, "0"});
  // A frame without samples must still give peer 9 an entry, with level 0.
  c.media.media_events->send(media_event::Ton{{}, 9, "0"});
  c.media.media_events->send(media_event::Verbunden{});
  c.step();
  EXPECT_FLOAT_EQ(c.levels.at(8), 0.5f * 0.9f);  // played nowhere without an audio handle, still counted
  EXPECT_EQ(c.levels.at(9), 0.0f);
  EXPECT_EQ(c.status, "Ton verbunden");
  // 100 / 32768 is about 0.003, far below the held level, so the level just decays from 0.45 to
  // 0.405 instead of dropping to the new peak.
  c.media.media_events->send(media_event::Ton{{100}, 8, "0"});
  c.step();
  EXPECT_FLOAT_EQ(c.levels.at(8), 0.5f * 0.9f * 0.9f);
}

TEST_F(Step, StatusEventsOfTheMediaSession) {
  c.media.media_events->send(media_event::Status{"ICE verbunden"});
  // An empty end text leaves the earlier status standing, unlike an empty Getrennt, which gets a
  // default text.
  c.media.media_events->send(media_event::Ende{""});
  c.step();
  EXPECT_EQ(c.status, "ICE verbunden");
  c.media.media_events->send(media_event::Ende{"Ende"});
  c.step();
  EXPECT_EQ(c.status, "Ende");
}

TEST_F(Step, BrokenVideoCountsButKeepsNoPicture) {
  // A lone IDR slice with no parameter sets in front, so no picture can come of it. The frame
  // counter and the codec name are updated all the same, and the camera side gets no decoder for
  // this peer.
  c.media.media_events->send(media_event::Bild{Bytes{0, 0, 0, 1, 0x65, 1, 2}, "H264", 8, true});
  c.step();
  EXPECT_EQ(c.video_frames_in, 1u);
  EXPECT_EQ(c.video_info, "H264");
  EXPECT_EQ(c.screen_decoders.pictures.count(8), 0u);
  EXPECT_EQ(c.camera_decoders.decoders.count(8), 0u);
}

// The target is the box around all requests, widened by 12 percent of its size on every side. One
// request at 0.1 with width 0.2 gives 0.1 - 0.024 = 0.076 and width 0.2 * 1.24 = 0.248.
TEST(SharpRegion, TargetCoversAllRequests) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<RegionBox> requests;
    RegionBox target;
  };
  // Width and height end up as the same fraction, taken from the larger side. In "zwei" the box is
  // 0.4 by 0.1, so both become 0.496, and the top edge, centred at 0.15, would be negative and
  // stops at 0. At the far edge the box is shifted, not cut: 1 - 0.124 = 0.876. With 0.8 * 1.24 =
  // 0.992 the whole picture is used.
  const Case cases[] = {
      {"keine", {}, {0, 0, 1, 1}},
      {"eine", {{0.1f, 0.1f, 0.2f, 0.2f}}, {0.076f, 0.076f, 0.248f, 0.248f}},
      {"Breite null", {{0.1f, 0.1f, 0, 0.2f}}, {0, 0, 1, 1}},
      {"zwei", {{0.1f, 0.1f, 0.1f, 0.1f}, {0.3f, 0.1f, 0.2f, 0.1f}}, {0.052f, 0.0f, 0.496f, 0.496f}},
      {"zu gross", {{0, 0, 0.8f, 0.8f}}, {0, 0, 1, 1}},
      {"am Rand", {{0.9f, 0.9f, 0.1f, 0.1f}}, {0.876f, 0.876f, 0.124f, 0.124f}},
      {"NaN", {{nan, nan, 0.1f, 0.1f}}, {0, 0, 0.124f, 0.124f}},
      {"unendlich", {{-inf, 0.5f, inf, 0.1f}}, {0, 0, 1, 1}},
  };
  for (const auto& t : cases) {
    const RegionBox got = sharp_region_target(t.requests);
    // The expected values are rounded decimals of float arithmetic, hence a tolerance instead of
    // equality.
    EXPECT_NEAR(got.x, t.target.x, 1e-5) << t.name;
    EXPECT_NEAR(got.y, t.target.y, 1e-5) << t.name;
    EXPECT_NEAR(got.w, t.target.w, 1e-5) << t.name;
    EXPECT_NEAR(got.h, t.target.h, 1e-5) << t.name;
  }
}

class SharpRegionService : public ControllerDouble {
 protected:
  // Starts a share in a room with two other peers and throws away the commands this causes, so the
  // tests count just what their wishes send.
  SharpRegionService() {
    set_room(room_with({{kOwnPeer, "Ich"}, {8, "Bert"}, {9, "Cem"}}));
    set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
    (void)sent();
  }
  // Queues one wish and runs the step that applies it, so region, crop and commands are current on
  // return. The clock is left alone.
  void wish(std::uint64_t peer, float x, float y, float w, float h) {
    event(e::Bereichswunsch{peer, x, y, w, h});
    c.step();
  }
  // Reads the cell on the share's side, which is separate from c.region; a test should look at
  // both to see that a change was passed on.
  CropRect crop() const { return share_cells_.region->get(); }
};

TEST_F(SharpRegionService, AppliesMovesAndExpires) {
  wish(8, 0.1f, 0.1f, 0.2f, 0.2f);
  EXPECT_NEAR(c.region.x, 0.076f, 1e-5);
  EXPECT_NEAR(crop().w, 0.248f, 1e-5);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(c.last_screen_key, clock_.steady_now());

  wish(8, 0.13f, 0.1f, 0.2f, 0.2f);  // 0.03 to the side: kept
  // The new target would start at 0.106, only 0.03 from the applied 0.076, so nothing moves and no
  // command goes out.
  EXPECT_NEAR(c.region.x, 0.076f, 1e-5);
  EXPECT_TRUE(sent().empty());

  wish(8, 0.15f, 0.1f, 0.2f, 0.2f);  // 0.05: moved
  // The distance counts from the applied region, not from the last wish: 0.126 is 0.05 from 0.076
  // though the wish moved by 0.02. The result also shows that a peer's new wish replaces the old
  // one, as a box around both would still begin at 0.076.
  EXPECT_NEAR(c.region.x, 0.126f, 1e-5);
  const Texts region_on = sent();
  ASSERT_EQ(region_on.size(), 1u);
  EXPECT_NE(region_on[0].find("\"t\":\"region-on\""), std::string::npos);

  // No further wish arrives, so the step alone has to notice the expiry and return to the whole
  // picture.
  clock_.advance(8s);
  c.step();
  EXPECT_EQ(c.region, (RegionBox{0, 0, 1, 1}));
  EXPECT_EQ(crop().w, 1.0f);
}

TEST_F(SharpRegionService, OwnZoomNeverCropsTheShare) {
  wish(kOwnPeer, 0.1f, 0.1f, 0.2f, 0.2f);
  EXPECT_EQ(c.region, (RegionBox{0, 0, 1, 1}));
  // The own wish is not even recorded, so it cannot widen the box once other peers ask.
  EXPECT_TRUE(c.region_requests.empty());
  EXPECT_TRUE(sent().empty());
}

TEST_F(SharpRegionService, BadCoordinatesNeverReachTheCropUnclamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  wish(8, nan, 5.0f, 0.2f, nan);
  // A second peer's broken wish, so that combining several requests is covered as well as a single
  // one.
  wish(9, -3.0f, nan, 1e30f, 0.1f);
  const CropRect r = crop();
  for (const float v : {r.x, r.y, r.w, r.h}) {
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
}

TEST_F(Step, PointerIsReportedOnlyWhenItMoves) {
  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  (void)sent();
  cursor_ = ShareCursor{0.5f, 0.5f};
  c.step();
  // A move of 0.001 is too small to report. The same 100 ms pass before this step and the next, so
  // it is the distance that holds this one back.
  cursor_ = ShareCursor{0.501f, 0.5f};
  clock_.advance(100ms);
  c.step();
  // JSON has no NaN, so x goes out as null while y is still reported. The long y value is the
  // float 0.6 written with double precision.
  cursor_ = ShareCursor{std::numeric_limits<float>::quiet_NaN(), 0.6f};
  clock_.advance(100ms);
  c.step();
  EXPECT_EQ(sent(), (Texts{R"(Raw {"t":"cursor","x":0.5,"y":0.5})", R"(Raw {"t":"cursor","x":null,"y":0.6000000238418579})"}));
}

// Rates are kbit/s, sent first and received second: 250000 bytes * 8 / 2 s = 1000, and 125000 * 8
// / 2 s = 500.
TEST_F(Step, ThroughputFollowsTheCountersAndIgnoresGoingBack) {
  c.media.stats->set(MediaStats{.bytes_sent = 250'000, .bytes_received = 125'000});
  clock_.advance(2s);
  c.step();
  EXPECT_EQ(c.rate_kbit, (std::array<std::uint32_t, 2>{1000, 500}));
  // The sent counter falls from 250000 to 100, which has to read as 0 and not as a huge unsigned
  // difference. Received grows by 125000 in one second, so 1000.
  c.media.stats->set(MediaStats{.bytes_sent = 100, .bytes_received = 250'000});
  clock_.advance(1s);
  c.step();
  EXPECT_EQ(c.rate_kbit, (std::array<std::uint32_t, 2>{0, 1000}));
  const auto before = c.rate_kbit;
  // With the last measurement in the future there is no usable interval, so the old rates stay
  // despite the large counter.
  c.last_rate_time = clock_.steady_now() + 1h;  // a clock that went back
  c.media.stats->set(MediaStats{.bytes_sent = 900'000'000, .bytes_received = 0});
  c.step();
  EXPECT_EQ(c.rate_kbit, before);
}

}  // namespace
}  // namespace wl::test
