// The settings frame and the devices page in a real window under a private X server: xdotool points
// and clicks, pixels are read back from the server, the clipboard is read with xclip.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/page_card.h"
#include "app/settings_frame.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/window_harness.h"
#include "support/xserver/x_server.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Wendloop Einstellungen";

class SettingsWindow : public testing::Test {
 protected:
  void SetUp() override {
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    env_.set("TN_CONFIG", config_.path().string());
    env_.set("TN_RELAY", "ws://127.0.0.1:9/");
    window_.options().ini_path = (config_ / "imgui.ini").string();
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = "ws://127.0.0.1:9/";
  }

  void run(const std::function<void()>& probe) {
    window_.run(shared_, probe, [](wl::App& app) { app.page = Page::Settings; });
  }

  test::WindowHarness window_{{.title = kTitle, .width = 1200, .height = 800, .full_update = true}};
  test::TempDir config_;
  test::ScopedEnv env_;
  SharedHost shared_;
};

TEST_F(SettingsWindow, ClickedEntryIsSelectedAndFilledWithTheAccentAtFourteenPercent) {
  run([&] {
    auto look = window_.rect("nav:set.look");
    ASSERT_TRUE(look);
    // Off the entry first, so the hover fill is not what is read.
    Theme theme = current_theme();
    window_.click_on(*look);
    EXPECT_TRUE(window_.eventually(
        [&] { return window_.read<int>([](wl::App& app) { return int(app.settings_page); }) == 5; }));
    window_.move_to(5, 5);
    Rgba expected = composite_over(scaled_color(theme.accent, 0.14f), theme.bg);
    int x = static_cast<int>(look->x0) + 3, y = static_cast<int>((look->y0 + look->y1) / 2);
    EXPECT_TRUE(window_.eventually([&] { return test::near(window_.pixel(x, y), expected, 3); }))
        << "pixel " << int(window_.pixel(x, y).r) << "," << int(window_.pixel(x, y).g) << ","
        << int(window_.pixel(x, y).b);
  });
}

TEST_F(SettingsWindow, NewLinkLandsOnTheSystemClipboard) {
  run([&] {
    window_.on_window([](wl::App& app) {
      apply_setup_outcome(app,
                          SetupOutcome{SetupOutcome::Created{"abc", "wendloop://setup/abc", "https://w.test/s/abc"}});
    });
    EXPECT_TRUE(window_.eventually([&] { return window_.clipboard() == "https://w.test/s/abc"; }))
        << window_.clipboard();
    EXPECT_EQ(window_.read<std::string>([](wl::App& app) { return app.setup_message; }), std::string(tr("dep.copied")));
    window_.on_window([](wl::App& app) {
      apply_setup_outcome(app, SetupOutcome{SetupOutcome::Created{"def", "wendloop://setup/def", ""}});
    });
    EXPECT_TRUE(window_.eventually([&] { return window_.clipboard() == "wendloop://setup/def"; }))
        << window_.clipboard();
  });
}

TEST_F(SettingsWindow, DeviceGroupFoldSurvivesARestart) {
  Book book;
  for (int i = 1; i <= 2; ++i) {
    Partner p;
    p.id = "30000000" + std::to_string(i);
    p.name = "Gerät " + std::to_string(i);
    p.favorite = i == 1;
    book.entries.push_back(p);
  }
  book.save();
  set_ui_language_from("de");
  const std::string favourites = std::string("group:") + tr("dev.group_fav");
  const std::string offline = std::string("group:") + tr("dev.group_offline");
  // The gap between the favourites header and the offline header: one row when open, none when folded.
  auto gap = [&] {
    auto fav = window_.rect(favourites), off = window_.rect(offline);
    return fav && off ? off->y0 - fav->y1 : -1.0f;
  };
  run([&] {
    window_.on_window([](wl::App& app) { app.page = Page::Devices; });
    ASSERT_TRUE(window_.eventually([&] { return gap() > 15.0f; })) << gap();
    window_.click_on(*window_.rect(favourites));
    EXPECT_TRUE(window_.eventually([&] { return gap() >= 0 && gap() < 10.0f; })) << gap();
  });
  // The second window reads the fold from the ini file the first one wrote when it closed.
  run([&] {
    window_.on_window([](wl::App& app) { app.page = Page::Devices; });
    EXPECT_TRUE(window_.eventually([&] { return gap() >= 0; }));
    EXPECT_LT(gap(), 10.0f);
  });
}

// The accent swatches in the order they stand, with their colours.
struct SwatchCase {
  const char* name;
  std::array<std::uint8_t, 3> rgb;
};
constexpr SwatchCase kSwatchCases[] = {{"Blau", {0x2f, 0x86, 0xff}},   {"Himmel", {0x38, 0xbd, 0xf8}},
                                       {"Gruen", {0x1b, 0xd9, 0x6a}},  {"Violett", {0xa8, 0x55, 0xf7}},
                                       {"Orange", {0xf5, 0x9e, 0x0b}}, {"Rot", {0xef, 0x44, 0x44}}};

TEST_F(SettingsWindow, TheChosenSwatchAloneWearsTheRingAlsoWhenTheColourEditMatchesIt) {
  run([&] {
    ASSERT_TRUE(window_.click("nav:set.look"));
    std::map<std::string, WidgetRect> swatches;
    for (const SwatchCase& swatch : kSwatchCases) {
      auto at = window_.rect(std::string("swatch:") + swatch.name);
      ASSERT_TRUE(at) << swatch.name;
      swatches[swatch.name] = *at;
    }
    // The ring's left point: 2 points out of the swatch, on its middle row, over the card's fill.
    auto ringed = [&](const std::string& name, const Theme& theme) {
      const WidgetRect& r = swatches.at(name);
      return test::near(window_.pixel(static_cast<int>(r.x0) - 2, static_cast<int>((r.y0 + r.y1) / 2)), theme.text, 40);
    };
    auto rings_only = [&](const std::string& wanted) {
      Theme theme = current_theme();
      for (const SwatchCase& swatch : kSwatchCases) {
        if (ringed(swatch.name, theme) != (swatch.name == wanted)) return false;
      }
      return true;
    };
    EXPECT_TRUE(window_.eventually([&] { return rings_only(""); })) << "a ring without a chosen accent";

    ASSERT_TRUE(window_.click("swatch:Orange"));
    EXPECT_TRUE(window_.eventually([&] { return rings_only("Orange"); }));
    window_.save_screenshot("look_swatch_orange.png");

    // The colour edit's picker: its first field is red, then green and blue; typed in turn.
    auto edit = window_.rect("accent:edit");
    ASSERT_TRUE(edit);
    // A point that the picker's colour square covers once it is open; keys wait for it.
    const int square_x = static_cast<int>(edit->x0) + 60, square_y = static_cast<int>(edit->y1) + 120;
    const Rgba closed = window_.pixel(square_x, square_y);
    window_.click_on(*edit);
    ASSERT_TRUE(window_.eventually([&] { return !test::near(window_.pixel(square_x, square_y), closed, 8); }))
        << "the picker did not open";
    // Each Tab is seen to move the keyboard into the next field before its digits follow: a slow
    // frame could otherwise take the digits while the field before still held the keyboard.
    const auto active_field = [&] { return window_.read<ImGuiID>([](wl::App&) { return ImGui::GetActiveID(); }); };
    for (const char* digits : {"168", "85", "247"}) {
      const ImGuiID before = active_field();
      window_.key("Tab");
      ASSERT_TRUE(window_.eventually([&] {
        const ImGuiID now = active_field();
        return now != 0 && now != before;
      })) << "Tab moved the keyboard into no field before " << digits;
      window_.type(digits);
    }
    window_.key("Return");
    using Accent = std::optional<std::array<std::uint8_t, 3>>;
    EXPECT_TRUE(window_.eventually([&] {
      return window_.read<Accent>([](wl::App& app) { return app.appearance.accent; }) == Accent(kSwatchCases[3].rgb);
    })) << "the picker did not take the typed colour";
    window_.save_screenshot("look_picker.png");
    window_.click_at(700, 760);  // off the picker, which closes it
    EXPECT_TRUE(window_.eventually([&] { return rings_only("Violett"); }));
    window_.save_screenshot("look_swatch_violett.png");

    ASSERT_TRUE(window_.click("accent:preset"));
    EXPECT_TRUE(window_.eventually([&] { return rings_only(""); }));
  });
}

// The real program's picture of each settings tab.
TEST(SettingsShots, EveryTabGivesItsOwnPicture) {
  std::string why;
  auto server = test::XServer::start({.width = 1400, .height = 900}, &why);
  if (!server) GTEST_SKIP() << why;
  test::TempDir dir;
  std::map<std::string, std::string> env{{"DISPLAY", server->display()},    {"TN_RELAY", "ws://127.0.0.1:9"},
                                         {"TN_CONFIG", (dir / "cfg").string()}, {"HOME", dir.path().string()},
                                         {"TN_STUN", ""},                      {"TN_LOKAL_PROBE", "127.0.0.1:9"},
                                         {"TN_PROBE_ZIELE", "127.0.0.1:9"},    {"TN_NOP2P", "1"},
                                         {"TN_REGISTRY_DIR", (dir / "registry").string()},
                                         {"ProgramData", (dir / "programdata").string()}};
  std::set<std::string> pictures;
  for (const char* tab : {"general", "access", "account", "deploy", "audio", "look", "feedback", "about"}) {
    SCOPED_TRACE(tab);
    auto file = dir / (std::string(tab) + ".jpg");
    test::ChildProcess program({WENDLOOP_BINARY, "--shot", file.string(), "--view", "settings", "--tab", tab}, env);
    EXPECT_EQ(program.wait_exit(120s), std::optional<int>(0));
    EXPECT_NE(program.output().find("SHOT 1180x800 -> " + file.string()), std::string::npos) << program.output();
    std::ifstream in(file, std::ios::binary);
    pictures.insert(std::string((std::istreambuf_iterator<char>(in)), {}));
  }
  EXPECT_EQ(pictures.size(), 8u);  // each tab selects its own entry and draws its own content
}

}  // namespace
}  // namespace wl
