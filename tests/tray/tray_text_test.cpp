/*
 * Pins down what the tray shows: the tooltip's text and icon number, the shortening of text to a
 * fixed number of UTF-16 units, and the icon's pixels. The tooltip is derived from the shared host
 * state. The icon is described as colours by distance from the centre on a 32-unit grid, which the
 * drawing code scales to the tray's size.
 */
#include <gtest/gtest.h>

#include "tray/tray.h"
#include "tray/tray_icon.h"

namespace wl::tray {
namespace {

struct TooltipCase {
  const char* name;
  std::string id;
  std::string session;
  bool viewer_running;
  bool hosting;
  TrayTooltip expected;
};

// A missing state gives icon 0 and the bare name, without version or status lines.
TEST(TrayTooltip, WithoutStateIsTheIdleTooltip) { EXPECT_EQ(tray_tooltip_text(nullptr), (TrayTooltip{0, "Wendloop"})); }

TEST(TrayTooltip, FollowsIdAndSession) {
  // Icon 0 means no ID yet, 1 ready and 2 a session. A running viewer, a hosted session or a
  // status beginning with "Sitzung mit" in any case selects 2, and the last line then shows the
  // session text instead of the ready text.
  const TooltipCase cases[] = {
      {"no id", "", "Keine aktive Sitzung", false, false, {0, "Wendloop 0.29.4\nStarte...\nBereit für Verbindungen"}},
      {"ready", "123456789", "Keine aktive Sitzung", false, false,
       {1, "Wendloop 0.29.4\nID 123 456 789\nBereit für Verbindungen"}},
      {"viewing", "123456789", "Keine aktive Sitzung", true, false,
       {2, "Wendloop 0.29.4\nID 123 456 789\nKeine aktive Sitzung"}},
      {"session text", "1234567890", "Sitzung mit Anna", false, false,
       {2, "Wendloop 0.29.4\nID 1 234 567 890\nSitzung mit Anna"}},
      {"session text any case", "123456789", "SITZUNG MIT x", false, false,
       {2, "Wendloop 0.29.4\nID 123 456 789\nSITZUNG MIT x"}},
      // The host's own texts never say "Sitzung mit": its flag makes a controlled machine green.
      {"hosted", "123456789", "Verbunden - Fernwartung", false, true,
       {2, "Wendloop 0.29.4\nID 123 456 789\nVerbunden - Fernwartung"}},
  };
  for (const auto& c : cases) {
    SharedHostState shared;
    shared.own_id.set(c.id);
    shared.session_status.set(c.session);
    shared.viewer_running = c.viewer_running;
    shared.host_session_running = c.hosting;
    EXPECT_EQ(tray_tooltip_text(&shared), c.expected) << c.name;
  }
}

TEST(TrayTruncation, NeverSplitsACharacter) {
  // The limit includes one unit for the terminator, so 128 leaves 127 for text. After 126 letters
  // the emoji would need units 127 and 128 and is dropped whole; after 125 it ends exactly at 127
  // and stays. Units are not bytes: the three-byte euro sign counts as one, so a limit of 2 keeps
  // one of them.
  const std::string a126(126, 'a');
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units
  struct Case {
    std::string text;
    std::size_t units;
    std::string expected;
  } cases[] = {
      {std::string(200, 'x'), 128, std::string(127, 'x')},
      {"kurz", 128, "kurz"},
      {a126 + emoji + "b", 128, a126},  // the pair would take units 127 and 128
      {std::string(125, 'a') + emoji + "b", 128, std::string(125, 'a') + emoji},
      {std::string(62, 'a') + "\xc3\xa4\xc3\xa4", 64, std::string(62, 'a') + "\xc3\xa4"},
      {"\xe2\x82\xac\xe2\x82\xac", 2, "\xe2\x82\xac"},
      {"abc", 1, ""},
      {"abc", 0, ""},
      {"ab\xf0\x9f", 128, "ab\xf0\x9f"},  // a cut-off sequence stays as it came
  };
  for (const auto& c : cases) EXPECT_EQ(copy_wide_truncated(c.text, c.units), c.expected) << c.text.size();
}

TEST(TrayIcon, ColoursByDistance) {
  // The upper bounds belong to the inner zone: up to 5 is white, up to 8.5 dark, up to 15 the
  // ring, and beyond that transparent. Only the ring's colour depends on the icon number.
  struct Case {
    int icon;
    double d;
    std::uint32_t argb;
  } cases[] = {
      {0, 0, 0xffffffff},   {1, 5, 0xffffffff},   {2, 5.01, 0xff0b111d}, {0, 8.5, 0xff0b111d},
      {0, 8.51, 0xff8b95ab}, {1, 15, 0xff38bdf8}, {2, 15, 0xff22c55e},  {2, 15.01, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_icon_colour(c.icon, c.d), c.argb) << c.icon << " " << c.d;
}

TEST(TrayIcon, ScalesTheGridToTheTraySize) {
  for (int size : {16, 22, 32, 48}) {
    auto picture = draw_tray_icon(1, size);
    ASSERT_EQ(picture.argb.size(), static_cast<std::size_t>(size * size));
    auto at = [&](int x, int y) { return picture.argb[static_cast<std::size_t>(y * size + x)]; };
    EXPECT_EQ(at(size / 2, size / 2), 0xffffffffu) << size;
    EXPECT_EQ(at(0, 0), 0u) << size;
    // Integer division picks the row: at 32 pixels it is row 3, whose centre lies 16 - 3.5 = 12.5
    // from the middle. Other sizes round to a nearby row that is still inside the ring.
    EXPECT_EQ(at(size / 2, size * 3 / 32), 0xff38bdf8u) << size;  // inside the outer ring, at 12.5
    EXPECT_EQ(at(size / 2, size * 9 / 32), 0xff0b111du) << size;  // on the dark ring, at 6.5
  }
  // At 32 pixels the pixel grid is the formula's own: (0, 15) lies at d = 15.5, (1, 15) at 14.5.
  auto picture = draw_tray_icon(2, 32);
  // Pixels are stored row by row, so the index is y * 32 + x. The two neighbours lie on either
  // side of the ring's edge at 15.
  EXPECT_EQ(picture.argb[15 * 32 + 0], 0u);
  EXPECT_EQ(picture.argb[15 * 32 + 1], 0xff22c55eu);
}

}  // namespace
}  // namespace wl::tray
