/*
 * Runs the controller's operations one by one and compares the commands, texts and state that each
 * leaves behind. A table covers the short operations on one controller, followed by the life of a
 * screen share and its failures. AudioDevices replaces the audio starter with a scripted one to
 * follow a change of microphone and speaker. Because sent() empties the queue, each comparison
 * sees only what came after the previous read.
 */
#include <gtest/gtest.h>

#include <functional>

#include "meetcontroller/controller_double.h"

namespace wl::test {
namespace {

using Texts = std::vector<std::string>;
using Controller = ControllerDouble;

// Compared character for character with the dumped message, so the keys stand in the order the
// dump writes them, alphabetical here.
const std::string kScreenOff = R"(Raw {"on":false,"t":"screen"})";

TEST_F(Controller, OperationsSendExactlyTheirCommands) {
  struct Case {
    const char* name;
    std::string own_number;
    std::function<void(MeetController&)> act;
    Texts commands;
    const char* status;
    Texts notices;
    bool allowed;
  };
  // An empty number or "abc" is refused with a status and no command, while "123 456" passes and
  // is sent with its gap. A refusal to a peer carries an empty tnid even though "42" was passed
  // in.
  const Case cases[] = {
      {"stumm", "", [](MeetController& m) { set_mic_muted(m, true); }, {"Mute audio 1"}, "", {}, false},
      {"erlauben leer", "", [](MeetController& m) { set_control_allowed(m, true); }, {},
       "Keine Tarnovelle-Nummer - Steuerung nicht freigebbar", {}, false},
      {"erlauben abc", "abc", [](MeetController& m) { set_control_allowed(m, true); }, {},
       "Keine Tarnovelle-Nummer - Steuerung nicht freigebbar", {}, false},
      {"erlauben mit Luecke", "123 456", [](MeetController& m) { set_control_allowed(m, true); },
       {"Remote 1 123 456"}, "", {"Du erlaubst jetzt Fernsteuerung"}, true},
      {"verbieten", "123 456", [](MeetController& m) { set_control_allowed(m, false); }, {"Remote 0 123 456"}, "",
       {}, false},
      {"zusage", "", [](MeetController& m) { send_control_answer(m.link, 7, true, "42"); },
       {R"(Raw {"grant":true,"peer":7,"t":"control-answer","tnid":"42"})"}, "", {}, false},
      {"absage", "", [](MeetController& m) { send_control_answer(m.link, 7, false, "42"); },
       {R"(Raw {"grant":false,"peer":7,"t":"control-answer","tnid":""})"}, "", {}, false},
      {"entzug einer", "", [](MeetController& m) { send_control_revoke(m.link, 9); },
       {R"(Raw {"peer":9,"t":"control-revoke"})"}, "", {}, false},
      {"teilen aus ohne start", "", [](MeetController& m) { set_screen_share(m, false, {}); }, {kScreenOff}, "", {},
       false},
      {"verlassen", "", [](MeetController& m) { leave_meeting(m); }, {"Leave"}, "", {}, false},
  };
  for (const auto& t : cases) {
    // Only the fields compared per case are reset. Muting, the share generation and the stop flag
    // carry on through the table and are checked after the loop.
    c.own_number = t.own_number;
    c.status.clear();
    c.messages.clear();
    c.control_allowed = false;
    t.act(c);
    EXPECT_EQ(sent(), t.commands) << t.name;
    EXPECT_EQ(c.status, t.status) << t.name;
    EXPECT_EQ(notices(), t.notices) << t.name;
    EXPECT_EQ(c.control_allowed, t.allowed) << t.name;
  }
  EXPECT_TRUE(c.media.mic_muted->load());
  // Switching off a share that never started still raises the generation once.
  EXPECT_EQ(c.share_generation, 1u);
  EXPECT_TRUE(c.media.stop_flag->load());
}

TEST_F(Controller, ShareStartsPublishesFramesAndStopsInOrder) {
  set_screen_share(c, true, ShareTarget{ShareKind::Monitor, 0});
  ASSERT_TRUE(c.sharing);
  EXPECT_EQ(c.share_status, "Teile Bildschirm 1");
  EXPECT_EQ(opens_, (std::vector<EncoderOpen>{{kShareWidth, kShareHeight, 20, 1'800'000}}));
  // The track is published before the room is told that the screen is on; "2" is the double's
  // screen_mid.
  EXPECT_EQ(sent(), (Texts{R"(Raw {"mid":"2","screen":true,"t":"publish"})", R"(Raw {"on":true,"t":"screen"})"}));
  ASSERT_EQ(frames_opened_.size(), 1u);
  EXPECT_EQ(c.share_frame->rect, *share_rect_);

  set_screen_share(c, true, ShareTarget{ShareKind::Window, 5});  // already sharing: nothing at all
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(opens_.size(), 1u);
  EXPECT_EQ(c.share_status, "Teile Bildschirm 1");

  c.controllers = {4};
  c.control_requests = {{5, "Bea"}};
  // Read after the start, so the later check measures the stop alone.
  const auto generation = c.share_generation;
  set_screen_share(c, false, {});
  // A revoke without a peer goes out before the screen is reported off, in contrast to the form
  // with "peer":9 that withdraws control from one participant.
  EXPECT_EQ(sent(), (Texts{R"(Raw {"t":"control-revoke"})", kScreenOff}));
  EXPECT_TRUE(share_cells_.stop->load());
  EXPECT_FALSE(c.sharing || c.screen_share || c.screen_encoder || c.share_frame);
  EXPECT_FALSE(frames_opened_[0]->rect.get().has_value());  // the red frame closed
  EXPECT_TRUE(c.controllers.empty() && c.control_requests.empty());
  EXPECT_EQ(c.share_generation, generation + 1);
  EXPECT_EQ(c.share_status, "");
}

TEST_F(Controller, ShareFailuresLeaveATextAndNothingRunning) {
  share_fails_ = true;
  EXPECT_EQ(start_screen_share_checked(c, true, {}), "Kein Bildschirm: kein Bildschirm da");
  share_fails_ = false;
  encoder_fails_ = true;
  EXPECT_EQ(start_screen_share_checked(c, true, {}), "Kein Kodierer: H.264-Kodierer: kein Kodierer da");
  // The encoder fails after the share was already spawned, so the share has to be stopped again or
  // its capture would run on. In the first failure there was nothing to stop.
  EXPECT_TRUE(share_cells_.stop->load());
  EXPECT_FALSE(c.sharing || c.screen_share);
  EXPECT_TRUE(sent().empty());
}

// The cells start at false and 0, so any other value seen later was put there by the code under
// test.
MeetAudio fake_audio(const std::string& mic, const std::string& speaker) {
  MeetAudio audio;
  audio.mic_name = mic;
  audio.speaker_name = speaker;
  audio.mute = std::make_shared<std::atomic<bool>>(false);
  audio.gate_on = std::make_shared<std::atomic<bool>>(false);
  audio.gate_strictness = std::make_shared<std::atomic<std::uint32_t>>(0);
  return audio;
}

class AudioDevices : public ControllerDouble {
 protected:
  AudioDevices() {
    c.engine.start_audio = [this](const std::optional<std::string>& mic,
                                  const std::optional<std::string>& speaker) -> Result<MeetAudio> {
      // Recorded before the failure check, so failed starts appear in the list; "-" stands for no
      // chosen device.
      starts_.emplace_back(mic.value_or("-"), speaker.value_or("-"));
      // Both sides are optionals: an unset broken_ would equal an unset microphone and make the
      // default choice fail.
      if (mic == broken_) return fail("Geraet belegt");
      return fake_audio(mic.value_or("Standard"), speaker.value_or("Standard"));
    };
    // The running audio and the stored choice agree from the start, with no speaker chosen. Asking
    // for "Alt" and no speaker is therefore no change.
    c.mic_device = "Alt";
    c.audio.emplace(fake_audio("Alt", "Standard"));
  }
  std::vector<std::pair<std::string, std::string>> starts_;
  std::optional<std::string> broken_ = "Kaputt";
};

TEST_F(AudioDevices, SameChoiceLeavesTheAudioRunning) {
  c.status = "vorher";
  apply_audio_devices(c, "Alt", std::nullopt);
  EXPECT_TRUE(starts_.empty());
  EXPECT_EQ(c.status, "vorher");
  ASSERT_TRUE(c.audio);
  EXPECT_EQ(c.audio->mic_name, "Alt");
}

TEST_F(AudioDevices, NewChoiceTakesTheControllersCells) {
  // Set on the controller only. The new audio can show mute, an active gate and strictness 70 only
  // if the change hands these values over.
  c.mic_muted = true;
  c.gate_strictness = 70;
  apply_audio_devices(c, "Neu", "Boxen");
  ASSERT_TRUE(c.audio);
  EXPECT_EQ(c.status, "Mikrofon: Neu / Lautsprecher: Boxen");
  EXPECT_EQ(c.log.back(), c.status);
  EXPECT_TRUE(c.audio->mute->load());
  EXPECT_TRUE(c.audio->gate_on->load());
  EXPECT_EQ(c.audio->gate_strictness->load(), 70u);
}

TEST_F(AudioDevices, FailingChoiceBringsThePreviousDevicesBack) {
  apply_audio_devices(c, "Kaputt", std::nullopt);
  // The text of the failure remains although the second start succeeds; bringing the old device
  // back does not overwrite it.
  EXPECT_EQ(c.status, "Kein Ton-Geraet: Geraet belegt");
  EXPECT_EQ(c.log.back(), "Kein Ton-Geraet: Geraet belegt");
  ASSERT_TRUE(c.audio);
  EXPECT_EQ(c.audio->mic_name, "Alt");
  EXPECT_EQ(c.mic_device, "Alt");
  // The failed start comes first, then the previous choice is opened again, so the old audio is
  // not simply kept running.
  EXPECT_EQ(starts_, (std::vector<std::pair<std::string, std::string>>{{"Kaputt", "-"}, {"Alt", "-"}}));
}

TEST_F(Controller, ParticipantNames) {
  Zustand room;
  room.ich = 3;
  room.leute = {{3, "Ich selbst"}, {4, "Anna"}};
  set_room(room);
  // The own id wins over the listed name "Ich selbst". An id that is not in the list becomes "#"
  // and its number, and in an untouched room id 0 already counts as oneself.
  EXPECT_EQ(participant_name(c.link, 3), "Du");
  EXPECT_EQ(participant_name(c.link, 4), "Anna");
  EXPECT_EQ(participant_name(c.link, 99), "#99");
  EXPECT_EQ(participant_name(Zustand{}, 0), "Du");
}

}  // namespace
}  // namespace wl::test
