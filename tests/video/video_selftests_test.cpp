/*
 * Runs the two video self-test reports against a scripted fake screen and compares the returned
 * text with fixed German phrases. The report tests set up isolated folders first, configure a
 * FakeScreen, hand it over through fake_sources, then either split the report into lines or search
 * it whole. Both wording and line positions are checked, so a change to the report layout has to
 * be made here too.
 */
#include <gtest/gtest.h>

#include "hostside/video_selftests.h"
#include "video/pipeline_harness.h"

namespace wl::test {
namespace {

TEST(SelftestTargetSize, RoundsToNearestAndKeepsSmallScreens) {
  // 1366x768 at limit 1280 scales to a height of 719.65, which must come out as 720; truncation
  // would give 719. A screen narrower than the limit keeps its size, and 0x0 still yields 2x2.
  struct Case {
    std::uint32_t w, h, limit, tw, th;
  } cases[] = {{2560, 1440, 1920, 1920, 1080}, {2560, 1440, 1280, 1280, 720}, {1366, 768, 1920, 1366, 768},
               {1366, 768, 1280, 1280, 720},   {3840, 1600, 1920, 1920, 800},  {0, 0, 1920, 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(selftest_target_size(c.w, c.h, c.limit), (FrameSize{c.tw, c.th})) << c.w << "x" << c.h << " " << c.limit;
  }
}

// Only text closed by a line break becomes a line. An unfinished tail is left out of the result
// but fails the check on start; empty text gives no lines and passes.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "every line ends with a line break";
  return lines;
}

// With position 0, rfind can match only at the very beginning, so this is a prefix test that never
// scans the line.
bool starts(const std::string& line, const std::string& prefix) { return line.rfind(prefix, 0) == 0; }

TEST(DeltaSelftest, ReportsBothModes) {
  IsolatedFolders folders;
  auto screen = std::make_shared<FakeScreen>();
  screen->width = 2560;
  screen->height = 1440;
  // The first mode's 4 grabs meet new, unchanged, new, and then the fallback new: 3 frames and 1
  // unchanged. The schedule is used up by then, so the second mode counts 4 frames and 0
  // unchanged.
  screen->schedule = {GrabResult::NewPicture, GrabResult::NoChange, GrabResult::NewPicture};
  screen->then = GrabResult::NewPicture;
  const auto lines = lines_of(delta_selftest(4, fake_sources(screen)));
  ASSERT_EQ(lines.size(), 4u);
  // 52 is the exact length of the literal, so the two must change together.
  EXPECT_EQ(lines[0].substr(0, 52), "Fernwartung  fake (2560x1440 -> 1920x1080) | 3 Frame") << lines[0];
  EXPECT_NE(lines[0].find("1 unveraendert in "), std::string::npos) << lines[0];
  EXPECT_TRUE(starts(lines[1], "             capture ")) << lines[1];
  EXPECT_NE(lines[1].find("fps moeglich, 3 gesendet (1 Keyframes)"), std::string::npos) << lines[1];
  EXPECT_TRUE(starts(lines[2], "Spiel        fake (2560x1440 -> 1280x720) | 4 Frames, 0 unveraendert")) << lines[2];
}

TEST(VideoSelftest, ReportsAllLinesWithoutGpuScaler) {
  IsolatedFolders folders;
  auto screen = std::make_shared<FakeScreen>();
  screen->width = 1366;
  screen->height = 768;
  const auto lines = lines_of(video_selftest(3, fake_sources(screen)));
  const std::vector<std::string> expected_starts = {
      "== Fernwartung == fake 1366x768 -> 1366x768 @60 fps",
      "encoder libx264 (CPU)",
      "NV12 wird auf der CPU erzeugt (kein GPU-Scaler)",
      "3 Frames, 0 unveraendert | capture ",
      "H.264 : RGB->NV12 ",
      "DIREKT: geht nicht - keine NV12-Textur von der Aufnahme",
      "JPEG  : encode ",
      "=> H.264 braucht ",
      "== Spiel == fake 1366x768 -> 1280x720 @60 fps",
  };
  // Nine prefixes plus 7 demand at least 16 lines, so the report has to continue after the second
  // heading. The assert also keeps lines[i] in range.
  ASSERT_GE(lines.size(), expected_starts.size() + 7);
  for (std::size_t i = 0; i < expected_starts.size(); ++i) EXPECT_TRUE(starts(lines[i], expected_starts[i])) << lines[i];
  EXPECT_NE(lines[4].find("| 3 Einheiten (1 Key)"), std::string::npos) << lines[4];
  EXPECT_NE(lines[6].find("| 3 gesendet"), std::string::npos) << lines[6];
}

TEST(VideoSelftest, TexturesWithoutTextureEncoderSayWhy) {
  IsolatedFolders folders;
  auto screen = std::make_shared<FakeScreen>();
  // Offering a GPU frame moves the reason for the refused direct path from the missing texture, as
  // in the test above, to the missing encoder.
  screen->offer_gpu_frame = true;
  const std::string report = video_selftest(2, fake_sources(screen));
  EXPECT_NE(report.find("DIREKT: geht nicht - kein H.264 Encoder mit Grafikkarten-Anbindung\n"), std::string::npos)
      << report;
}

TEST(VideoSelftest, ZeroFramesGivesZeroCountsAndNoComparison) {
  IsolatedFolders folders;
  auto screen = std::make_shared<FakeScreen>();
  // With nothing captured, the averages must print as zero instead of dividing by the frame count,
  // and the lines that need a frame must be absent.
  const std::string report = video_selftest(0, fake_sources(screen));
  EXPECT_NE(report.find("0 Frames, 0 unveraendert | capture 0.00 ms | scale 0.00 ms\n"), std::string::npos) << report;
  EXPECT_NE(report.find("| 0 Einheiten (0 Key), 0.0 KB/Frame, 0.00 Mbit/s bei 60 fps\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("NV12 wird"), std::string::npos);
  EXPECT_EQ(report.find("NV12 kommt"), std::string::npos);
  EXPECT_EQ(report.find("DIREKT"), std::string::npos);
  EXPECT_EQ(report.find("=> H.264"), std::string::npos);
}

TEST(VideoSelftests, NoBackendReplacesTheReport) {
  IsolatedFolders folders;
  auto screen = std::make_shared<FakeScreen>();
  screen->open_fails = true;
  // The whole string is compared, so no heading may come before the message.
  EXPECT_EQ(video_selftest(5, fake_sources(screen)), "kein Capture-Backend\n");
  EXPECT_EQ(delta_selftest(5, fake_sources(screen)), "kein Capture-Backend\n");
}

}  // namespace
}  // namespace wl::test
