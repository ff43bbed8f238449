// The home frame's rules that need no window: pill, rail fill, page column, logo and the icon set.
#include <gtest/gtest.h>

#include <set>

#include "app/home_frame.h"
#include "app/icons.h"
#include "platform/gui/gui_texture.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// Calls the home frame's helpers directly and compares their results with tables of inputs and
// expected values. Most checks stand alone, but the header ID test walks one `App` through a
// series of relay states, where each step builds on what the last one left. The icon tests go from
// the table's names and order, through the SVG text, to the rasterized pixels, and end with the
// lookup by name.
TEST(StatusPill, FollowsRelayStateIdAndAgent) {
  struct Case {
    std::uint8_t relay;
    bool has_id;
    bool agent;
    std::string_view key;
    bool on;
  };
  const Case cases[] = {
      {1, true, false, "st.ready", true},
      {1, false, false, "st.connecting", false},  // registered, no ID yet
      {0, true, false, "st.connecting", false},
      {2, true, false, "st.no_net", false},  // offline wins over a known ID
      {2, false, false, "st.no_net", false},
      {0, false, false, "st.connecting", false},
      // Beside the service the window runs no host session: the agent's fresh ID means ready.
      {0, true, true, "st.ready", true},
      {0, false, true, "st.connecting", false},
      {2, true, true, "st.no_net", false},
  };
  for (const auto& c : cases) {
    PillState pill = pill_state(c.relay, c.has_id, c.agent);
    // The relay state is an 8-bit type, which a stream would print as a character; the cast shows
    // it as a number.
    EXPECT_EQ(pill.key, c.key) << int(c.relay) << c.has_id << c.agent;
    EXPECT_EQ(pill.on, c.on) << int(c.relay) << c.has_id << c.agent;
  }
}

// The host empties its own ID when the relay link drops; the header keeps the last one it showed.
TEST(HeaderId, KeepsTheLastIdWhileTheRelayIsGone) {
  test::TempDir config;
  // The config folder is redirected before the `App` is built, so its constructor already sees the
  // temporary one. Destruction runs the other way: the `App` goes first, then the variable, then
  // the folder.
  test::ScopedEnv env;
  env.set("TN_CONFIG", config.path().string());
  auto shared = std::make_shared<SharedHostState>();
  App app(shared, false, std::nullopt);
  struct Step {
    std::uint8_t relay;
    std::string own_id;
    std::string shown;
  };
  // The steps depend on their order, since the remembered ID lives in `app`. Relay state 1
  // replaces the memory, even with an empty ID; states 0 and 2 only show what is remembered. That
  // is why the last step is empty: the step before it had cleared the memory.
  const Step steps[] = {
      {0, "", ""},                     // nothing known yet
      {1, "123456789", "123456789"},   // registered
      {2, "", "123456789"},            // link lost: kept
      {0, "", "123456789"},            // next attempt: still kept
      {1, "987654321", "987654321"},   // a new registration replaces it
      {1, "", ""},                     // registered without an ID: none known
      {2, "", ""},                     // and nothing stale comes back
  };
  for (const auto& step : steps) {
    shared->relay_state = step.relay;
    shared->own_id.set(step.own_id);
    EXPECT_EQ(header_own_id(app), step.shown) << int(step.relay) << " '" << step.own_id << "'";
  }
}

// All four channels are scaled by the same theme-dependent factor and the fraction is dropped.
// Blue and alpha both start at 255, so they stay equal: 51 in the dark theme and 36 in the light
// one.
TEST(NavRail, SelectedFillIsAccentScaledByTheme) {
  Theme dark;
  dark.dark = true;
  dark.accent = {100, 200, 255, 255};
  EXPECT_EQ(rail_selected_fill(dark), (Rgba{20, 40, 51, 51}));  // 51.5 truncates to 51
  Theme light = dark;
  light.dark = false;
  EXPECT_EQ(rail_selected_fill(light), (Rgba{14, 28, 36, 36}));  // 14.5, 28.5, 36.2
}

TEST(NavRail, PageTitles) {
  EXPECT_EQ(page_title_key(Page::Start), "nav.start");
  EXPECT_EQ(page_title_key(Page::Devices), "nav.devices");
  EXPECT_EQ(page_title_key(Page::Friends), "nav.friends");
  EXPECT_EQ(page_title_key(Page::Settings), "nav.settings");
  EXPECT_EQ(page_title_key(Page::Meetings), "nav.meet");
  // A value that matches none of the pages above still gets a title, that of the meetings page.
  EXPECT_EQ(page_title_key(static_cast<Page>(9)), "nav.meet");
}

TEST(PageColumn, MarginAndWidth) {
  struct Case {
    float available, margin, width;
  };
  // The column is at most 1180 wide and the rest is split evenly: 1400 leaves 220, so 110 on each
  // side. At 1180 or less the column takes the full width and the margin is 0, never negative.
  const Case cases[] = {{1400, 110, 1180}, {1180, 0, 1180}, {900, 0, 900}, {1181, 0.5f, 1180}, {2000, 410, 1180}};
  for (const auto& c : cases) {
    PageColumn column = page_column(c.available);
    EXPECT_FLOAT_EQ(column.margin, c.margin) << c.available;
    EXPECT_FLOAT_EQ(column.width, c.width) << c.available;
  }
  EXPECT_FLOAT_EQ(snapped_margin(110.0f), 110.0f);
  // Margins snap to steps of 1/32. 10.01 is 320.32 steps and falls to 320, which is 10.0; 10 +
  // 1/64 is exactly 320.5 steps and rises to 321.
  EXPECT_FLOAT_EQ(snapped_margin(10.01f), 10.0f);
  EXPECT_FLOAT_EQ(snapped_margin(10.0f + 1.0f / 64), 10.0f + 1.0f / 32);  // half rounds away from zero
}

TEST(Logo, EmbeddedPngIs256SquareRgba) {
  gui::Picture logo = logo_picture();
  EXPECT_EQ(logo.width, 256);
  EXPECT_EQ(logo.height, 256);
  EXPECT_EQ(logo.rgba.size(), 256u * 256 * 4);
}

TEST(Logo, UndecodableGivesOneSkyBluePixel) {
  // The first input starts like a PNG but breaks off within the signature, and the second is
  // empty. Both must still give a valid opaque picture, so a caller needs no error path.
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  for (std::span<const std::uint8_t> bytes : {std::span<const std::uint8_t>(junk), std::span<const std::uint8_t>()}) {
    gui::Picture logo = logo_picture_from(bytes);
    EXPECT_EQ(logo.width, 1);
    EXPECT_EQ(logo.height, 1);
    EXPECT_EQ(logo.rgba, (std::vector<std::uint8_t>{0x38, 0xbd, 0xf8, 0xff}));
  }
}

TEST(Icons, TableHoldsTheFiftyEightNamesInOrder) {
  const char* names[] = {"home", "devices", "monitor", "laptop", "chat", "settings", "palette", "search", "mic",
                         "mic-off", "sound", "sound-off", "files", "keyboard", "gamepad", "trash", "friends", "meet",
                         "plus", "dots", "chevron-down", "chevron-right", "copy", "refresh", "connect", "shield",
                         "star", "user", "pin", "expand", "shrink", "grip", "power", "eye-off", "eye", "cam",
                         "cam-off", "screen", "screen-off", "hand", "leave", "end", "crown", "signal", "pip",
                         "pip-off", "layout", "full", "people", "info", "send", "muteall", "check", "back", "x",
                         "link", "enter", "bild"};
  auto table = icon_table();
  // The loop indexes `names` by the table's size, so a longer table must stop the test here. A new
  // icon needs its name at the same position in the list and a higher count.
  ASSERT_EQ(table.size(), 58u);
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].name, names[i]) << i;
}

TEST(Icons, EveryDrawingHasTheCommonForm) {
  for (const auto& entry : icon_table()) {
    std::string_view svg = entry.svg;
    EXPECT_NE(svg.find("viewBox=\"0 0 24 24\""), std::string_view::npos) << entry.name;
    // Two drawings are filled shapes without a stroke, and the two chevrons have a thicker line.
    // The checks look for literal text, so the order and spacing of the SVG attributes count as
    // well.
    bool filled = entry.name == "dots" || entry.name == "grip";
    bool bold = entry.name == "chevron-down" || entry.name == "chevron-right";
    if (filled) {
      EXPECT_NE(svg.find("fill=\"#fff\" stroke=\"none\""), std::string_view::npos) << entry.name;
    } else {
      EXPECT_NE(svg.find("fill=\"none\" stroke=\"#fff\""), std::string_view::npos) << entry.name;
      EXPECT_NE(svg.find(bold ? "stroke-width=\"2\"" : "stroke-width=\"1.8\""), std::string_view::npos) << entry.name;
      EXPECT_NE(svg.find("stroke-linecap=\"round\" stroke-linejoin=\"round\""), std::string_view::npos) << entry.name;
    }
  }
}

// Every drawing decodes and leaves white ink inside the box, and no two look the same.
TEST(Icons, AllFiftyEightRender) {
  std::set<std::vector<std::uint8_t>> seen;
  for (const auto& entry : icon_table()) {
    // 24 pixels match the 24-unit view box, so one drawing unit is one pixel.
    auto picture = gui::rasterize_svg_alpha(entry.svg, 24, 24);
    ASSERT_TRUE(picture) << entry.name << ": " << picture.error_text();
    ASSERT_EQ(picture->rgba.size(), 24u * 24 * 4);
    int inked = 0;
    // Every fourth byte from offset 3 is alpha; a pixel counts as inked when it is more than half
    // opaque.
    for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
      if (picture->rgba[i + 3] > 128) ++inked;
    }
    EXPECT_GT(inked, 8) << entry.name;
    EXPECT_LT(inked, 24 * 24 / 2) << entry.name;  // line drawings, not filled boxes
    std::vector<std::uint8_t> alpha;
    for (std::size_t i = 3; i < picture->rgba.size(); i += 4) alpha.push_back(picture->rgba[i]);
    // The insert fails if an identical alpha plane is already in the set. Only exact equality
    // counts, so two icons that differ in a single pixel's alpha pass.
    EXPECT_TRUE(seen.insert(alpha).second) << entry.name << " looks like another icon";
  }
}

TEST(Icons, UnknownNameGivesHome) {
  EXPECT_EQ(find_icon("nope").name, "home");
  // An empty name takes the same fallback, the first table entry, so "home" has to stay at index
  // 0.
  EXPECT_EQ(find_icon("").svg, icon_table()[0].svg);
  EXPECT_EQ(find_icon("Star").name, "home");  // case-sensitive
  EXPECT_EQ(find_icon("star").name, "star");
}

}  // namespace
}  // namespace wl
