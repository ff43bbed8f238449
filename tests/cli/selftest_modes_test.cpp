/*
 * Runs the built program as a child process, one self-test switch per run, and checks its exit
 * code, its printed output and the report file it leaves in a temporary config directory. The
 * fixture owns that directory and the environment map; a test edits the map before it calls run,
 * because the child gets it at its start. The verdict table is checked directly, without a
 * process. Tests that need an X server or a software renderer skip themselves when there is none.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/files.h"
#include "main/selftest_modes.h"
#include "platform/gpu/gpu_device.h"
#include "support/process/child_process.h"
#include "support/stun/stun_responder.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// The verdict comes from the report's text alone. A failure phrase counts as the whole report or
// on a later line: "kein Capture-Backend" fails by itself and also below a heading. The GPU
// scaler's fallback to the CPU is a normal result and stays a pass.
TEST(ReportVerdict, Table) {
  struct Case { const char* report; bool fail; };
  const Case cases[] = {
      {"encoder: x\nOK\n", false},
      {"a\nFAIL: der Encoder hat nichts geliefert\n", true},
      {"kein Capture-Backend", true},
      {"== xgetimage ==\nkein Capture-Backend verfuegbar\n", true},
      {"keine Laufzeitumgebung: x\n", true},
      {"Pakete gesendet 0\nPROBLEM: Lautsprecher: kein Wiedergabegeraet", true},
      {"GPU-Scaler nicht verfuegbar (Fallback CPU)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(report_says_fail(c.report), c.fail) << c.report;
}

struct ModeRun {
  // Stays -1 when the wait yields no exit code, so a hanging child matches neither the expected 0
  // nor the expected 1.
  int code = -1;
  std::string output;
};

struct SelftestModes : ::testing::Test {
  test::TempDir dir;
  // Must be declared after dir, whose path its initialisers use. The network entries point at a
  // loopback port and the sound server at a socket path inside dir, so a run does not depend on
  // outside services. Tests overwrite single entries.
  std::map<std::string, std::string> env{{"TN_CONFIG", (dir / "cfg").string()},
                                         {"TN_RELAY", "ws://127.0.0.1:9/tn/ws"},
                                         {"TN_STUN", "127.0.0.1:9;127.0.0.1:9;127.0.0.1:9"},
                                         {"TN_LOKAL_PROBE", "127.0.0.1:9"},
                                         {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()}};
  SelftestModes() { std::filesystem::create_directories(dir / "cfg"); }

  // The arguments come by value so that the program's path can be put in front. Output is
  // collected after the wait, and the limit holds for this one run.
  ModeRun run(std::vector<std::string> args, std::chrono::seconds limit = 120s) {
    args.insert(args.begin(), WENDLOOP_BINARY);
    test::ChildProcess child(args, env);
    ModeRun result;
    auto code = child.wait_exit(limit);
    result.code = code.value_or(-1);
    result.output = child.output();
    return result;
  }
  // A missing file reads as an empty string, so the checks on empty() cover both a report never
  // written and one without content.
  std::string report_file(const std::string& name) { return read_file(dir / "cfg" / name).value_or(""); }
};

TEST_F(SelftestModes, ReportsUnderAnXServerAreWrittenAndPrinted) {
  std::string why;
  auto server = test::XServer::start({.width = 1280, .height = 720}, &why);
  if (!server) GTEST_SKIP() << why;
  env["DISPLAY"] = server->display();
  // An empty must_contain is found at position 0 of every string, so in this table only the
  // h264test row demands a certain text.
  struct Case { std::vector<std::string> args; const char* file; const char* must_contain; };
  const Case cases[] = {
      {{"--captest"}, "captest.txt", ""},
      {{"--gputest", "+3"}, "gputest.txt", ""},
      {{"--h264test", "4"}, "h264test.txt", "OK"},
      {{"--videotest", "3"}, "videotest.txt", ""},
      {{"--deltatest", "3"}, "deltatest.txt", ""},
  };
  for (const auto& c : cases) {
    auto result = run(c.args);
    auto file = report_file(c.file);
    EXPECT_EQ(result.code, 0) << c.args[0] << "\n" << result.output;
    EXPECT_FALSE(file.empty()) << c.args[0];
    EXPECT_EQ(result.output, file + "\n") << c.args[0];  // printed whole, followed by one line break
    EXPECT_NE(file.find(c.must_contain), std::string::npos) << file;
  }
  auto monitors = run({"--monitors"});
  EXPECT_EQ(monitors.code, 0);
  // The size has to be the one the server was started with, 1280x720, under index 0 and marked as
  // primary.
  EXPECT_TRUE(std::regex_search(monitors.output, std::regex("^0: .* 1280x720  \\(primaer\\)\n$"))) << monitors.output;
}

TEST_F(SelftestModes, GputestSaysWhyASoftwareRasteriserIsNoGpu) {
  {
    // This process opens the device itself, with software renderers allowed, to learn what the
    // machine offers. With no device, or a hardware one, the texts expected below would not
    // appear, so the test skips. The inner scope ends before a child starts.
    test::ScopedEnv allow;
    allow.set("TN_SOFTWARE_GPU", "1");
    auto device = GpuDevice::open();
    if (!device || !is_software_renderer((*device)->renderer(), "")) GTEST_SKIP() << "this machine has a GPU";
  }
  std::string why;
  auto server = test::XServer::start({.width = 640, .height = 360}, &why);
  if (!server) GTEST_SKIP() << why;
  env["DISPLAY"] = server->display();
  // Same display, two runs: without the variable the report must give the reason for the fallback,
  // with it the comparison against CPU scaling must be reached. Both count as success.
  auto plain = run({"--gputest", "3"});
  EXPECT_EQ(plain.code, 0) << plain.output;
  EXPECT_NE(plain.output.find("GPU-Scaler nicht verfuegbar (Fallback CPU)\nGrund: gpu scaler aus: keine Grafikkarte: "),
            std::string::npos) << plain.output;
  env["TN_SOFTWARE_GPU"] = "1";
  auto allowed = run({"--gputest", "3"});
  EXPECT_EQ(allowed.code, 0) << allowed.output;
  EXPECT_NE(allowed.output.find("Bildabweichung zur CPU-Skalierung"), std::string::npos) << allowed.output;
}

TEST_F(SelftestModes, FailingRoutinesEndWithExitCodeOne) {
  env["DISPLAY"] = "";  // no X server at all: no capture backend opens
  auto capture = run({"--captest"});
  EXPECT_EQ(capture.code, 1) << capture.output;
  EXPECT_FALSE(report_file("captest.txt").empty());
  auto audio = run({"--audioloop", "1"});  // no audio server: the speaker thread fails
  EXPECT_EQ(audio.code, 1) << audio.output;
  EXPECT_NE(audio.output.find("PROBLEM: "), std::string::npos);
  // Listing devices on a machine without sound is a valid answer, so this ends with 0, unlike the
  // loop above.
  auto devices = run({"--audiodev"});
  EXPECT_EQ(devices.code, 0);
  // rfind with start position 0 can match only at the beginning, which makes it a starts-with
  // check.
  EXPECT_EQ(devices.output.rfind("Mikrofon:      keines\n", 0), 0u) << devices.output;
}

TEST_F(SelftestModes, P2pReportAgainstLoopbackResponders) {
  test::StunResponder first, second, third;
  ASSERT_TRUE(first.ok() && second.ok() && third.ok());
  // Replaces the unreachable defaults with three live local responders, joined by semicolons. This
  // has to happen before run, and the responders must outlive the child.
  env["TN_STUN"] = first.address() + ";" + second.address() + ";" + third.address();
  auto result = run({"--p2ptest"}, 60s);
  EXPECT_EQ(result.code, 0) << result.output;
  auto file = report_file("p2ptest.txt");
  EXPECT_FALSE(file.empty());
  EXPECT_EQ(result.output, file + "\n");
  EXPECT_GT(first.requests_seen(), 0);
}

}  // namespace
}  // namespace wl
