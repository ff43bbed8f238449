#pragma once
// `--uitest`: the main screens drawn once each without a window, with demo data in a throwaway folder;
// what each drew is counted and held against a least count, and one verdict line ends the run.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gui/gui_window.h"
#include "shared/host_state.h"

namespace wl {

class App;

struct UiScreen {
  std::string label;
  int width = 0;
  int height = 0;
  std::size_t least = 0;  // fewer shapes fail the run
  int frames = 1;         // only the last frame is counted: the earlier ones let the layout settle
  std::function<void()> prepare;  // once, before the first frame
  std::function<void(gui::Frame&)> draw;
};

// The self view must draw more with the own tile than without: indexes of the two screens.
struct OwnTileCheck {
  std::size_t scene = 0;
  std::size_t with_own = 0;
  std::size_t without_own = 0;
};

struct UiSelftestPlan {
  std::vector<UiScreen> screens;
  std::vector<OwnTileCheck> own_tile_checks;
};

// The application record with the demo data, the sample pictures and the plan over them. Needs the
// headless context current and TN_CONFIG pointing at the throwaway folder.
class UiDemo {
 public:
  UiDemo(gui::HeadlessScreen& screen, SharedHost shared);
  ~UiDemo();
  UiDemo(const UiDemo&) = delete;
  UiDemo& operator=(const UiDemo&) = delete;

  App& app() { return *app_; }
  UiSelftestPlan plan();

 private:
  struct Pictures;
  std::unique_ptr<App> app_;
  std::unique_ptr<Pictures> pictures_;
};

// Draws every screen and prints its line, then a line for each own-tile check that fails; true when all held.
bool draw_ui_screens(gui::HeadlessScreen& screen, const UiSelftestPlan& plan, std::FILE* out);
// Prints "UITEST OK" or "UITEST FAIL" and flushes; the exit code: 0 for OK, 1 for FAIL.
int print_ui_verdict(bool ok, std::FILE* out);

// The whole mode over the process's shared host state; the exit code.
int run_ui_selftest(const SharedHost& shared);

}  // namespace wl
