// The whole meeting session (--meetalles) with an end-to-end key in a room of three, through the test
// meeting server's SFU.
#include <gtest/gtest.h>

#include <regex>

#include "base/text.h"
#include "meete2e/sealed_media.h"
#include "meetrtc/meeting_session.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

constexpr const char* kKey = "V2VuZGxvb3AtVGVzdHNjaGx1ZXNzZWwtMDECAwUHCw0";

std::string line_of(const ChildProcess& process, const std::string& start) {
  for (const auto& line : process.lines()) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

int number_in(const std::string& line, const std::string& field) {
  std::smatch match;
  if (!std::regex_search(line, match, std::regex(field + "=(\\d+)"))) return -1;
  return std::stoi(match[1]);
}

class SfuMeeting : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    x_ = test::XServer::start({.width = 1280, .height = 720}, &why);
    if (!x_) GTEST_SKIP() << why;
    test::XPainter paint(x_->display());
    paint.fill({0, 0, 1280, 720}, 0x808080);
  }
  std::unique_ptr<ChildProcess> role(std::vector<std::string> args) {
    args.insert(args.begin(), WENDLOOP_BINARY);
    auto env = test::meet_role_env(server_.base(), dir_.path(), x_->display());
    env["TN_TESTKAMERA"] = "name=Testkamera";
    return std::make_unique<ChildProcess>(std::move(args), std::move(env));
  }

  test::TempDir dir_;
  std::unique_ptr<test::XServer> x_;
  test::MeetServer server_{test::MeetServerOptions{.sfu = true}};
};

TEST_F(SfuMeeting, KeyedParticipantsDecodeEachOtherAndAClientWithoutTheKeyGetsOnlySealedFrames) {
  auto a = role({"--meetalles", "raum-e2e", "pw", "AllesA", "16", "111222333", kKey});
  auto b = role({"--meetalles", "raum-e2e", "pw", "AllesB", "16", "444555666", kKey});
  auto c = role({"--meetempfang", "raum-e2e", "pw", "OhneSchluessel", "15"});
  for (auto* p : {a.get(), b.get(), c.get()}) ASSERT_EQ(p->wait_exit(90s), 0) << p->output();

  for (auto* p : {a.get(), b.get()}) {
    EXPECT_EQ(line_of(*p, "ALLES E2E "), "ALLES E2E true");
    EXPECT_EQ(line_of(*p, "ALLES KAMERA "), "ALLES KAMERA true (Kamera: Testkamera)") << p->output();
    EXPECT_TRUE(line_of(*p, "ALLES SCHIRM ").starts_with("ALLES SCHIRM true")) << p->output();
    EXPECT_EQ(line_of(*p, "ALLES STEUERUNG "), "ALLES STEUERUNG true");
    EXPECT_GT(number_in(line_of(*p, "ALLES BILDER "), "kamera"), 0) << p->output();
    EXPECT_GT(number_in(line_of(*p, "ALLES ERGEBNIS "), "ton_empfangen"), 0) << p->output();
    EXPECT_GT(number_in(line_of(*p, "ALLES ERGEBNIS "), "schirm_gesendet"), 0) << p->output();
    EXPECT_EQ(p->lines().back(), "ALLES FERTIG");
  }
  EXPECT_EQ(server_.messages("join").size(), 3u);
  const std::string counts = line_of(*c, "ZAHLEN ");
  EXPECT_GT(number_in(counts, "kamera_rahmen"), 0) << c->output();
  // Without the key the sealed slices reach the decoder unchanged, and it refuses them. Parameter sets stay
  // clear, so the decoder's error concealment can still put out pictures made of nothing: what proves that
  // nothing of the pictures went through is the payload check below.
  EXPECT_NE(counts.find("fehler=dekodieren: "), std::string::npos) << c->output();

  // The server held only sealed media of the two keyed participants.
  const auto keys = parse_meeting_key(kKey);
  ASSERT_TRUE(keys);
  // A damaged unit (packets lost on the way in) may not open; a clear one never does.
  std::size_t video = 0;
  std::size_t video_opened = 0;
  std::size_t audio = 0;
  std::uint64_t recorded_bytes = 0;
  for (const auto& p : server_.sfu_payloads()) {
    recorded_bytes += p.payload.size();
    if (p.video) {
      ++video;
      if (open_h264_access_unit(*keys, p.payload)) ++video_opened;
    } else {
      ++audio;
      EXPECT_TRUE(open_audio_frame(*keys, p.payload)) << "Ton von " << p.from;
    }
  }
  EXPECT_GE(video_opened * 10, video * 9) << video_opened << " von " << video;
  EXPECT_GT(video, 10u);
  EXPECT_GT(audio, 10u);
  // The byte counts the benchmark reads: all that came in (the recorded payloads are its first part), each
  // frame out to the keyless receiver (once it subscribed) and at most to the other keyed participant too.
  const auto bytes = server_.sfu_bytes();
  EXPECT_GE(bytes.in, recorded_bytes);
  EXPECT_GT(bytes.out, bytes.in / 2);
  EXPECT_LE(bytes.out, 2 * bytes.in);
}

TEST_F(SfuMeeting, AFortyThreeCharacterTextThatIsNoKeyRunsWithoutEndToEnd) {
  auto a = role({"--meetalles", "raum-x", "pw", "AllesA", "1", "111222333", std::string(43, '*')});
  ASSERT_EQ(a->wait_exit(30s), 0);
  EXPECT_EQ(line_of(*a, "ALLES E2E "), "ALLES E2E false");
  EXPECT_EQ(a->lines().back(), "ALLES FERTIG");
  EXPECT_TRUE(server_.wait_for_message("join"));
  const auto joins = server_.messages("join");
  ASSERT_FALSE(joins.empty());
  EXPECT_NE(joins[0].text.find("\"e2e\":false"), std::string::npos) << joins[0].text;
}

}  // namespace
}  // namespace wl
