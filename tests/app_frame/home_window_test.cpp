// The home frame in a real window under a private X server, used as a person uses it: xdotool moves,
// clicks and types, and the window's pixels are read back from the server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "app/home_frame.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "shared/runtime.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/window_harness.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Wendloop Rahmen";

bool near(Rgba a, Rgba b, int tolerance = 2) { return test::near(a, b, tolerance); }

std::string hex(Rgba c) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x", c.r, c.g, c.b);
  return text;
}

class HomeWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    env_.set("TN_CONFIG", config_.path().string());
    env_.set("TN_RELAY", "wss://127.0.0.1:9/");
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = "wss://127.0.0.1:9/";
  }

  void use_preset(const std::string& preset) {
    std::ofstream(config_ / "appearance.json") << "{\"preset\": \"" << preset << "\"}";
  }

  // Runs the window on this thread and the probe on another; the window closes when the probe ends.
  void run(int width, int height, const std::function<void()>& probe) {
    window_.options().width = width;
    window_.options().height = height;
    window_.run(shared_, probe);
  }

  Page page() { return window_.read<Page>([](wl::App& app) { return app.page; }); }
  std::string search_text() { return window_.read<std::string>([](wl::App& app) { return app.search_text; }); }

  // A window 1000 wide: a pixel in the pill's padding right of its text, and whether the ID label left
  // of the pill has some pixel away from the header fill.
  static constexpr int kPillX = 1000 - 14 - 5, kPillY = 24;
  bool id_label_inked(const Theme& theme) {
    for (const Rgba& c : window_.row(1000 - 14 - 200, kPillY, 110)) {
      if (!near(c, theme.panel, 20)) return true;
    }
    return false;
  }

  test::WindowHarness window_{{.title = kTitle, .screen_width = 1600, .screen_height = 900}};
  test::TempDir config_;
  test::ScopedEnv env_;
  SharedHost shared_;
};

// The rows of the rail where the selected entry's fill shows, left of its icon.
constexpr int kFillProbeX = 13;

TEST_F(HomeWindow, RailClicksSelectThePageWithAccentFill) {
  run(1000, 700, [&] {
    Theme theme = current_theme();
    ASSERT_TRUE(theme.dark);
    Rgba selected = composite_over(rail_selected_fill(theme), theme.panel);
    // The start entry is selected at first: find its fill.
    int first = -1, last = -1;
    ASSERT_TRUE(window_.eventually([&] {
      first = last = -1;
      auto column = window_.bgra(kFillProbeX, 0, 1, 400);
      for (int y = 0; y < 400; ++y) {
        Rgba c{column[y * 4 + 2], column[y * 4 + 1], column[y * 4], 255};
        if (near(c, selected)) {
          if (first < 0) first = y;
          last = y;
        }
      }
      return first >= 0 && last - first > 20;
    })) << "no selected fill " << hex(selected) << " in the rail";
    int start_centre = (first + last) / 2;
    EXPECT_NEAR(last - first, 34, 6);

    struct Step {
      int index;  // rail order
      Page page;
    };
    const Step steps[] = {{1, Page::Devices}, {2, Page::Meetings}, {3, Page::Friends}, {4, Page::Settings},
                          {0, Page::Start}};
    std::set<std::vector<std::uint8_t>> titles;
    int previous = 0;
    for (const auto& step : steps) {
      int centre = start_centre + 38 * step.index;
      window_.click_at(28, centre);
      EXPECT_TRUE(window_.eventually([&] { return page() == step.page; })) << step.index;
      EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(kFillProbeX, centre), selected); }))
          << step.index << ": " << hex(window_.pixel(kFillProbeX, centre));
      EXPECT_TRUE(window_.eventually([&] {
        return near(window_.pixel(kFillProbeX, start_centre + 38 * previous), theme.panel);
      })) << step.index;
      // The header's title changes with the page: its pixels differ for each of the five.
      std::this_thread::sleep_for(100ms);
      titles.insert(window_.bgra(56 + 14, 8, 140, 32));
      previous = step.index;
    }
    EXPECT_EQ(titles.size(), 5u);
    window_.save_screenshot("rail_start.png");
  });
}

TEST_F(HomeWindow, TypingInTheSearchFieldOnSettingsOpensDevices) {
  run(1000, 700, [&] {
    Theme theme = current_theme();
    window_.on_window([](wl::App& app) { app.page = Page::Settings; });
    // The search field is the run of the input colour in the header's middle row.
    int field_left = -1, field_right = -1;
    ASSERT_TRUE(window_.eventually([&] {
      field_left = field_right = -1;
      auto line = window_.row(56, 24, 1000 - 56);
      for (int x = 0; x < static_cast<int>(line.size()); ++x) {
        if (near(line[x], theme.input)) {
          if (field_left < 0) field_left = x;
          field_right = x;
        }
      }
      return field_right - field_left > 150;
    }));
    window_.click_at(56 + (field_left + field_right) / 2, 24);
    window_.type("123");
    EXPECT_TRUE(window_.eventually([&] { return search_text() == "123"; })) << search_text();
    EXPECT_EQ(page(), Page::Devices);
    window_.save_screenshot("search_devices.png");
    window_.key("BackSpace BackSpace BackSpace");
    EXPECT_TRUE(window_.eventually([&] { return search_text().empty(); }));
    EXPECT_EQ(page(), Page::Devices);  // clearing keeps the page
  });
}

// A point of the page area away from every grid line and all content.
constexpr int kHaloX = 420, kHaloY = 330;

TEST_F(HomeWindow, NavyPaintsTheHaloDunkelThePlainBackground) {
  for (std::string preset : {"navy", "dunkel"}) {
    use_preset(preset);
        run(1000, 700, [&] {
      Theme theme = current_theme();
      std::this_thread::sleep_for(300ms);
      window_.save_screenshot("backdrop_" + preset + ".png");
      Rgba seen;
      if (theme.backdrop_glow) {
        EXPECT_EQ(preset, "navy");
        // The halo sits over the background: the pixel settles on a colour other than bg.
        EXPECT_TRUE(window_.eventually([&] {
          seen = window_.pixel(kHaloX, kHaloY);
          return !near(seen, theme.panel, 0) && !near(seen, Rgba{0, 0, 0, 255}, 0) && !near(seen, theme.bg, 2);
        })) << hex(seen) << " vs bg " << hex(theme.bg);
      } else {
        EXPECT_EQ(preset, "dunkel");
        EXPECT_TRUE(window_.eventually([&] {
          seen = window_.pixel(kHaloX, kHaloY);
          return near(seen, theme.bg, 0);
        })) << hex(seen) << " vs bg " << hex(theme.bg);
      }
    });
  }
}

// The page title's first inked column: the column's left edge plus the glyph's side bearing.
int first_title_column(HomeWindow* test, std::function<std::vector<Rgba>(int)> read_row, Rgba bg, int width) {
  int leftmost = width;
  for (int y = 48 + 10; y < 48 + 10 + 26; ++y) {
    auto line = read_row(y);
    for (int x = 0; x < static_cast<int>(line.size()); ++x) {
      if (!near(line[x], bg, 24)) {
        leftmost = std::min(leftmost, x);
        break;
      }
    }
  }
  (void)test;
  return leftmost;
}

TEST_F(HomeWindow, PageColumnCentresWithMargin110At1400) {
  // The central panel's content width is the window less the rail (56) and its margins (2 x 16).
  struct Case {
    int window_width;
    int margin;
  };
  for (const Case c : {Case{1400 + 56 + 32, 110}, Case{1000, 0}}) {
        run(c.window_width, 600, [&] {
      Theme theme = current_theme();
      int column_left = 56 + 16 + c.margin;
      int seen = -1;
      EXPECT_TRUE(window_.eventually([&] {
        seen = 56 + first_title_column(this, [&](int y) { return window_.row(56, y, 400); }, theme.bg, 400);
        return seen >= column_left && seen <= column_left + 4;
      })) << "window " << c.window_width << ": title starts at " << seen << ", column at " << column_left;
    });
  }
}

TEST_F(HomeWindow, TransferStripShowsBothListsAndClearsFinishedRows) {
  run(1000, 700, [&] {
    Theme theme = current_theme();
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(500, 690), theme.bg, 0); }))
        << hex(window_.pixel(500, 690));
    TransferEntry done_row;
    done_row.name = "bericht.pdf";
    done_row.total = done_row.done = 1000;
    done_row.finished = true;
    TransferEntry running_row;
    running_row.name = "film.mkv";
    running_row.incoming = true;
    running_row.total = 3145728;
    running_row.done = 1572864;
    shared_->transfers.set({done_row});
    shared_->host_transfers.set({running_row});
    // The strip comes up at the bottom, in the panel colour.
    ASSERT_TRUE(window_.eventually([&] { return near(window_.pixel(990, 690), theme.panel, 0); }))
        << hex(window_.pixel(990, 690));
    // Its header row: "Dateien", then the two buttons; "Liste leeren" is the second run of button fill.
    Rgba button = composite_over(style_visuals(theme, 10).rest.weak_fill, theme.panel);
    auto clear_button = [&]() -> std::optional<std::pair<int, int>> {
      int top = 690;
      while (top > 400 && near(window_.pixel(990, top - 1), theme.panel, 0)) --top;
      for (int y = top + 4; y < top + 30; ++y) {
        std::vector<std::pair<int, int>> runs;
        auto line = window_.row(0, y, 1000);
        for (int x = 0; x < 1000; ++x) {
          if (!near(line[x], button, 1)) continue;
          if (!runs.empty() && x - runs.back().second <= 3) runs.back().second = x;
          else runs.push_back({x, x});
        }
        std::erase_if(runs, [](auto r) { return r.second - r.first < 30; });
        if (runs.size() >= 2) return std::pair((runs[1].first + runs[1].second) / 2, y);
      }
      return std::nullopt;
    };
    std::optional<std::pair<int, int>> at;
    ASSERT_TRUE(window_.eventually([&] { return (at = clear_button()).has_value(); })) << "buttons " << hex(button);
    window_.save_screenshot("transfer_strip.png");
    window_.click_at(at->first, at->second);
    // The finished viewer row goes, the running host row stays, and so does the strip.
    EXPECT_TRUE(window_.eventually([&] { return shared_->transfers.get().empty(); }));
    EXPECT_EQ(shared_->host_transfers.get().size(), 1u);
    EXPECT_TRUE(near(window_.pixel(990, 690), theme.panel, 0));
    shared_->host_transfers.with([](std::vector<TransferEntry>& rows) { rows[0].finished = true; });
    std::this_thread::sleep_for(100ms);  // let the smaller strip settle before looking for its button
    ASSERT_TRUE(window_.eventually([&] { return (at = clear_button()).has_value(); }));
    window_.click_at(at->first, at->second);
    EXPECT_TRUE(window_.eventually([&] { return shared_->host_transfers.get().empty(); }));
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(990, 690), theme.bg, 0); }))
        << hex(window_.pixel(990, 690));
  });
}

TEST_F(HomeWindow, StatusPillFollowsRelayStateAndKeepsTheId) {
  run(1000, 700, [&] {
    Theme theme = current_theme();
    Rgba on = composite_over(at_percent(theme.good, 14), theme.panel);
    Rgba off = theme.surface;
    const int pill_x = kPillX, pill_y = kPillY;
    auto id_inked = [&] { return id_label_inked(theme); };
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), off); }))
        << hex(window_.pixel(pill_x, pill_y));
    EXPECT_FALSE(id_inked());
    shared_->own_id.set("123456789");
    shared_->relay_state = 1;
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), on); }))
        << hex(window_.pixel(pill_x, pill_y));
    EXPECT_TRUE(window_.eventually(id_inked));
    window_.save_screenshot("pill_ready.png");
    shared_->relay_state = 2;
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), off); }))
        << hex(window_.pixel(pill_x, pill_y));
    EXPECT_TRUE(id_inked());  // offline keeps the ID beside the pill
    // Beside the service: no host session of its own (state 0), the agent's fresh ID.
    shared_->relay_state = 0;
    shared_->agent_hosts = true;
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), on); }))
        << hex(window_.pixel(pill_x, pill_y));
  });
}

// The window's own host session registers at the loopback test relay; the relay then stops.
TEST_F(HomeWindow, PillAgainstTheTestRelayReadsReadyThenOfflineKeepingTheId) {
  env_.set("TN_ALLOW_INSECURE_RELAY", "1");
  env_.set("TN_PROBE_ZIELE", "127.0.0.1:9");
  env_.set("TN_RETRY_SEK", "600");  // no new attempt: the link stays in state 2 once lost
  auto relay = std::make_unique<test::TestRelay>();
  shared_->relay_url = relay->url();
  shared_->device_name.set("Pillenrechner");
  const std::string identity(64, 'c');
  install_process_runtime();  // the session handling's own work runs there
  auto loop = std::make_unique<test::LoopThread>(2);
  auto task = loop->start(host_session_task(identity, shared_, false, make_host_session_handling(shared_)));
  run(1000, 700, [&] {
    Theme theme = current_theme();
    Rgba on = composite_over(at_percent(theme.good, 14), theme.panel);
    Rgba off = theme.surface;
    const int pill_x = kPillX, pill_y = kPillY;
    auto id_inked = [&] { return id_label_inked(theme); };
    ASSERT_TRUE(window_.eventually([&] { return !shared_->own_id.get().empty(); })) << shared_->host_status.get();
    EXPECT_EQ(shared_->own_id.get(), relay->id_for(identity));
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), on); }))
        << hex(window_.pixel(pill_x, pill_y));
    EXPECT_TRUE(window_.eventually(id_inked));
    window_.save_screenshot("pill_relay_ready.png");

    relay.reset();
    // The host empties its own ID on the loss; a frame drawn after that must still show it.
    ASSERT_TRUE(window_.eventually([&] { return shared_->relay_state == 2 && shared_->own_id.get().empty(); }));
    window_.on_window([](wl::App&) {});
    window_.on_window([](wl::App&) {});
    EXPECT_TRUE(window_.eventually([&] { return near(window_.pixel(pill_x, pill_y), off); }))
        << hex(window_.pixel(pill_x, pill_y));
    EXPECT_TRUE(window_.eventually(id_inked)) << "the ID left the header with the relay";
    EXPECT_EQ(shared_->relay_state, 2);  // still offline: the pill reads st.no_net
    window_.save_screenshot("pill_relay_offline.png");
  });
  loop.reset();
}

}  // namespace
}  // namespace wl
