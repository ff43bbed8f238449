// The GUI layer in real windows on a private X server: shared textures, per-window input, event
// order inside one frame, hidden windows, and the failure box.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "platform/gui/failure_box.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/gui_texture.h"
#include "platform/gui/gui_window.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "gui/x_commands.h"

namespace wl::gui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::command_output;

// Runs small apps in windows on an X server started for each GuiLayer test and checks the events,
// fonts and pixels they got. SetUp points the process at the server; run_script then wraps a
// per-frame function in a ScriptApp and returns once that function gives false or the time bound
// passes. Results leave the run through test locals captured by reference, which are checked after
// it has ended. Clicks and keys come from xdotool, run as a shell command. The later tests cover
// the failure box, image decoding, font baking and the headless run, the last three without an X
// server.
class GuiLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1280, .height = 800}, &why);
    if (!server_) GTEST_SKIP() << why;
    server_->use_for_process();
  }
  // Its output's first line.
  std::string xdotool(const std::string& arguments) {
    // The arguments become part of a shell line, so callers can add a pipe to head and must quote
    // their window-name patterns themselves.
    return test::first_output_line("DISPLAY=" + server_->display() + " xdotool " + arguments + " 2>/dev/null");
  }
  std::unique_ptr<test::XServer> server_;
};

// An app that runs a function per frame and closes the run after a time bound.
class ScriptApp : public App {
 public:
  explicit ScriptApp(std::function<bool(Frame&)> step) : step_(std::move(step)) {}
  void update(Frame& frame) override {
    // Keeps frames coming when no input arrives; the scripts count frames and would otherwise
    // stall.
    frame.request_repaint_after(10ms);
    // The time is checked first, so the step no longer runs once 60 seconds have passed. A
    // timed-out run closes just like a finished one, which is why the tests check their own
    // variables after the result.
    if (Clock::now() - started_ > 60s || !step_(frame)) frame.close();
  }

 private:
  std::function<bool(Frame&)> step_;
  // Set when the app is created inside the run, so the bound counts from there and starts anew for
  // each run.
  Clock::time_point started_ = Clock::now();
};

Result<void> run_script(const WindowOptions& options, std::function<bool(Frame&)> step) {
  return run_native_window(options, Renderer::OpenGl, Acceleration::Preferred,
                           [step](Frame&) -> Result<std::unique_ptr<App>> { return std::unique_ptr<App>(new ScriptApp(step)); });
}

// The clicks below use fixed positions that rely on this 320 by 240 size; (250, 200), for example,
// must still lie inside the window.
WindowOptions small_window(const std::string& title, bool visible = true) {
  WindowOptions options;
  options.title = title;
  options.app_name = "WendloopTest";
  options.width = 320;
  options.height = 240;
  options.visible = visible;
  return options;
}

void fill_with_image(void* texture) {
  // Stretches the picture over the whole display, so any pixel of a screenshot can be compared
  // with it.
  ImGui::GetBackgroundDrawList()->AddImage(texture, ImVec2(0, 0), ImGui::GetIO().DisplaySize);
}

// Gives the first match, or null if there is none. The pointer leads into the passed vector, so
// use it while that vector is alive and unchanged.
const InputEvent* find_event(const std::vector<InputEvent>& events, InputEvent::Kind kind) {
  for (const auto& e : events)
    if (e.kind == kind) return &e;
  return nullptr;
}

TEST_F(GuiLayer, TextureMadeInOneWindowDrawsInAnother) {
  Picture red{4, 4, {}};
  // One colour for all 16 pixels, so stretching the picture to 200 by 150 does not change what the
  // middle shows.
  for (int i = 0; i < 16; ++i) red.rgba.insert(red.rgba.end(), {230, 20, 40, 255});
  std::shared_ptr<Texture> texture;
  std::shared_ptr<Picture> seen;
  for (Renderer renderer : {Renderer::OpenGl, Renderer::Gles}) {
    seen.reset();
    auto result = run_native_window(
        small_window("Wurzel"), renderer, Acceleration::Preferred, [&](Frame&) -> Result<std::unique_ptr<App>> {
          return std::unique_ptr<App>(new ScriptApp([&](Frame& root) {
            // Made once per run in the root's frame and then drawn by the child, which is the
            // sharing under test. The reset below leaves it empty for the second renderer.
            if (!texture) texture = *make_texture(red);
            root.show_viewport("kind", {.title = "Kind", .width = 200, .height = 150}, [&](Frame& child) {
              EXPECT_FALSE(child.is_embedded());
              fill_with_image(texture->imgui_id());
              // Asked for once; the picture comes back as an event, so the child must be shown on
              // further frames until it arrives.
              if (child.frame_number() == 3) child.request_screenshot();
              if (auto shot = find_event(child.events(), InputEvent::Kind::Screenshot)) seen = shot->picture;
            });
            if (seen) texture.reset();  // released while the root context is current
            return !seen;
          }));
        });
    ASSERT_TRUE(result) << result.error_text();
    ASSERT_TRUE(seen);
    ASSERT_EQ(seen->width, 200);
    // Row 75 and column 100 of a 200 pixel wide picture with four bytes per pixel: (75 * 200 +
    // 100) * 4 = byte 60400.
    const std::uint8_t* middle = &seen->rgba[(75 * 200 + 100) * 4];
    EXPECT_NEAR(middle[0], 230, 2);
    EXPECT_NEAR(middle[1], 20, 2);
    EXPECT_NEAR(middle[2], 40, 2);
  }
}

// Share of lit pixels in the rectangle of a text drawn light on black at (10, 10), and whether the band
// below it stayed dark: a font whose texture went missing or stale draws nothing or garbage.
struct InkProbe {
  double lit_share = 0;
  bool below_dark = true;
};
// Expects the text at (10, 10), where draw_probe_text puts it. Nothing is checked against the
// picture's edges, so the shot must be at least 30 rows taller than the text and 10 columns wider.
InkProbe probe_ink(const Picture& shot, ImVec2 size) {
  InkProbe probe;
  // Looks at the green byte alone, which is enough for white text on a dark ground.
  auto lit = [&](int x, int y) { return shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4 + 1] > 100; };
  int count = 0, all = 0;
  for (int y = 10; y < 10 + static_cast<int>(size.y); ++y)
    for (int x = 10; x < 10 + static_cast<int>(size.x); ++x) count += lit(x, y), ++all;
  // A text of no size gives 0 instead of a division by zero, and so fails the lower limit in the
  // test.
  probe.lit_share = all ? double(count) / all : 0;
  // Leaves six rows free under the text. For a height of 14 the text covers rows 10 to 23 and the
  // dark band rows 30 to 43.
  for (int y = 16 + static_cast<int>(size.y); y < 30 + static_cast<int>(size.y); ++y)
    for (int x = 0; x < shot.width; ++x) probe.below_dark = probe.below_dark && !lit(x, y);
  return probe;
}

ImVec2 draw_probe_text(ImFont* font) {
  // Drawn at the font's own size, so the glyphs come from the atlas unscaled, and the size
  // returned below is the one probe_ink must scan.
  ImGui::GetBackgroundDrawList()->AddText(font, font->FontSize, ImVec2(10, 10), IM_COL32_WHITE, "MMMM");
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "MMMM");
}

TEST_F(GuiLayer, ChildAskingForMeetingSizesBakesThemForItselfOnly) {
  bool root_ever_had_meeting_fonts = false, child_closed = false;
  int root_frames_after_child = 0;
  std::shared_ptr<Picture> child_shot, root_shot;
  ImVec2 child_text, root_text;
  auto result = run_script(small_window("Wurzel"), [&](Frame& root) {
    // Collected on each root frame, also while the child has its meeting sizes, so fonts that
    // showed up in the root for a single frame would be noticed.
    root_ever_had_meeting_fonts = root_ever_had_meeting_fonts || !root.fonts().meeting.empty();
    if (!child_shot) {
      root.show_viewport("kind", {.title = "Kind", .width = 200, .height = 150}, [&](Frame& child) {
        child.set_font_sizes({.meeting = true});
        // The sizes asked for above are not there in the same frame; until they are, the child
        // draws nothing and asks for no screenshot.
        if (child.fonts().meeting_bold.empty()) return;
        child_text = draw_probe_text(child.fonts().meeting_bold.back().second);
        child.request_screenshot();
        if (auto shot = find_event(child.events(), InputEvent::Kind::Screenshot)) child_shot = shot->picture;
      });
      // A limit for the case that the fonts or the shot never come: the run then ends and the
      // check on child_shot fails.
      return root.frame_number() < 500;
    }
    // The child closes after the first frame without it; then the root's texts still draw from its atlas.
    child_closed = child_closed || root_frames_after_child++ > 0;
    root_text = draw_probe_text(root.fonts().ui);
    // The counter is 0 on the first frame without the child and 1 on the second, so child_closed
    // turns true on the second and no shot is asked for earlier.
    if (child_closed) root.request_screenshot();
    if (auto shot = find_event(root.events(), InputEvent::Kind::Screenshot)) root_shot = shot->picture;
    return !root_shot;
  });
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_FALSE(root_ever_had_meeting_fonts);
  ASSERT_TRUE(child_shot);
  ASSERT_TRUE(child_closed);
  ASSERT_TRUE(root_shot);
  for (auto [shot, size] : {std::pair{child_shot, child_text}, std::pair{root_shot, root_text}}) {
    InkProbe probe = probe_ink(*shot, size);
    // Missing glyphs would leave the share near 0 and solid blocks would bring it near 1; readable
    // letters lie between these limits.
    EXPECT_GT(probe.lit_share, 0.15);
    EXPECT_LT(probe.lit_share, 0.85);
    EXPECT_TRUE(probe.below_dark);
  }
}

TEST_F(GuiLayer, ClickReachesOnlyItsOwnWindow) {
  int root_buttons = 0, child_buttons = 0;
  std::atomic<bool> clicked{false};
  std::thread clicker;
  auto result = run_script(small_window("Wurzel"), [&](Frame& root) {
    for (const auto& e : root.events()) root_buttons += e.kind == InputEvent::Kind::ButtonDown;
    root.show_viewport("kind", {.title = "Kindfenster", .width = 200, .height = 150}, [&](Frame& child) {
      for (const auto& e : child.events()) child_buttons += e.kind == InputEvent::Kind::ButtonDown;
      // Must hold for one frame only: assigning to a std::thread that is still joinable ends the
      // process.
      if (child.frame_number() == 2) {
        // Runs beside the GUI thread, since xdotool waits for the window while frames have to go
        // on for the click to be seen.
        clicker = std::thread([&] {
          std::string id = xdotool("search --sync --name '^Kindfenster$' | head -1");
          xdotool("mousemove --window " + id + " 50 50 click 1");
          clicked = true;
        });
      }
    });
    return child_buttons == 0;
  });
  // Joined before the first ASSERT, which may leave the test early; destroying a joinable thread
  // would end the process.
  if (clicker.joinable()) clicker.join();
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_TRUE(clicked);
  EXPECT_EQ(child_buttons, 1);
  EXPECT_EQ(root_buttons, 0);
}

TEST_F(GuiLayer, PressAndReleaseInOneFrameKeepTheirOrderAndMakeAClick) {
  std::vector<InputEvent::Kind> one_frame;
  bool button_clicked = false;
  auto result = run_script(small_window("Klick"), [&](Frame& frame) {
    // Puts the ImGui window exactly over the native one, so the 300 by 200 button lies under the
    // click at (150, 100).
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin("flaeche", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::Button("Knopf", ImVec2(300, 200))) button_clicked = true;
    ImGui::End();
    std::vector<InputEvent::Kind> buttons;
    for (const auto& e : frame.events())
      if (e.kind == InputEvent::Kind::ButtonDown || e.kind == InputEvent::Kind::ButtonUp) buttons.push_back(e.kind);
    // Filled only when two button events come in the same frame; a press and a release spread over
    // two frames leave it empty and fail the size check.
    if (buttons.size() == 2) one_frame = buttons;
    if (frame.frame_number() == 3) {
      // The click happens while this frame is still busy: both events wait for the next frame.
      std::string id = xdotool("search --sync --name '^Klick$' | head -1");
      xdotool("mousemove --window " + id + " 150 100 click 1");
      // Holds the GUI thread so that the press and the release have both arrived before the next
      // frame collects its events.
      std::this_thread::sleep_for(300ms);
    }
    return !button_clicked;
  });
  ASSERT_TRUE(result) << result.error_text();
  ASSERT_EQ(one_frame.size(), 2u);
  EXPECT_EQ(one_frame[0], InputEvent::Kind::ButtonDown);
  EXPECT_EQ(one_frame[1], InputEvent::Kind::ButtonUp);
  EXPECT_TRUE(button_clicked);
}

TEST_F(GuiLayer, AClickFollowedAtOnceByAMoveAwayStillClicksItsButton) {
  bool button_clicked = false;
  auto result = run_script(small_window("Klick und weg"), [&](Frame& frame) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin("flaeche", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(20, 20));
    // Covers x 20 to 120 and y 20 to 80. The click at (70, 50) hits its middle and the move to
    // (250, 200) ends well outside, so passing on just the last pointer position would miss the
    // button.
    if (ImGui::Button("Knopf", ImVec2(100, 60))) button_clicked = true;
    ImGui::End();
    if (frame.frame_number() == 3) {
      // Move in, click and move away while this frame is still busy: all of it waits for the next frames.
      std::string id = xdotool("search --sync --name '^Klick und weg$' | head -1");
      xdotool("mousemove --window " + id + " 70 50 click 1 mousemove --window " + id + " 250 200");
      std::this_thread::sleep_for(300ms);
    }
    // The frame limit makes a lost click fail early instead of waiting for the 60 second bound.
    return !button_clicked && frame.frame_number() < 60;
  });
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_TRUE(button_clicked);
}

TEST_F(GuiLayer, KeysCarryTheirLevelZeroKeysymAndTextComesSeparately) {
  std::vector<InputEvent> keys;
  std::string text;
  auto result = run_script(small_window("Tasten"), [&](Frame& frame) {
    for (const auto& e : frame.events()) {
      if (e.kind == InputEvent::Kind::KeyDown || e.kind == InputEvent::Kind::KeyUp) keys.push_back(e);
      // The cast is enough for the one ASCII letter expected here; a larger codepoint would be
      // cut.
      if (e.kind == InputEvent::Kind::Text) text += static_cast<char>(e.codepoint);
    }
    if (frame.frame_number() == 2) {
      std::string id = xdotool("search --sync --name '^Tasten$' | head -1");
      // Waits until the window has the focus before the keys are sent.
      xdotool("windowfocus --sync " + id);
      xdotool("key --window " + id + " shift+a");
    }
    // Shift and A each go down and up, which makes four key events. The run goes on until these
    // and the text have come, in whichever order.
    return text.empty() || keys.size() < 4;
  });
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(text, "A");
  const InputEvent* a_down = nullptr;
  // The pointer stays valid because the run is over and nothing is added to keys any more.
  for (const auto& e : keys)
    if (e.kind == InputEvent::Kind::KeyDown && e.keysym == 'a') a_down = &e;
  ASSERT_TRUE(a_down);  // 'a', not 'A': the key's first level whatever the modifiers
  EXPECT_TRUE(a_down->mods & 1);  // shift
  EXPECT_FALSE(a_down->repeat);
}

TEST_F(GuiLayer, HiddenWindowKeepsCountingFrames) {
  std::uint64_t frames = 0;
  bool ever_visible = false;
  auto result = run_script(small_window("Versteckt", false), [&](Frame& frame) {
    frames = frame.frame_number();
    ever_visible = ever_visible || frame.visible();
    return frames < 20;
  });
  ASSERT_TRUE(result) << result.error_text();
  // The step stops at the first frame number that is not below 20, so exactly 20 also shows that
  // no number was skipped there.
  EXPECT_EQ(frames, 20u);
  EXPECT_FALSE(ever_visible);
}

TEST_F(GuiLayer, FrontRequestFromAnotherThreadShowsTheHiddenRoot) {
  std::thread requester;
  bool shown = false;
  auto result = run_script(small_window("Vorne", false), [&](Frame& frame) {
    // The window starts hidden and the step itself does nothing to show it, so visible() can turn
    // true only through this request.
    if (frame.frame_number() == 2) requester = std::thread([] { request_root_to_front(); });
    shown = frame.visible();
    return !shown;
  });
  if (requester.joinable()) requester.join();
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_TRUE(shown);
}

TEST_F(GuiLayer, RootKeepsItsIniFileWhileChildrenComeAndGo) {
  test::TempDir dir;
  WindowOptions options = small_window("Ini");
  options.ini_path = (dir / "fenster.ini").string();
  auto result = run_script(options, [&](Frame& root) {
    ImGui::Begin("Liste");
    ImGui::End();
    // The child is shown up to frame 3 and then no longer asked for, so the root runs on without
    // it until frame 8 and must still write its own window list.
    if (root.frame_number() < 4) root.show_viewport("kind", {.title = "Kind"}, [](Frame&) {});
    return root.frame_number() < 8;
  });
  ASSERT_TRUE(result) << result.error_text();
  std::ifstream ini(dir / "fenster.ini");
  std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[Window][Liste]"), std::string::npos) << text;
}

TEST_F(GuiLayer, FailingAppCreatorIsTheRunsError) {
  // Calls run_native_window directly because run_script has a creator that always succeeds.
  auto result = run_native_window(small_window("Fehler"), Renderer::OpenGl, Acceleration::Preferred,
                                  [](Frame&) -> Result<std::unique_ptr<App>> { return fail("kaputt"); });
  ASSERT_FALSE(result);
  EXPECT_NE(result.error_text().find("kaputt"), std::string::npos);
}

TEST_F(GuiLayer, FailureBoxClosesOnReturn) {
  // The box blocks its caller until it is closed, so it runs on another thread while this one
  // finds it and presses the key.
  auto shown = std::async(std::launch::async, [] { return show_failure_box("Wendloop - Start fehlgeschlagen", "Zeile 1\nZeile 2"); });
  std::string id = xdotool("search --sync --name '^Wendloop - Start fehlgeschlagen$' | head -1");
  ASSERT_FALSE(id.empty());
  test::XPainter painter(server_->display());
  // The box is drawn: its red error disc is somewhere in the window's first 60 rows.
  auto geometry = command_output("DISPLAY=" + server_->display() + " xdotool getwindowgeometry --shell " + id);
  int x = 0, y = 0;
  // The shell output has other lines before the position, so parsing starts at "X=".
  std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d\nY=%d", &x, &y);
  bool red = false;
  for (int attempt = 0; attempt < 100 && !red; ++attempt) {
    // A square of 32 by 32 pixels, 20 in from the window's upper left corner. The bytes come as
    // blue, green, red, alpha, so red is at i + 2 and blue at i.
    auto pixels = painter.read_bgra({x + 20, y + 20, 32, 32});
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) red = red || (pixels[i + 2] > 180 && pixels[i] < 60);
    // The window can be found before it is painted, so the pixels are read up to 100 times, 50 ms
    // apart.
    if (!red) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(red);
  // The box must still be open here; otherwise the check below would not show that Return closed
  // it.
  ASSERT_EQ(shown.wait_for(0s), std::future_status::timeout);
  xdotool("key --window " + id + " Return");
  ASSERT_EQ(shown.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(shown.get());
}

TEST(FailureBox, ReturnsAtOnceWithoutDisplay) {
  test::ScopedEnv env;
  env.set("DISPLAY", ":");
  auto started = Clock::now();
  EXPECT_FALSE(show_failure_box("T", "M"));
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST(Images, BrokenPngAndSvgAreErrors) {
  std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  EXPECT_FALSE(decode_png(junk));
  EXPECT_FALSE(decode_png({}));
  EXPECT_FALSE(rasterize_svg_alpha("<svg", 16, 16));
  auto disc = rasterize_svg_alpha(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="4" fill="#123456"/></svg>)",
      20, 20);
  ASSERT_TRUE(disc) << disc.error_text();
  // The 10 by 10 view box is drawn at 20 by 20, so the circle has its centre at (10, 10) and a
  // radius of 8 pixels. The + 3 picks the alpha byte.
  EXPECT_EQ(disc->rgba[(10 * 20 + 10) * 4 + 3], 255);  // centre covered
  EXPECT_EQ(disc->rgba[3], 0);                         // corner empty
  // The colour given in the SVG does not matter; only its coverage is kept, in alpha.
  EXPECT_EQ(disc->rgba[(10 * 20 + 10) * 4], 255);      // white, to be tinted
}

// fontconfig reads its configuration once per process: this test's process sees no fonts at all.
TEST(Fonts, WithoutFontFilesTheDefaultFontStandsInAndHeadExists) {
  test::TempDir dir;
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before fontconfig is asked for a font.
  std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><fontconfig><dir>" << (dir / "none").string()
                                    << "</dir><cachedir>" << (dir / "cache").string() << "</cachedir></fontconfig>";
  test::ScopedEnv env;
  env.set("FONTCONFIG_FILE", (dir / "fonts.conf").string());
  EXPECT_FALSE(find_font_file("DejaVu Sans", false));
  ImFontAtlas atlas;
  Fonts fonts = build_fonts(atlas, FontSizes{}, 1.0f);
  ASSERT_TRUE(fonts.ui);
  // With no file to load, the heading font is the same object as the text font, and the atlas
  // holds just that one.
  EXPECT_EQ(fonts.head, fonts.ui);
  EXPECT_EQ(atlas.Fonts.Size, 1);
  EXPECT_TRUE(atlas.IsBuilt());
}

TEST(Fonts, DejaVuBakedAtTheAskedSizes) {
  // Needed first, because build_fonts falls back to a default font without these files and the
  // sizes below would then test the wrong one.
  ASSERT_TRUE(find_font_file("DejaVu Sans", false));
  ASSERT_TRUE(find_font_file("DejaVu Sans", true));
  EXPECT_FALSE(find_font_file("Keine Solche Schrift", false));
  ImFontAtlas atlas;
  Fonts fonts = build_fonts(atlas, FontSizes{.body = 14, .heading = 20}, 1.5f);
  // Sizes are multiplied by the scale: 14 * 1.5 = 21 for the text and 20 * 1.5 = 30 for the
  // heading.
  EXPECT_FLOAT_EQ(fonts.ui->FontSize, 21.0f);
  EXPECT_FLOAT_EQ(fonts.head->FontSize, 30.0f);
  EXPECT_NE(fonts.head, fonts.ui_bold);
  // The lookup without fallback gives null for a missing glyph, where the plain one would hide the
  // gap behind a substitute.
  for (ImWchar c : {0x00e4, 0x0153, 0x2026, 0x201e, 0x2022}) EXPECT_TRUE(fonts.ui->FindGlyphNoFallback(c)) << c;
}

TEST(Fonts, MeetingSizesAreBakedWithTheirSymbolsOnlyWhenAskedFor) {
  ImFontAtlas plain_atlas;
  Fonts plain = build_fonts(plain_atlas, FontSizes{}, 1.0f);
  EXPECT_TRUE(plain.meeting.empty());
  EXPECT_TRUE(plain.meeting_bold.empty());
  ImFontAtlas atlas;
  Fonts fonts = build_fonts(atlas, FontSizes{.meeting = true}, 1.0f);
  ASSERT_EQ(fonts.meeting.size(), 10u);
  ASSERT_EQ(fonts.meeting_bold.size(), 5u);
  EXPECT_FLOAT_EQ(fonts.meeting.front().first, 9);
  // Each entry pairs its point size with its font; at scale 1.0 the baked size equals the points,
  // here 18 for the last.
  EXPECT_FLOAT_EQ(fonts.meeting.back().second->FontSize, 18);
  EXPECT_FLOAT_EQ(fonts.meeting_bold.front().first, 14);
  for (const auto& [points, font] : fonts.meeting)
    for (ImWchar c : {0x00b7, 0x00d7, 0x2013, 0x2026, 0x2190, 0x2192, 0x2194, 0x2212, 0x00fc, 0x00df})
      EXPECT_TRUE(font->FindGlyphNoFallback(c)) << points << " " << c;
}

TEST(Headless, RunsFramesWithoutWindow) {
  int frames = 0;
  auto result = run_headless({.width = 400, .height = 300, .frames = 3}, [&](Frame&) -> Result<std::unique_ptr<App>> {
    return std::unique_ptr<App>(new ScriptApp([&](Frame& frame) {
      frames = static_cast<int>(frame.frame_number());
      EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 400);
      EXPECT_TRUE(frame.fonts().head);
      // The step never asks to close, so it is the frame count of 3 that ends the run.
      return true;
    }));
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace wl::gui
