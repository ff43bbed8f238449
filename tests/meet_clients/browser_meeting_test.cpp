// Headless Chromium joins a room of the test meeting server's SFU through the invitation link, in a network
// namespace that holds only loopback, and meets our engine participant (its signalling client and RTC
// session, driven by the headless roles' media loop): each sends the 440 Hz tone and the test pattern, each
// checks the other's. With the link's key both sides seal and open end to end; with another key nothing
// opens on either side and nothing breaks.
#include <gtest/gtest.h>

#include "base/env.h"
#include "main/meet_media_client.h"
#include "meete2e/sealed_media.h"
#include "meetrtc/fake_devices.h"
#include "meetrtc/rtc_peers.h"
#include "meetvideo/peer_decoders.h"
#include "support/browser/browser.h"
#include "support/meetserver/meet_server.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::Browser;

std::string g_skip_reason;

constexpr const char* kKey = "V2VuZGxvb3AtVGVzdHNjaGx1ZXNzZWwtMDECAwUHCw0";
constexpr const char* kOtherKey = "QW5kZXJlci1TY2hsdWVzc2VsLWRlci1TZWl0ZS0wMTI";
constexpr std::uint32_t kWidth = 640, kHeight = 360;

// Our participant: the roles' media loop with the tone every 20 ms and the pattern 15 times a second; what
// arrives is decoded as the meeting window would.
class EngineParticipant {
 public:
  EngineParticipant(const test::MeetServer& server, const std::string& room, const char* key) {
    const auto keys = key ? parse_meeting_key(key) : std::nullopt;
    auto signalling = spawn_signalling_thread(server.base(), room, "pw", "Wendloop", "", keys.has_value());
    auto rtc = start_rtc_session(keys);
    auto encoder = open_meeting_encoder(kWidth, kHeight, 15, 600'000);
    EXPECT_TRUE(signalling && rtc && encoder);
    if (!signalling || !rtc || !encoder) return;
    client_.emplace(MediaClient{std::move(*signalling), std::move(*rtc)});
    encoder_ = std::move(*encoder);
    hooks_.published = {{client_->rtc.audio_mid, false}, {client_->rtc.camera_mid, false}};
    hooks_.on_media_event = [this](MediaEvent& event) { take(event); };
    hooks_.send_work = [this] { send_due(); };
  }
  ~EngineParticipant() {
    if (!client_) return;
    client_->rtc.stop_flag->store(true);
    const auto end = RoleClock::now() + 10s;
    while (!ende && RoleClock::now() < end) {
      for (auto& event : drain_media_events(client_->rtc)) take(event);
      std::this_thread::sleep_for(1ms);
    }
  }

  bool ok() const { return client_.has_value(); }
  void round() { media_client_round(*client_, hooks_); }
  MediaStats stats() const { return read_media_stats(client_->rtc); }

  std::vector<media_event::Ton> tones;
  std::uint64_t units_in = 0;
  int bars = 0;
  std::optional<std::string> ende;
  PeerDecoders camera = new_peer_decoders();

 private:
  void take(MediaEvent& event) {
    if (auto* t = std::get_if<media_event::Ton>(&event)) tones.push_back(std::move(*t));
    if (auto* end = std::get_if<media_event::Ende>(&event)) ende = end->text;
    auto* picture = std::get_if<media_event::Bild>(&event);
    if (!picture) return;
    ++units_in;
    decode_peer_frame(camera, picture->peer, picture->data);
    if (auto found = camera.pictures.find(picture->peer); found != camera.pictures.end() && !found->second.rgba.empty())
      bars = std::max(bars, test::check_picture(found->second.rgba, found->second.width, found->second.height).bar_colours);
  }
  void send_due() {
    const auto now = RoleClock::now();
    while (now >= next_audio_) {
      send_test_message(client_->rtc, test_message::Audio{test_tone_frame(phase_)});
      next_audio_ += 20ms;
    }
    if (now < next_video_) return;
    next_video_ = now + 66'667us;
    if (auto unit = encode_rgb_frame(encoder_, next_test_pattern(pattern_)); unit && !unit->empty())
      send_test_message(client_->rtc, test_message::Camera{std::move(*unit)});
  }

  std::optional<MediaClient> client_;
  MediaRoleHooks hooks_;
  MeetingEncoder encoder_;
  TestPattern pattern_{kWidth, kHeight, 0};
  float phase_ = 0;
  RoleClock::time_point next_audio_ = RoleClock::now(), next_video_ = next_audio_;
};

// The page's newest "media-check", with the participant id the server gave it.
struct PageReport {
  nlohmann::json check = nlohmann::json::object();
  std::uint64_t participant = 0;

  std::uint64_t count(const char* kind, const char* what) const {
    return check.contains("counts") ? check["counts"][kind].value(what, 0ull) : 0;
  }
  std::uint64_t decoded_video() const {
    return check.contains("decoder") ? check["decoder"]["video"].value("framesDecoded", 0ull) : 0;
  }
  double frequency() const { return check.value("frequency", 0.0); }
  int bars() const { return check.contains("pixels") ? test::bar_colours_among(check["pixels"]) : 0; }
};

class BrowserMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    if (Browser::program().empty()) GTEST_SKIP() << "Chromium ist nicht installiert";
    env_set("TN_MEET_KANDIDAT", "127.0.0.1");
    server_.serve_file("/", WL_MEET_PAGE, "text/html; charset=utf-8");
    test::write_pattern_y4m(files_ / "muster.y4m", 30, kWidth, kHeight);
    test::write_tone_wav(files_ / "ton.wav");
  }

  // Chromium opens the invitation link of the room, with "#k=" when given a key.
  void open_link(const std::string& room, const char* key) {
    std::string link = server_.base() + "/?room=" + room + "&pass=pw";
    if (key) link += std::string("#k=") + key;
    browser_ = std::make_unique<Browser>(link, std::vector<std::string>{
                                                   "--use-file-for-fake-video-capture=" + (files_ / "muster.y4m").string(),
                                                   "--use-file-for-fake-audio-capture=" + (files_ / "ton.wav").string()});
  }

  PageReport page() const {
    PageReport report;
    const auto checks = server_.messages("media-check");
    if (checks.empty()) return report;
    auto parsed = nlohmann::json::parse(checks.back().text, nullptr, false);
    if (parsed.is_object()) report.check = std::move(parsed);
    report.participant = checks.back().participant;
    return report;
  }

  // Rounds of our participant until `done` holds or the bound passes; `done` reads the server's records, so
  // it is asked about ten times a second, not every round.
  bool run_until(EngineParticipant& ours, const std::function<bool()>& done, std::chrono::seconds bound = 120s) {
    const auto end = RoleClock::now() + bound;
    auto next_look = RoleClock::now();
    while (RoleClock::now() < end) {
      ours.round();
      if (RoleClock::now() >= next_look) {
        if (done()) return true;
        next_look = RoleClock::now() + 100ms;
      }
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }

  std::string page_text() const { return page().check.dump().substr(0, 2500) + "\n" + browser_->output().substr(0, 3000); }

  test::MeetServer server_{test::MeetServerOptions{.sfu = true}};
  test::TempDir files_;
  std::unique_ptr<Browser> browser_;
};

double our_share(const EngineParticipant& ours) {
  return ours.tones.size() >= 50 ? test::median_tone_share(ours.tones, 50, 440) : 0;
}

TEST_F(BrowserMeeting, WithoutKeyToneAndBarsGoBothWays) {
  EngineParticipant ours(server_, "offen", nullptr);
  ASSERT_TRUE(ours.ok());
  open_link("offen", nullptr);
  const bool done = run_until(ours, [&] {
    const PageReport p = page();
    return std::abs(p.frequency() - 440) < 15 && p.bars() >= 4 && ours.bars >= 4 && our_share(ours) > 0.5;
  });
  const PageReport p = page();
  std::cout << "Seite: " << p.frequency() << " Hz, " << p.bars() << " Balkenfarben; wir: Anteil 440 Hz "
            << our_share(ours) << ", " << ours.bars << " Balkenfarben\n";
  EXPECT_TRUE(done);
  EXPECT_NEAR(p.frequency(), 440, 15) << page_text();
  EXPECT_GE(p.bars(), 4) << page_text();
  EXPECT_GT(our_share(ours), 0.5) << page_text();
  EXPECT_GE(ours.bars, 4) << ours.units_in << " Einheiten, " << ours.camera.total_pictures << " Bilder, "
                         << ours.camera.last_error << "\n" << page_text();
  EXPECT_FALSE(ours.ende);
}

// Chromium parses the H.264 slice header, which the sealed format covers, before its receive transform, so
// most sealed units from us never reach the page: what does reach it must open and decode. Whether any
// does is the chance of the ciphertext reading as a slice header Chromium takes (mostly the first key
// frame; in some runs none for two minutes), so the test waits a while for one and then checks what came.
// Everything else goes through in full.
TEST_F(BrowserMeeting, WithTheLinksKeyBothSidesSealAndOpen) {
  EngineParticipant ours(server_, "geheim", kKey);
  ASSERT_TRUE(ours.ok());
  open_link("geheim", kKey);
  const auto the_rest_went_through = [&] {
    const PageReport p = page();
    return std::abs(p.frequency() - 440) < 15 && p.count("audio", "opened") >= 50 &&
           p.decoded_video() >= p.count("video", "opened") && ours.bars >= 4 && our_share(ours) > 0.5;
  };
  bool done = run_until(ours, [&] { return the_rest_went_through() && page().count("video", "opened") >= 1; }, 40s);
  if (!done) {
    std::cout << "Chromium liess in 40 s keine versiegelte Bildeinheit von uns zur Seite durch\n";
    done = run_until(ours, the_rest_went_through);
  }
  const PageReport p = page();
  std::cout << "Seite: " << p.frequency() << " Hz, Ton " << p.count("audio", "opened") << " offen/"
            << p.count("audio", "refused") << " abgewiesen, Bild " << p.count("video", "opened") << "/"
            << p.count("video", "refused") << ", " << p.decoded_video() << " dekodiert, " << p.bars()
            << " Balkenfarben; wir: Anteil 440 Hz " << our_share(ours) << ", " << ours.bars << " Balkenfarben\n";
  EXPECT_TRUE(done) << page_text();
  EXPECT_TRUE(p.check.value("keyed", false));
  EXPECT_NEAR(p.frequency(), 440, 15) << page_text();
  EXPECT_EQ(p.count("audio", "refused"), 0u);
  EXPECT_EQ(p.count("video", "refused"), 0u);
  EXPECT_GE(p.decoded_video(), p.count("video", "opened")) << page_text();
  EXPECT_GT(our_share(ours), 0.5) << page_text();
  EXPECT_GE(ours.bars, 4) << ours.units_in << " Einheiten, " << ours.camera.total_pictures << " Bilder, "
                         << ours.camera.last_error << "\n" << page_text();
  EXPECT_FALSE(ours.ende);

  // What the server held of the page's media was sealed, under the link's key.
  const auto keys = parse_meeting_key(kKey);
  ASSERT_TRUE(keys);
  std::size_t audio = 0, audio_opened = 0, video = 0, video_opened = 0;
  for (const auto& payload : server_.sfu_payloads()) {
    if (payload.from != p.participant) continue;
    if (payload.video) {
      ++video;
      // A unit the SFU got with a loss in front may be damaged.
      if (payload.after_loss || open_h264_access_unit(*keys, payload.payload)) ++video_opened;
    } else {
      ++audio;
      if (open_audio_frame(*keys, payload.payload)) ++audio_opened;
    }
  }
  EXPECT_GT(audio, 10u);
  EXPECT_EQ(audio_opened, audio);
  EXPECT_GT(video, 10u);
  EXPECT_EQ(video_opened, video);
}

TEST_F(BrowserMeeting, WithAnotherKeyNothingOpensAndNothingBreaks) {
  EngineParticipant ours(server_, "falsch", kKey);
  ASSERT_TRUE(ours.ok());
  open_link("falsch", kOtherKey);
  const bool done = run_until(ours, [&] {
    return page().count("audio", "refused") >= 50 && ours.stats().video_received >= 10;
  });
  // Both sides go on: the page keeps reporting, our session keeps running.
  const std::size_t reports = server_.messages("media-check").size();
  ASSERT_TRUE(run_until(ours, [&] { return server_.messages("media-check").size() >= reports + 2; }, 30s));
  const PageReport p = page();
  std::cout << "Seite: Ton " << p.count("audio", "opened") << "/" << p.count("audio", "refused") << ", Bild "
            << p.count("video", "opened") << "/" << p.count("video", "refused") << "; wir: "
            << ours.stats().video_received << " Bilder und " << ours.tones.size() << " Toene\n";
  EXPECT_TRUE(done) << page_text();
  EXPECT_EQ(p.count("audio", "opened"), 0u);
  EXPECT_EQ(p.count("video", "opened"), 0u);
  EXPECT_EQ(p.decoded_video(), 0u);
  EXPECT_EQ(p.check.value("state", ""), "connected");
  EXPECT_TRUE(p.check["errors"].empty()) << page_text();
  EXPECT_TRUE(server_.messages("page-error").empty());
  EXPECT_TRUE(ours.tones.empty());
  EXPECT_EQ(ours.units_in, 0u);
  EXPECT_EQ(ours.camera.total_pictures, 0u);
  EXPECT_FALSE(ours.ende);
}

}  // namespace
}  // namespace wl

int main(int argc, char** argv) {
  wl::g_skip_reason = wl::test::enter_loopback_namespace_to_run(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
