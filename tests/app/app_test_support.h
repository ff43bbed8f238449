/*
 * Drives App::update without a real window, so a test decides what time it is, what input arrives
 * and whether a close was requested. A test sets these, calls run_frame, and then reads what the
 * app asked for from the counters in FakeFrame. Input lasts for one frame, while the counters add
 * up until the test ends. AppFixtureBase ties the parts together, and each App it makes works on
 * the same shared host state and clock.
 */
#pragma once
// Headless frames of the home window: a fake root window that records what the frame loop asked of
// it, a clock the test moves, and an ImGui context to draw into.
#include <imgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/gui/gui_fonts.h"
#include "support/tempenv/temp_env.h"

namespace wl::test {

// Steady time moves just through advance(), so timers fire exactly when a test says so. Wall time
// is the real one, so stored timestamps are realistic but not under the test's control.
class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return now; }
  std::int64_t unix_millis() const override { return system_clock().unix_millis(); }
  void advance(std::chrono::milliseconds by) { now += by; }
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
};

class FakeFrame final : public gui::Frame {
 public:
  explicit FakeFrame(ImGuiContext* context) : context_(context) {}
  ImGuiContext* context() override { return context_; }
  const std::vector<gui::InputEvent>& events() const override { return events_; }
  std::uint64_t frame_number() const override { return frame_number_; }
  bool is_root() const override { return true; }
  bool is_embedded() const override { return false; }
  float content_scale() const override { return 1.0f; }
  const gui::Fonts& fonts() const override { return fonts_; }
  void set_font_sizes(const gui::FontSizes&) override {}
  void request_repaint_after(std::chrono::milliseconds delay) override { repaint_delays.push_back(delay); }
  bool close_requested() const override { return close_request; }
  void cancel_close() override { ++close_cancels; }
  void close() override { closed = true; }
  // Counts calls, not changes: hiding a window that is already hidden adds to hides again.
  void set_visible(bool visible) override { (visible ? shows : hides) += 1; visible_ = visible; }
  bool visible() const override { return visible_; }
  void focus() override { ++focuses; }
  void set_fullscreen(bool) override {}
  void set_cursor(gui::Cursor) override {}
  void request_screenshot() override { ++screenshot_requests; }
  // Reports success without calling the draw function, so the contents of additional windows are
  // not drawn here.
  bool show_viewport(const std::string&, const gui::ViewportOptions&, const std::function<void(Frame&)>&) override {
    return true;
  }

  void key(unsigned long keysym) {
    gui::InputEvent event;
    event.kind = gui::InputEvent::Kind::KeyDown;
    event.keysym = keysym;
    events_.push_back(event);
  }
  void add(gui::InputEvent event) { events_.push_back(std::move(event)); }
  void screenshot(gui::Picture picture) {
    gui::InputEvent event;
    event.kind = gui::InputEvent::Kind::Screenshot;
    event.picture = std::make_shared<gui::Picture>(std::move(picture));
    events_.push_back(event);
  }
  // Drops the input of the finished frame; otherwise a key or close request would act again in the
  // next one.
  void next_frame() {
    events_.clear();
    close_request = false;
    ++frame_number_;
  }

  bool close_request = false;
  int close_cancels = 0;
  int hides = 0;
  int shows = 0;
  int focuses = 0;
  int screenshot_requests = 0;
  bool closed = false;
  std::vector<std::chrono::milliseconds> repaint_delays;

 private:
  ImGuiContext* context_;
  gui::Fonts fonts_;
  std::vector<gui::InputEvent> events_;
  std::uint64_t frame_number_ = 1;
  bool visible_ = true;
};

// An ImGui context for the frames of one test.
class HeadlessContext {
 public:
  HeadlessContext() {
    // NewFrame needs a built font atlas, so the fonts come first. The context borrows the atlas,
    // which as a member outlives the destructor body.
    gui::build_fonts(atlas_, gui::FontSizes{}, 1.0f);
    context_ = ImGui::CreateContext(&atlas_);
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from reading or writing its settings file, which would carry window state from
    // one run to the next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1180, 800);
    // ImGui's own time advances by this step per frame, however far the fake clock moves.
    io.DeltaTime = 1.0f / 60;
  }
  ~HeadlessContext() { ImGui::DestroyContext(context_); }
  ImGuiContext* get() { return context_; }

  void run_frame(App& app, FakeFrame& frame) {
    ImGui::NewFrame();
    app.update(frame);
    ImGui::Render();
    frame.next_frame();
  }

 private:
  ImFontAtlas atlas_;
  ImGuiContext* context_ = nullptr;
};

// Isolated folders, a shared host state on a loopback relay address and a fake clock.
struct AppFixtureBase {
  IsolatedFolders folders;
  TempDir config;
  FakeClock clock;
  HeadlessContext imgui;
  // Takes its context from imgui, which therefore has to be declared before it.
  FakeFrame frame{imgui.get()};
  SharedHost shared = std::make_shared<SharedHostState>();

  AppFixtureBase() {
    folders.env.set("TN_CONFIG", config.path().string());
    // A loopback address keeps the tests from reaching a relay outside this machine.
    shared->relay_url = "ws://127.0.0.1:9";
  }
  std::unique_ptr<App> make_app(bool start_hidden = false,
                                std::optional<std::pair<std::string, std::string>> link = std::nullopt) {
    return std::make_unique<App>(shared, start_hidden, std::move(link), clock);
  }
};

}  // namespace wl::test
