// The media-sending roles and the local media checks as real processes: under a private X server, on
// the emulated camera and on a private sound server with a tone source.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "main/meet_roles.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/pulse/pulse_server.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// Each test gets its own server and its own directory, because GoogleTest builds a new fixture
// object per test. The child processes are locals of the test bodies, so they are gone before the
// server and the directory they use are destroyed.
class MediaRoles : public ::testing::Test {
 protected:
  // TN_MEET leads to this test's server and TN_CONFIG into this test's directory, so two tests
  // share neither rooms nor settings.
  std::map<std::string, std::string> env() const {
    return {{"TN_MEET", server_.base()}, {"TN_MEET_KANDIDAT", "127.0.0.1"}, {"TN_CONFIG", (dir_ / "cfg").string()},
            {"TN_LOKAL_PROBE", "127.0.0.1:9"}};
  }
  // The entries of extra are written over the defaults, so a test's own value wins when both hold
  // the same key. The binary goes in front because the first argument is the program itself.
  std::unique_ptr<ChildProcess> role(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
    args.insert(args.begin(), WENDLOOP_BINARY);
    auto vars = env();
    for (auto& [k, v] : extra) vars[k] = v;
    return std::make_unique<ChildProcess>(std::move(args), vars);
  }
  // Gives the first line with that prefix, or an empty string when there is none. An empty result
  // makes the later comparisons and searches fail, so callers need no separate check for a missing
  // line.
  static std::string line_of(const ChildProcess& process, const std::string& start) {
    for (const auto& line : process.lines()) {
      if (line.starts_with(start)) return line;
    }
    return {};
  }
  // The participant of that name has sent its offer (read from the records alone: the predicate runs
  // under the server's lock).
  bool offered(const std::string& name) {
    // The offer counts only when it follows the join in the records and came over the same
    // connection, so another participant's offer in the room does not satisfy the wait. The
    // searches expect JSON without spaces after the colons.
    return server_.wait_for([&](const auto& records) {
      std::optional<int> link;
      for (const auto& r : records) {
        if (r.kind != test::MeetRecord::Kind::Message) continue;
        if (r.text.find("\"t\":\"join\"") != std::string::npos &&
            r.text.find("\"name\":\"" + name + "\"") != std::string::npos) {
          link = r.connection;
        }
        if (link && r.connection == *link && r.text.find("\"t\":\"offer\"") != std::string::npos) return true;
      }
      return false;
    });
  }
  // The receiver's count of decoded pictures of one kind ("kamera" or "schirm").
  static int decoded(const ChildProcess& receiver, const std::string& kind) {
    // Reads the number behind the field, so "kamera_bilder=37" gives 37. A missing line or field
    // gives -1, which fails the callers' greater-than-zero checks just as a count of 0 does.
    std::smatch match;
    const std::string line = line_of(receiver, "ZAHLEN ");
    if (!std::regex_search(line, match, std::regex(kind + "_bilder=(\\d+)"))) return -1;
    return std::stoi(match[1]);
  }

  test::TempDir dir_;
  test::MeetServer server_;
};

TEST_F(MediaRoles, MeetkameraSendsTheEmulatedCamera) {
  const std::map<std::string, std::string> camera{{"TN_TESTKAMERA", "name=Testkamera"}};
  auto sender = role({"--meetkamera", "raum-k", "pw", "NativKamera", "12"}, camera);
  // The receiver starts only after the camera is open and the offer has reached the server, so a
  // slow start of the sender does not eat into the receiver's shorter run (9 against 12).
  ASSERT_TRUE(sender->wait_for_line(std::regex("KAMERA OFFEN name=Testkamera 640x360"), 30s)) << sender->output();
  ASSERT_TRUE(offered("NativKamera"));
  auto receiver = role({"--meetempfang", "raum-k", "pw", "NativAuge", "9"});
  ASSERT_EQ(receiver->wait_exit(60s), 0);
  ASSERT_EQ(sender->wait_exit(60s), 0);
  EXPECT_GT(decoded(*receiver, "kamera"), 0) << receiver->output();
  EXPECT_EQ(line_of(*sender, "KAMERA 0 name="), "KAMERA 0 name=Testkamera");
  // The leading [1-9] demands that both counts are above zero: "aufgenommen=0" does not match,
  // while "aufgenommen=120 verwendet=95" does.
  EXPECT_TRUE(std::regex_search(line_of(*sender, "ZAHLEN "), std::regex("aufgenommen=[1-9]\\d* verwendet=[1-9]")))
      << sender->output();
}

TEST_F(MediaRoles, MeetschirmSharesTheXScreen) {
  std::string why;
  auto x = test::XServer::start({.width = 1280, .height = 720}, &why);
  // A machine that cannot start the X server skips the test with the reason instead of failing it.
  if (!x) GTEST_SKIP() << why;
  test::XPainter paint(x->display());
  // The grey 0xe0 is 224 in each channel. The brightness check at the end of the test depends on
  // this value.
  paint.fill({0, 0, 1280, 720}, 0xe0e0e0);
  const std::map<std::string, std::string> display{{"DISPLAY", x->display()}};
  auto sender = role({"--meetschirm", "raum-x", "pw", "NativSchirm", "12"}, display);
  ASSERT_TRUE(sender->wait_for_line(std::regex("SCHIRM OFFEN .* 1280x720"), 30s)) << sender->output();
  ASSERT_TRUE(offered("NativSchirm"));
  auto receiver = role({"--meetempfang", "raum-x", "pw", "NativAuge", "9"});
  ASSERT_EQ(receiver->wait_exit(60s), 0);
  ASSERT_EQ(sender->wait_exit(60s), 0);
  EXPECT_GT(decoded(*receiver, "schirm"), 0) << receiver->output() << sender->output();
  EXPECT_TRUE(std::regex_match(line_of(*sender, "SCHIRM 0 "), std::regex("SCHIRM 0 name=.* 1280x720 primaer=(true|false)")))
      << sender->output();
  // The pattern accepts 160 up to 299 before the decimal point, so the painted 224 passes with
  // room for the pointer and conversion error, while a black picture near 0 does not.
  EXPECT_TRUE(std::regex_search(line_of(*sender, "ZAHLEN "), std::regex("helligkeit=(1[6-9]\\d|2\\d\\d)\\.")))
      << sender->output();
}

// The tone role serves as the listener here: it must report received audio while the microphone
// role reports what it captured and sent.
TEST_F(MediaRoles, MeetmikSendsTheToneSource) {
  test::PulseServer pulse({.tone_hz = 440.0});
  if (!pulse.running()) GTEST_SKIP() << pulse.error();
  auto mic = role({"--meetmik", "raum-mik", "pw", "NativMikro", "10"});
  ASSERT_TRUE(offered("NativMikro"));
  auto tone = role({"--meetton", "raum-mik", "pw", "NativTon", "8"});
  ASSERT_EQ(tone->wait_exit(60s), 0);
  ASSERT_EQ(mic->wait_exit(60s), 0);
  std::smatch match;
  const std::string line = line_of(*mic, "ZAHLEN ");
  // The three groups are the frames sent, the microphone frames and the level, and they must stand
  // in this order on the line.
  ASSERT_TRUE(std::regex_search(line, match, std::regex("gesendet=(\\d+) .*mikro_rahmen=(\\d+) mikro_pegel=([0-9.]+)")))
      << mic->output();
  EXPECT_GT(std::stoi(match[1]), 0);
  EXPECT_GT(std::stoi(match[2]), 0);
  // Frames alone would also be counted for silence. The level above 0.01 shows that the source's
  // tone is in them.
  EXPECT_GT(std::stod(match[3]), 0.01);
  EXPECT_TRUE(std::regex_search(line_of(*tone, "ZAHLEN "), std::regex("empfangen=[1-9]"))) << tone->output();
}

TEST(MediaChecks, E2eVectorsEqualTheCheckedInFile) {
  ChildProcess vectors({WENDLOOP_BINARY, "--e2evektor"});
  ASSERT_EQ(vectors.wait_exit(30s), 0);
  std::ifstream file(WENDLOOP_SOURCE_DIR "/tests/meet_clients/e2evektor.txt");
  std::vector<std::string> expected;
  for (std::string line; std::getline(file, line);) expected.push_back(line);
  // A file that cannot be opened yields no lines, and an empty list would equal the output of a
  // role that prints nothing. The fixed count of five rules that out.
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(vectors.lines(), expected);
  // 4294967295 is the largest 32-bit unsigned value, so this vector covers the upper end of that
  // range.
  EXPECT_NE(vectors.output().find("VEKTOR bild 4294967295 false "), std::string::npos);
}

TEST(MediaChecks, KameralisteListsTheEmulatedCamera) {
  ChildProcess list({WENDLOOP_BINARY, "--kameraliste"}, {{"TN_TESTKAMERA", "name=Testkamera"}});
  ASSERT_EQ(list.wait_exit(30s), 0);
  // The whole output is compared, so one further line or a second device breaks the test.
  EXPECT_EQ(list.lines(), (std::vector<std::string>{"KAMERAS 1", "KAMERA 0 name=Testkamera id=/dev/testkamera0"}));
}

TEST(MediaChecks, CamtestAsksForEvenSizes) {
  test::TempDir dir;
  ChildProcess cam({WENDLOOP_BINARY, "--camtest", "641", "361", "15", dir.path().string()},
                   {{"TN_TESTKAMERA", "name=Testkamera"}});
  ASSERT_EQ(cam.wait_exit(60s), 0) << cam.output();
  // Both odd sizes go down to the next even number, 641 to 640 and 361 to 360. NV12 stores one
  // colour sample pair for each 2x2 block of pixels, so odd sizes do not divide evenly.
  EXPECT_NE(cam.output().find("Wunsch: 640x360 @15 fps NV12"), std::string::npos) << cam.output();
}

TEST(MediaChecks, CamtestWithoutCameraFailsWithExitCodeOne) {
  // Without the emulated camera the role looks at the real machine, so the expected failure holds
  // only where no video device exists.
  if (std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "this machine has a camera";
  ChildProcess cam({WENDLOOP_BINARY, "--camtest"});
  ASSERT_EQ(cam.wait_exit(30s), 1);
  EXPECT_EQ(cam.lines(), std::vector<std::string>{"keine Kamera gefunden"});
}

TEST(MediaChecks, ShareShotRegionFallsBackToTheWholePicture) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<float> x, y, w, h;
    CropRect expected;
  };
  // The first row is a valid part and passes unchanged. The others each give the whole picture:
  // nothing given, a right edge at 0.5 + 0.75 = 1.25, a negative start, no width, and values that
  // are not finite. NaN compares false with every number, so it needs a check of its own or one
  // written to demand valid values.
  const Case cases[] = {
      {0.25f, 0.5f, 0.5f, 0.5f, {0.25f, 0.5f, 0.5f, 0.5f}},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, {0, 0, 1, 1}},
      {0.5f, 0, 0.75f, 1, {0, 0, 1, 1}},
      {-0.1f, 0, 0.5f, 0.5f, {0, 0, 1, 1}},
      {0, 0, 0, 1, {0, 0, 1, 1}},
      {nan, 0, 1, 1, {0, 0, 1, 1}},
      {0, 0, inf, 1, {0, 0, 1, 1}},
      {0, 0, 1, -inf, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const CropRect region = share_shot_region(c.x, c.y, c.w, c.h);
    EXPECT_EQ(region.x, c.expected.x);
    EXPECT_EQ(region.y, c.expected.y);
    EXPECT_EQ(region.w, c.expected.w);
    EXPECT_EQ(region.h, c.expected.h);
  }
}

// Holds four bytes per pixel in rows without padding, so pixel (x, y) begins at (y * width + x) *
// 4.
struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

// Returns nothing when the file cannot be opened or decoded. The first libpng call fills in the
// dimensions, and the format must be set before PNG_IMAGE_SIZE, which computes the buffer size
// from both.
std::optional<Png> read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Png out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(MediaChecks, SchirmshotPngMatchesTheScreen) {
  std::string why;
  auto x = test::XServer::start({.width = 800, .height = 600}, &why);
  if (!x) GTEST_SKIP() << why;
  test::XPainter paint(x->display());
  paint.fill({0, 0, 400, 600}, 0xd03030);
  paint.fill({400, 0, 400, 600}, 0x3040d0);
  test::TempDir dir;
  const std::string file = (dir / "schirm.png").string();
  // The region's right half: only blue.
  ChildProcess shot({WENDLOOP_BINARY, "--schirmshot", file, "0", "2", "0.5", "0", "0.5", "1"},
                    {{"DISPLAY", x->display()}});
  ASSERT_EQ(shot.wait_exit(30s), 0) << shot.output();
  EXPECT_NE(shot.output().find("ausschnitt=(0.5, 0.0, 0.5, 1.0)"), std::string::npos) << shot.output();
  auto png = read_png(file);
  ASSERT_TRUE(png);
  // Also keeps the probe arithmetic below away from an empty or tiny picture.
  ASSERT_GT(png->width, 100u);
  // Probes away from the edges and the pointer: the blue half, within the colour conversion's error.
  for (const auto& [fx, fy] : {std::pair{0.2, 0.2}, std::pair{0.8, 0.8}, std::pair{0.5, 0.9}}) {
    // The row is cut to a whole number before it is multiplied by the width; a fraction left in it
    // would shift the column. In a 400x600 picture the probe (0.2, 0.2) is row 120, column 80, so
    // byte (120 * 400 + 80) * 4 = 192320.
    const std::size_t at = (static_cast<std::size_t>(fy * png->height) * png->width +
                            static_cast<std::size_t>(fx * png->width)) * 4;
    EXPECT_NEAR(png->rgba[at], 0x30, 12);
    EXPECT_NEAR(png->rgba[at + 1], 0x40, 12);
    EXPECT_NEAR(png->rgba[at + 2], 0xd0, 12);
  }

  // The whole picture: red on the left.
  const std::string whole = (dir / "ganz.png").string();
  // Only the first region value is passed, and it is no number, so the shot falls back to the
  // whole picture.
  ChildProcess full({WENDLOOP_BINARY, "--schirmshot", whole, "0", "2", "nan"}, {{"DISPLAY", x->display()}});
  ASSERT_EQ(full.wait_exit(30s), 0) << full.output();
  EXPECT_NE(full.output().find("ausschnitt=(0.0, 0.0, 1.0, 1.0)"), std::string::npos) << full.output();
  auto all = read_png(whole);
  ASSERT_TRUE(all);
  // Takes the middle row at a fifth of the width, well inside the red half, which ends at one
  // half.
  const std::size_t left = (static_cast<std::size_t>(all->height / 2) * all->width + all->width / 5) * 4;
  EXPECT_NEAR(all->rgba[left], 0xd0, 12);
  EXPECT_NEAR(all->rgba[left + 2], 0x30, 12);
}

TEST(MediaChecks, SchirmshotWithoutScreenFailsWithExitCodeOne) {
  ChildProcess shot({WENDLOOP_BINARY, "--schirmshot", "/nonexistent/x.png", "0", "1"}, {{"DISPLAY", ":65000"}});
  ASSERT_EQ(shot.wait_exit(30s), 1);
  // Only the prefix is fixed; the reason after it is left open.
  EXPECT_NE(shot.output().find("SCHIRMSHOT FEHLER "), std::string::npos) << shot.output();
}

}  // namespace
}  // namespace wl
