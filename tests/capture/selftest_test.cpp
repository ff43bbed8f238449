/*
 * Checks the text reports of the capture self-tests and the target size they scale to. Each report
 * test starts its own X server, skips if that fails, and matches the German report text, so a
 * changed wording there has to be changed here too. The scaler report is requested several times
 * under a changing environment to walk through its fallbacks.
 */
#include "capture/selftest.h"

#include "capture/backends.h"
#include "capture_fixture.h"

namespace wl::test {
namespace {

TEST(SelftestTarget, WidthLimitEvenAndAtLeastTwo) {
  // The height follows the width limit: 1440 * 1920 / 2560 is 1080. Smaller pictures are not
  // enlarged, and odd sizes go down to the next even number.
  EXPECT_EQ(selftest_target_size(2560, 1440, 1920), (TargetSize{1920, 1080}));
  EXPECT_EQ(selftest_target_size(2560, 1440, 1280), (TargetSize{1280, 720}));
  EXPECT_EQ(selftest_target_size(1366, 768, 1920), (TargetSize{1366, 768}));
  EXPECT_EQ(selftest_target_size(1365, 767, 1920), (TargetSize{1364, 766}));
  EXPECT_EQ(selftest_target_size(0, 1, 1920), (TargetSize{2, 2}));
}

TEST(CaptureSelftest, ReportNamesBothPaths) {
  CaptureEnvironment x({.width = 320, .height = 200});
  if (x.skipped()) GTEST_SKIP() << x.why();
  std::string report = capture_selftest();
  EXPECT_EQ(report.rfind("== DXGI Desktop Duplication ==\nbackend dxgi 320x200\n", 0), 0u) << report;
  EXPECT_NE(report.find(std::string("== ") + screenshot_source_name + " (Screenshot-Fallback) ==\nbackend " +
                        screenshot_source_name + " 320x200\n"),
            std::string::npos)
      << report;
  // One timing line for each of the two capture paths.
  EXPECT_EQ(count_of(report, " ms pro echtem Frame\n"), 2u);
}

TEST(MonitorsReport, OneLinePerMonitorAndThePrimaryMarked) {
  CaptureEnvironment x({.width = 1024, .height = 768, .kind = XServerKind::XorgDummy,
                        .second_monitor = XServerSize{800, 600}});
  if (x.skipped()) GTEST_SKIP() << x.why();
  EXPECT_EQ(monitors_report(), "0: DUMMY0 1024x768  (primaer)\n1: DUMMY1 800x600\n");
}

TEST(GpuScalerSelftest, ComparesGpuAndCpuScaling) {
  CaptureEnvironment x({.width = 640, .height = 360});
  if (x.skipped()) GTEST_SKIP() << x.why();
  x.paint().fill({0, 0, 640, 360}, 0x405060);
  x.paint().fill({100, 100, 200, 100}, 0xf0e0d0);
  std::string report = gpu_scaler_selftest(3);
  EXPECT_EQ(report.rfind("backend dxgi 640x360 -> 640x360\n", 0), 0u) << report;
  EXPECT_NE(report.find("GPU "), std::string::npos) << report;
  auto max_at = report.find(", Max ");
  ASSERT_NE(report.find("Bildabweichung zur CPU-Skalierung: Mittel "), std::string::npos) << report;
  ASSERT_NE(max_at, std::string::npos) << report;
  // The offset 6 skips the text ", Max "; stoi then reads the digits and stops at whatever follows
  // them.
  EXPECT_LE(std::stoi(report.substr(max_at + 6)), 1) << "same size: GPU and CPU agree\n" << report;
  if (only_software_gpu()) {
    // Environment changes add up from here to the end of the test, so the order of the steps
    // matters.
    x.env().unset("TN_SOFTWARE_GPU");
    std::string software = gpu_scaler_selftest(3);
    EXPECT_NE(software.find("GPU-Scaler nicht verfuegbar (Fallback CPU)\nGrund: gpu scaler aus: keine Grafikkarte: "),
              std::string::npos) << software;
    EXPECT_NE(software.find(" ist ein Software-Rasterer\n"), std::string::npos) << software;
  }
  x.env().set("TN_NOGPU", "1");
  std::string off = gpu_scaler_selftest(2);
  EXPECT_NE(off.find("GPU-Scaler nicht verfuegbar (Fallback CPU)\n"), std::string::npos);
  EXPECT_EQ(off.find("Grund: "), std::string::npos) << "switched off, not failed";
  // No server answers at this display, so the report ends before any scaling.
  x.env().set("DISPLAY", ":31999");
  EXPECT_EQ(gpu_scaler_selftest(2), "kein Capture-Backend");
}

}  // namespace
}  // namespace wl::test
