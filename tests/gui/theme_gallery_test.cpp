// Each preset's button fills as a real window shows them at rest, under the pointer and pressed,
// read back from the X server.
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/gui/gui_window.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "gui/x_commands.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

using test::first_output_line;

// A small widget gallery: one big button on the page background.
class Gallery : public gui::App {
 public:
  // The watcher runs at the end of each update, after the button has been submitted, and gets the
  // same frame, so it can close the window from there.
  explicit Gallery(std::function<void(gui::Frame&)> watch) : watch_(std::move(watch)) {}
  void update(gui::Frame& frame) override {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("galerie", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImGui::SetCursorPos(ImVec2(50, 50));
    // The button covers x 50 to 250 and y 50 to 150. The probed pixel (150, 100) is therefore its
    // centre, and a pointer at (10, 10) is outside it. The ## prefix keeps ImGui from drawing a
    // label over that pixel.
    ImGui::Button("##knopf", ImVec2(200, 100));
    ImGui::End();
    // Keeps updates coming without any input, so the done flag is noticed soon after it is set.
    frame.request_repaint_after(10ms);
    watch_(frame);
  }

 private:
  std::function<void(gui::Frame&)> watch_;
};

// Bytes arrive as blue, green, red, hence the crossed indices. Each channel may be off by 2, so an
// expected 100 accepts 98 to 102. A read of fewer than four bytes counts as no match, and the
// caller polls on.
bool near(const std::vector<std::uint8_t>& bgra, Rgba expected) {
  auto close = [](int a, int b) { return std::abs(a - b) <= 2; };
  return bgra.size() >= 4 && close(bgra[2], expected.r) && close(bgra[1], expected.g) && close(bgra[0], expected.b);
}

// Turns the byte order round for the failure text: 10 20 30 in memory prints as 302010.
std::string hex(const std::vector<std::uint8_t>& bgra) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", bgra[2], bgra[1], bgra[0]);
  return text;
}

TEST(ThemeGallery, RestHoverAndPressFillsMatchEachPreset) {
  std::string why;
  auto server = test::XServer::start({.width = 800, .height = 600}, &why);
  if (!server) GTEST_SKIP() << why;
  server->use_for_process();
  const std::string xdotool = "DISPLAY=" + server->display() + " xdotool ";
  for (const auto& preset : theme_presets()) {
    Appearance appearance;
    appearance.preset = std::string(preset.key);
    Theme theme = theme_for(appearance);
    StyleVisuals visuals = style_visuals(theme, appearance.radius);
    // Set by the prober thread and read by the drawing code, hence atomic. The failures list needs
    // no lock because it is read only after the join.
    std::atomic<bool> done{false};
    std::thread prober;
    std::vector<std::string> failures;
    gui::WindowOptions options;
    options.title = "Galerie";
    options.width = 300;
    options.height = 200;
    auto result = gui::run_native_window(
        options, gui::Renderer::OpenGl, gui::Acceleration::Preferred,
        [&](gui::Frame& root) -> Result<std::unique_ptr<gui::App>> {
          apply_theme(root.context(), appearance);
          return std::unique_ptr<gui::App>(new Gallery([&](gui::Frame& frame) {
            // Probing needs its own thread, because the window has to go on drawing while the
            // colours are awaited.
            if (frame.frame_number() == 2) {
              prober = std::thread([&] {
                // With --sync, xdotool waits until a window of this title exists, so the id is
                // there for the pointer moves.
                std::string id = first_output_line(xdotool + "search --sync --name '^Galerie$'");
                test::XPainter painter(server->display());
                // Polls up to 200 times with 20 ms between reads, about 4 seconds plus reading
                // time, since a new state shows only after a later frame. Only the last colour
                // seen goes into the failure.
                auto probe = [&](const char* state, Rgba expected) {
                  std::vector<std::uint8_t> seen;
                  for (int i = 0; i < 200; ++i) {
                    seen = painter.read_bgra({150, 100, 1, 1});
                    if (near(seen, expected)) return;
                    std::this_thread::sleep_for(20ms);
                  }
                  failures.push_back(std::string(preset.key) + " " + state + ": " + hex(seen));
                };
                first_output_line(xdotool + "mousemove --window " + id + " 10 10");
                // Fills can be translucent, so the expected colour is the fill blended over the
                // page background.
                probe("rest", composite_over(visuals.rest.weak_fill, theme.bg));
                first_output_line(xdotool + "mousemove --window " + id + " 150 100");
                probe("hover", composite_over(visuals.hovered.weak_fill, theme.bg));
                // Relies on the hover step having left the pointer on the button; pressed
                // elsewhere, it would not change the fill.
                first_output_line(xdotool + "mousedown 1");
                probe("press", composite_over(visuals.pressed.weak_fill, theme.bg));
                // The next preset's window opens on the same server and must not start with the
                // button held down.
                first_output_line(xdotool + "mouseup 1");
                done = true;
              });
            }
            if (done) frame.close();
          }));
        });
    // Joined before the ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable would terminate the process.
    if (prober.joinable()) prober.join();
    ASSERT_TRUE(result) << result.error_text();
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
  }
}

}  // namespace
}  // namespace wl
