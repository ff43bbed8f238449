// `--uitest` as a real process, and its verdict over screens that come out empty.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "base/files.h"
#include "main/ui_selftest.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProcessRun {
  int code = -1;
  std::vector<std::string> lines;
};

// The process environment of a run: its own temporary, home and data folders; no outside address.
struct UiTestProcess : ::testing::Test {
  test::TempDir dir;
  test::MeetServer meet_server;  // must hear nothing: the pre-join page polls and joins nothing
  UiTestProcess() {
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "home");
  }
  // Network addresses point at the local machine and DISPLAY is empty, so the run needs neither a
  // network nor a screen. Both rounds of a test share the same folders, so the second run meets
  // whatever the first one left.
  ProcessRun run() {
    test::ChildProcess child({WENDLOOP_BINARY, "--uitest"},
                             {{"TMPDIR", (dir / "tmp").string()},
                              {"HOME", (dir / "home").string()},
                              {"ProgramData", (dir / "programdata").string()},
                              {"TN_REGISTRY_DIR", (dir / "registry").string()},
                              {"TN_RELAY", "ws://127.0.0.1:9/tn/ws"},
                              {"TN_MEET", meet_server.base()},
                              {"TN_STUN", "127.0.0.1:9;127.0.0.1:9;127.0.0.1:9"},
                              {"TN_LOKAL_PROBE", "127.0.0.1:9"},
                              {"TN_PROBE_ZIELE", "127.0.0.1:9"},
                              {"TN_FEEDBACK_URL", "https://127.0.0.1:9/feedback"},
                              {"PULSE_SERVER", "unix:" + (dir / "no-pulse").string()},
                              {"DISPLAY", ""}});
    ProcessRun result;
    // A run that doesn't end within 120 seconds counts as -1, which fails the check for 0. The
    // lines are read only after this wait.
    result.code = child.wait_exit(120s).value_or(-1);
    result.lines = child.lines();
    return result;
  }
  // Matches by prefix, so a folder with anything added to the plain name is found too.
  std::vector<std::string> test_folders() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir / "tmp")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("tn-uitest")) found.push_back(name);
    }
    return found;
  }
};

// The least count a line's label must reach.
std::size_t least_for(const std::string& label) {
  // The order of the cases matters: the exact and longer names come before the general "Meet "
  // prefix. "Meet Beitritt" needs 30 shapes, and would need 40 if the prefix were tried first.
  if (label == "Meet Beitritt") return 30;
  if (label == "Meet Warteschirm") return 12;
  if (label.starts_with("Meet Bild-im-Bild")) return 12;
  if (label.starts_with("Meet ")) return 40;
  return 10;
}

TEST_F(UiTestProcess, EveryScreenReachesItsCountAndNoFolderStays) {
  // Another run's or user's folder of the plain name is none of this run's business.
  fs::create_directories(dir / "tmp" / "tn-uitest");
  std::ofstream(dir / "tmp" / "tn-uitest" / "fremd.txt") << "bleibt";
  const std::regex line(R"((.+): (\d+) Formen gezeichnet)");
  // The second round shows that a run also works in folders that an earlier run has used.
  for (int round = 0; round < 2; ++round) {
    ProcessRun result = run();
    EXPECT_EQ(result.code, 0) << round;
    // The sanitizer build adds its summary on the error output at exit: only the self-test's lines count.
    std::vector<std::string> labels, verdicts;
    for (const std::string& text : result.lines) {
      std::smatch m;
      // Error lines are gathered with the verdict, so the comparison with the single "UITEST OK"
      // below also fails on any FEHLER line.
      if (text.starts_with("UITEST") || text.starts_with("FEHLER")) verdicts.push_back(text);
      if (!std::regex_match(text, m, line)) continue;
      EXPECT_TRUE(verdicts.empty()) << "after the verdict: " << text;
      labels.push_back(m[1]);
      EXPECT_GE(std::stoul(m[2]), least_for(m[1])) << text;
    }
    EXPECT_EQ(verdicts, std::vector<std::string>{"UITEST OK"});
    // An ASSERT, because the fixed indexes up to 25 below would otherwise read past the end of a
    // shorter list.
    ASSERT_EQ(labels.size(), 26u);
    EXPECT_EQ(labels[0], "Start");
    EXPECT_EQ(labels[7], "Sitzung Vollbild");
    EXPECT_EQ(labels[9], "Meet Warteschirm");
    EXPECT_EQ(labels[25], "Meet Bild-im-Bild (Beispiel 0, eigen false)");
    EXPECT_EQ(test_folders(), std::vector<std::string>{"tn-uitest"}) << round;
  }
  EXPECT_EQ(read_file(dir / "tmp" / "tn-uitest" / "fremd.txt").value_or(""), "bleibt");
  EXPECT_TRUE(meet_server.records().empty());
}

// The demo in this process, with its data in a folder of the test's own.
struct UiVerdict : ::testing::Test {
  test::IsolatedFolders folders;
  // Set in the constructor, so the data folder is in place before judge() builds a demo.
  UiVerdict() { folders.env.set("TN_CONFIG", (folders.root / "cfg").string()); }

  struct Outcome {
    bool ok = true;
    int code = -1;
    std::vector<std::string> lines;
  };
  // Lets the caller change one screen of an otherwise real plan, then draws and judges it as a
  // whole. The output goes to a temporary file, as the functions write to a FILE, and is read back
  // as lines without their newlines.
  Outcome judge(const std::function<void(UiSelftestPlan&)>& spoil) {
    gui::HeadlessScreen screen;
    UiDemo demo(screen, std::make_shared<SharedHostState>());
    UiSelftestPlan plan = demo.plan();
    spoil(plan);
    std::FILE* out = std::tmpfile();
    Outcome outcome;
    outcome.ok = draw_ui_screens(screen, plan, out);
    outcome.code = print_ui_verdict(outcome.ok, out);
    // A stream that was written to has to be repositioned before it is read, and the reading has
    // to begin at the start.
    std::rewind(out);
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) {
      std::string text = buffer;
      if (!text.empty() && text.back() == '\n') text.pop_back();
      outcome.lines.push_back(text);
    }
    std::fclose(out);
    return outcome;
  }
  static std::size_t screen_named(const UiSelftestPlan& plan, const std::string& label) {
    for (std::size_t i = 0; i < plan.screens.size(); ++i) {
      if (plan.screens[i].label == label) return i;
    }
    // A function that returns a value can't use ASSERT. The failure is recorded and index 0 keeps
    // the test running.
    ADD_FAILURE() << label;
    return 0;
  }
};

TEST_F(UiVerdict, APageDrawingOnlyItsFrameFailsWithEveryLinePrinted) {
  std::size_t screens = 0;
  Outcome outcome = judge([&](UiSelftestPlan& plan) {
    // Counted before the draw so that the line count can be compared with the plan: one line a
    // screen plus the verdict, which shows that a failing screen doesn't stop the others.
    screens = plan.screens.size();
    plan.screens[screen_named(plan, "Geraete")].draw = [](gui::Frame&) {
      ImGui::SetNextWindowSize({1100, 720});
      ImGui::Begin("##nur-rahmen", nullptr, ImGuiWindowFlags_NoSavedSettings);
      ImGui::End();
    };
  });
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code, 1);
  ASSERT_EQ(outcome.lines.size(), screens + 1);
  // A single digit means fewer than ten shapes, so the empty window does draw something, but too
  // little to pass.
  EXPECT_TRUE(std::regex_match(outcome.lines[1], std::regex(R"(Geraete: [0-9] Formen gezeichnet)"))) << outcome.lines[1];
  EXPECT_EQ(outcome.lines[2].rfind("Einstellungen: ", 0), 0u);
  EXPECT_EQ(outcome.lines.back(), "UITEST FAIL");
}

TEST_F(UiVerdict, ASelfViewWithoutItsOwnTileIsNamed) {
  Outcome outcome = judge([](UiSelftestPlan& plan) {
    const std::size_t with_own = screen_named(plan, "Meet Bild-im-Bild (Beispiel 0, eigen true)");
    // Both screens now draw the same picture. Each still draws enough on its own, so only a
    // comparison of the two can tell that the own tile is missing.
    plan.screens[with_own].draw = plan.screens[screen_named(plan, "Meet Bild-im-Bild (Beispiel 0, eigen false)")].draw;
  });
  EXPECT_EQ(outcome.code, 1);
  ASSERT_GE(outcome.lines.size(), 2u);
  EXPECT_EQ(outcome.lines[outcome.lines.size() - 2], "FEHLER: eigene Kachel im Bild-im-Bild fehlt (Beispiel 0)");
  EXPECT_EQ(outcome.lines.back(), "UITEST FAIL");
  // The closing bracket right after the number occurs in the error line's form, not in the screen
  // labels seen here, which go on with "eigen". So this finds only a wrongly blamed second
  // example.
  for (const std::string& line : outcome.lines) EXPECT_EQ(line.find("(Beispiel 2)"), std::string::npos) << line;
}

}  // namespace
}  // namespace wl
