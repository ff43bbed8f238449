// The window start's rules: links, renderer choice, icon, failure texts, deadline, the one decision
// between start and watchdog, and the order of the system-integration steps.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "main/start_watchdog.h"
#include "main/window_start.h"
#include "shared/window_start_state.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// A link is an argument that begins with one of the two schemes and a colon. Letter case does not
// matter, and the argument comes back unchanged.
TEST(WindowStart, LinkArgument) {
  EXPECT_EQ(find_link_argument({"prog", "--tray", "WENDLOOP:control/1"}), "WENDLOOP:control/1");
  // With two links present, the earlier argument is returned.
  EXPECT_EQ(find_link_argument({"prog", "tarnovelle://setup/x", "wendloop:y"}), "tarnovelle://setup/x");
  EXPECT_EQ(find_link_argument({"wendloop:first"}), "wendloop:first");  // the program path counts
  // Neither a scheme without its colon nor a link behind a leading space counts.
  EXPECT_FALSE(find_link_argument({"prog", "wendloop", "tarnovelle", " wendloop:x"}));
}

// Only the whole words dx, directx and gles choose GLES, in any letter case. Spaces are not
// trimmed, and an empty or unset value leaves the choice at OpenGL, as does any other word.
TEST(WindowStart, RendererChoice) {
  struct Case { std::optional<std::string> value; bool gles; };
  for (const auto& c : std::vector<Case>{{"DX", true}, {"DirectX", true}, {"dx", true}, {"GLES", true},
                                         {"gles", true}, {" dx", false}, {"d x", false}, {"dx ", false},
                                         {"opengl", false}, {"", false}, {std::nullopt, false}, {"glx", false}}) {
    EXPECT_EQ(renderer_is_directx(c.value), c.gles) << c.value.value_or("(unset)");
  }
}

// The built-in icon must decode to 256 x 256 x 4 = 262144 bytes. Data that cannot be decoded gives
// a single pixel instead of an error, so a window can still be given an icon.
TEST(WindowStart, IconAndItsFallback) {
  auto icon = load_window_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  EXPECT_EQ(icon.rgba.size(), 256u * 256 * 4);
  // A valid PNG signature and the length of the first chunk, then nothing: it passes a signature
  // check but cannot be decoded.
  std::vector<std::uint8_t> broken = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  auto fallback = window_icon_from(broken);
  EXPECT_EQ(fallback.width, 1);
  EXPECT_EQ(fallback.height, 1);
  EXPECT_EQ(fallback.rgba, (std::vector<std::uint8_t>{0x38, 0xbd, 0xf8, 0xff}));
}

// The explanation is picked by words found in the error text, ignoring case. The second list marks
// the borders: a display that cannot be opened is no graphics problem, and "pixelformat" without
// its space is not recognised.
TEST(WindowStart, GraphicsTextTable) {
  const std::string refused = "Der Start wurde vom Betriebssystem abgewiesen.";
  for (const char* text : {"OpenGL 3: x", "GLX: no fbconfig", "WGL", "EGL_BAD_MATCH", "No available video mode",
                           "cannot make Context", "Pixel Format", "bad surface"}) {
    EXPECT_NE(gui_failure_explanation(text), refused) << text;
  }
  for (const char* text : {"X11: Failed to open display", "", "pixelformat", "gl"}) {
    EXPECT_EQ(gui_failure_explanation(text), refused) << text;
  }
  std::string graphics = gui_failure_explanation("opengl");
  // The size counts UTF-8 bytes, so each bullet sign adds three. Any change to the wording has to
  // change this number too.
  EXPECT_EQ(graphics.size(), 466u);
  // The text ends in a letter, so whoever appends to it must supply the line break.
  EXPECT_EQ(graphics.back(), 'n');
  EXPECT_NE(graphics.find("         \xe2\x80\xa2 Grafiktreiber des Servers installieren\n"), std::string::npos);
}

TEST(WindowStart, MessageNamesTheProgramWithoutExe) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("TN_CONFIG", dir.path().string());
  // The braces have to come out as they went in, which shows that the error text is not used as a
  // format string.
  std::string message = gui_failure_message("E {} x");
  EXPECT_NE(message.find("\n    wendloop --install-service\n"), std::string::npos);
  EXPECT_EQ(message.find(".exe"), std::string::npos);
  // rfind from position 0 can match only at the start, so this tests the beginning of the message.
  EXPECT_EQ(message.rfind("Wendloop konnte kein Fenster oeffnen.\n\n", 0), 0u);
  EXPECT_NE(message.find("Technische Meldung:\nE {} x\n\nAlle Einzelheiten stehen in:\n" +
                         (dir.path() / "start.log").string()),
            std::string::npos);
}

// The configuration directory "neu" does not exist yet, so the report has to create it before it
// can write the log.
TEST(WindowStart, ReportWritesOneStartLogLine) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("TN_CONFIG", (dir.path() / "neu").string());
  env.set("DISPLAY", ":");  // the box returns at once
  report_gui_failure("kaputt");
  std::ifstream log(dir.path() / "neu" / "start.log");
  std::string line, extra;
  ASSERT_TRUE(std::getline(log, line));
  // The second read must fail, which proves that the report is a single line.
  EXPECT_FALSE(std::getline(log, extra));
  std::regex pattern(R"(^\[unix \d+\] Start fehlgeschlagen \(Wendloop 0\.29\.4\): kaputt$)");
  EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

// The value must be a whole number that fits 64 bits, with an optional plus sign; anything else
// gives 25. 18446744073709551615 is the largest that fits and is kept, while twenty nines overflow
// and fall back. Zero is a real deadline, not a missing one.
TEST(StartWatchdog, DeadlineTable) {
  struct Case { std::optional<std::string> value; std::uint64_t seconds; };
  for (const auto& c : std::vector<Case>{{"+30", 30}, {"0", 0}, {"-5", 25}, {"2.5", 25}, {"", 25}, {"+", 25},
                                         {"99999999999999999999", 25}, {"18446744073709551615", 18446744073709551615ull},
                                         {" 7", 25}, {std::nullopt, 25}}) {
    EXPECT_EQ(window_deadline_seconds(c.value), c.seconds) << c.value.value_or("(unset)");
  }
}

// Start and watchdog racing: exactly one of them decides, and a frame after the decision is refused.
TEST(WindowStartState, OneDecision) {
  // Which thread wins varies from run to run, so the race is repeated with a new state each round.
  for (int round = 0; round < 200; ++round) {
    WindowStartState state;
    std::atomic<int> decided{0};
    // Each call returns whether it made the decision, and true adds 1. The sum is 1 whichever
    // thread came first; 2 would mean two reports, 0 none at all.
    std::thread watchdog([&] { decided += state.give_up_if_pending(); });
    std::thread start([&] { decided += state.give_up(); });
    watchdog.join();
    start.join();
    EXPECT_EQ(decided.load(), 1);
    EXPECT_FALSE(state.note_frame());
    EXPECT_FALSE(state.window_alive());
  }
  // The opposite order: once a frame has been noted, further frames are accepted and the watchdog
  // can no longer give up.
  WindowStartState up;
  EXPECT_TRUE(up.note_frame());
  EXPECT_TRUE(up.note_frame());
  EXPECT_FALSE(up.give_up_if_pending());  // a window that drew keeps running
  EXPECT_TRUE(up.window_alive());
}

// Stands in for the system-integration steps: each one only notes its name and returns a fixed
// answer. The answers include failures on purpose, so the order tests also show that the start
// goes on after them. The lambdas hold this, so the recorder must outlive the steps it hands out.
struct StepRecorder {
  std::vector<std::string> calls;
  // Answer of the instance claim; false plays a second program start.
  bool claimed = true;
  WindowStartSteps steps() {
    WindowStartSteps s;
    s.spawn_game_input_thread = [this](const SharedHost&) { calls.push_back("game_input"); };
    // True here arrives at the cleanup as no_service = false, recorded as "leftover_cleanup 0".
    s.service_is_installed = [this] { calls.push_back("service_is_installed"); return true; };
    s.spawn_leftover_cleanup = [this](const SharedHost&, bool no_service) {
      calls.push_back(std::string("leftover_cleanup ") + (no_service ? "1" : "0"));
    };
    // The ending decides: wendloop:ok is accepted and handed over, tarnovelle:kaputt is not.
    s.parse_link = [this](const std::string& link) { calls.push_back("parse_link " + link); return link.ends_with("ok"); };
    // The failed hand-over must not end the start; is_installed_copy is expected right after it.
    s.hand_over_link = [this](const std::string& link) { calls.push_back("hand_over " + link); return Result<void>(fail("voll")); };
    s.is_installed_copy = [this] { calls.push_back("is_installed_copy"); return false; };
    s.read_setup_trailer = [this] { calls.push_back("read_setup_trailer"); return std::optional<SetupTrailer>(); };
    s.claim_instance_mutex = [this](bool agent) { calls.push_back(std::string("claim ") + (agent ? "agent" : "gui")); return claimed; };
    s.url_handler_points_here = [this] { calls.push_back("url_handler_points_here"); return false; };
    // Fails as well, and repair_autostart still has to follow.
    s.ensure_url_schemes = [this] { calls.push_back("ensure_url_schemes"); return Result<void>(fail("nein")); };
    s.repair_autostart = [this] { calls.push_back("repair_autostart"); return Result<void>(); };
    s.note_ui_reopened = [this] { calls.push_back("note_ui_reopened"); };
    s.spawn_gui_instance_watch = [this](const SharedHost&) { calls.push_back("watch_gui_instance"); };
    s.spawn_tray_thread = [this](const SharedHost&) { calls.push_back("tray"); };
    s.spawn_gui_heartbeat = [this] { calls.push_back("heartbeat"); };
    return s;
  }
};

// Points the configuration at a temporary directory and sets a deadline far longer than any test,
// so the watchdog stays quiet. The two renderer variables are removed because values from the
// caller's shell would change which attempts are made.
struct WindowPath : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  StartupState startup{std::make_shared<SharedHostState>(), ""};
  StepRecorder recorder;
  std::vector<gui::WindowOptions> opened;
  WindowPath() {
    env.set("TN_CONFIG", dir.path().string());
    env.set("TN_FENSTER_FRIST_SEK", "100000");
    env.unset("TN_TEST_GL_KAPUTT");
    env.unset("TN_RENDERER");
  }
  // Reports success without building the app, so the path finishes at the first attempt. The
  // options are kept, so tests can check what would have been opened.
  OpenWindow fake_window() {
    return [this](const gui::WindowOptions& options, gui::Renderer, gui::Acceleration, const gui::AppCreator&) {
      recorder.calls.push_back("window");
      opened.push_back(options);
      return Result<void>();
    };
  }
};

// Comparing the whole list fixes the order and also rules out extra calls. Without --agent the
// tray and heartbeat steps run, while note_ui_reopened and the instance watch do not.
TEST_F(WindowPath, StepsRunInOrderForTheWindow) {
  Arguments args({"prog", "--tray", "wendloop:ok"});
  EXPECT_EQ(run_window_path(args, startup, recorder.steps(), fake_window()), 0);
  std::vector<std::string> expected = {"game_input", "service_is_installed", "leftover_cleanup 0",
                                       "parse_link wendloop:ok", "hand_over wendloop:ok", "is_installed_copy",
                                       "read_setup_trailer", "claim gui", "url_handler_points_here",
                                       "ensure_url_schemes", "repair_autostart", "tray", "heartbeat", "window"};
  EXPECT_EQ(recorder.calls, expected);
  ASSERT_EQ(opened.size(), 1u);
  // The effect of --tray: the window is created but not shown.
  EXPECT_FALSE(opened[0].visible);
  EXPECT_EQ(opened[0].title, "Wendloop");
  EXPECT_EQ(opened[0].width, 1100);
  EXPECT_EQ(opened[0].min_height, 470);
}

// With --agent the claim is made for the agent, and note_ui_reopened and the instance watch take
// the place of tray and heartbeat. The rejected link leaves no hand_over entry.
TEST_F(WindowPath, AgentStepsAndABadLinkIsNotHandedOver) {
  Arguments args({"prog", "--agent", "tarnovelle:kaputt"});
  EXPECT_EQ(run_window_path(args, startup, recorder.steps(), fake_window()), 0);
  std::vector<std::string> expected = {"game_input", "service_is_installed", "leftover_cleanup 0",
                                       "parse_link tarnovelle:kaputt", "is_installed_copy", "read_setup_trailer",
                                       "claim agent", "url_handler_points_here", "ensure_url_schemes",
                                       "repair_autostart", "note_ui_reopened", "watch_gui_instance", "window"};
  EXPECT_EQ(recorder.calls, expected);
  // at() throws if no window was opened, where plain indexing would read past the end.
  EXPECT_TRUE(opened.at(0).visible);
}

// Losing the claim is a normal end: exit code 0, one message and no window.
TEST_F(WindowPath, SecondInstanceEndsWithoutWindow) {
  recorder.claimed = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_window_path(Arguments({"prog"}), startup, recorder.steps(), fake_window()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Wendloop laeuft bereits - Fenster nach vorne geholt.\n");
  EXPECT_TRUE(opened.empty());
}

// The first two attempts are refused before the window function is called, so it sees only the
// third, with GLES. The steps are left empty, and the path has to cope with that.
TEST_F(WindowPath, TestSwitchSkipsTheFirstTwoAttempts) {
  env.set("TN_TEST_GL_KAPUTT", "1");
  std::vector<gui::Renderer> renderers;
  OpenWindow window = [&](const gui::WindowOptions&, gui::Renderer renderer, gui::Acceleration, const gui::AppCreator&) {
    renderers.push_back(renderer);
    return Result<void>();
  };
  EXPECT_EQ(run_window_path(Arguments({"prog"}), startup, WindowStartSteps{}, window), 0);
  EXPECT_EQ(renderers, std::vector<gui::Renderer>{gui::Renderer::Gles});
  // Only the exact value 1 turns the switch on. With these the first attempt goes through with
  // OpenGL and, having succeeded, stays the only one.
  for (const char* value : {"11", "true", ""}) {
    env.set("TN_TEST_GL_KAPUTT", value);
    renderers.clear();
    EXPECT_EQ(run_window_path(Arguments({"prog"}), startup, WindowStartSteps{}, window), 0);
    EXPECT_EQ(renderers, std::vector<gui::Renderer>{gui::Renderer::OpenGl}) << value;
  }
}

}  // namespace
}  // namespace wl
