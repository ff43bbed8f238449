#include "meetfenster/stage_geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace wl {
namespace {

constexpr float kEps = 0.01f;

struct GridCase {
  float w, h;
  std::size_t n;
  std::size_t columns;  // tiles in the first row
  float tile_w;
};

class GalleryGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(GalleryGrid, WidestTilesWinAndRowsAreCentred) {
  const GridCase c = GetParam();
  const MeetRect stage{0, 0, c.w, c.h};
  auto tiles = gallery_grid(stage, c.n);
  ASSERT_EQ(tiles.size(), c.n);
  EXPECT_NEAR(tiles[0].width(), c.tile_w, kEps);
  EXPECT_NEAR(tiles[0].height(), c.tile_w * 9 / 16, kEps);
  std::size_t first_row = 0;
  while (first_row < tiles.size() && tiles[first_row].y0 == tiles[0].y0) ++first_row;
  EXPECT_EQ(first_row, c.columns);
  // Every row, the last one included, is centred on the stage.
  for (std::size_t i = 0; i < tiles.size();) {
    std::size_t j = i;
    while (j < tiles.size() && tiles[j].y0 == tiles[i].y0) ++j;
    EXPECT_NEAR((tiles[i].x0 + tiles[j - 1].x1) / 2, stage.centre_x(), kEps) << "row from tile " << i;
    i = j;
  }
  EXPECT_NEAR((tiles.front().y0 + tiles.back().y1) / 2, stage.centre_y(), kEps);
}

// Five tiles at 1100 x 620: c=3 gives min(346.67, 490.67) and wins over c=2 (min(535, 323.56)).
// 1 tile: capped at 0.7 W, or at 880 in a very wide stage. 2 tiles at 410 x 740: one column gives
// min(390, 636) = 390 and two give 185: one column stays. Tiny stage: two columns win (15 wide) and grow to
// the 80 x 45 minimum.
INSTANTIATE_TEST_SUITE_P(Cases, GalleryGrid,
                         ::testing::Values(GridCase{1100, 620, 5, 3, (1100 - 20 - 20) / 3.0f},
                                           GridCase{1000, 700, 1, 1, 700},
                                           GridCase{3000, 2000, 1, 1, 880},
                                           GridCase{410, 740, 2, 1, 390},
                                           GridCase{60, 50, 3, 2, 80}));

TEST(GalleryGridTies, EqualCandidatesKeepFewerColumns) {
  // 430 x 255, two tiles: one column gives min(410, 112.5 * 16/9) = 200, two columns min(200, 417.8) = 200.
  auto tiles = gallery_grid({0, 0, 430, 255}, 2);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_NEAR(tiles[0].width(), 200, kEps);
  EXPECT_NE(tiles[0].y0, tiles[1].y0) << "the tie keeps one column";
}

TEST(ScreenSlots, TwoScreensSplitTheHeight) {
  const MeetRect area{0, 0, 800, 610};
  auto slots = screen_slots(area, 2);
  ASSERT_EQ(slots.size(), 2u);
  ASSERT_TRUE(slots[0] && slots[1]);
  EXPECT_NEAR(slots[0]->height(), (610 - 10) / 2.0f, kEps);
  EXPECT_NEAR(slots[1]->y0, slots[0]->y1 + 10, kEps);
  EXPECT_FALSE(screen_slots({0, 0, 800, 40}, 2)[0]) << "slots 15 high are skipped";
}

TEST(ScreenStage, StripRightBelowAndOff) {
  const MeetRect stage{0, 0, 1100, 674};
  auto right = screen_stage(stage, true, 0);
  ASSERT_TRUE(right.strip);
  EXPECT_NEAR(right.strip->width(), 232, kEps);  // 0.28 * 1080 = 302 -> 232
  EXPECT_NEAR(right.screens.x1, right.strip->x0 - 10, kEps);
  auto below = screen_stage(stage, true, 1);
  ASSERT_TRUE(below.strip);
  EXPECT_NEAR(below.strip->height(), 118.125f, kEps);
  EXPECT_NEAR(below.screens.y1, below.strip->y0 - 10, kEps);
  EXPECT_FALSE(screen_stage(stage, true, 2).strip);
  EXPECT_FALSE(screen_stage(stage, false, 0).strip);
  EXPECT_EQ(screen_stage(stage, false, 0).screens, stage.shrunk(10));
}

TEST(StripTiles, RightKeepsAtLeast48AndCutsBeyondTwoPoints) {
  const MeetRect content{10, 10, 1090, 310};  // 300 high
  const MeetRect strip{858, 10, 1090, 310};
  auto tiles = strip_tiles_right(strip, content, 8);
  // (300 - 70) / 8 = 28.75 -> 48 high; tiles at 0, 58, 116, 174, 232 end at 280; the sixth would end at 338.
  ASSERT_EQ(tiles.size(), 5u);
  EXPECT_NEAR(tiles[0].height(), 48, kEps);
  EXPECT_NEAR(tiles[0].width(), 48 * 16 / 9.0f, kEps);
  EXPECT_NEAR(tiles[0].centre_x(), strip.centre_x(), kEps);
  // A tile ending 2 points past the bottom still counts.
  auto edge = strip_tiles_right(strip, {10, 10, 1090, 10 + 48 * 2 + 10 - 2}, 2);
  EXPECT_EQ(edge.size(), 2u);
  auto past = strip_tiles_right(strip, {10, 10, 1090, 10 + 48 * 2 + 10 - 2.5f}, 2);
  EXPECT_EQ(past.size(), 1u);
}

TEST(StripTiles, BelowStopsAtTheRightEdge) {
  const MeetRect content{10, 10, 500, 400};
  const MeetRect strip{10, 330, 500, 400};  // 70 high -> 124.4 wide
  auto tiles = strip_tiles_below(strip, content, 6);
  ASSERT_EQ(tiles.size(), 3u);  // 3 * 124.4 + 20 = 393; a fourth ends at 527.8
  EXPECT_NEAR(tiles[1].x0, tiles[0].x1 + 10, kEps);
}

TEST(MiniTiles, FitOrStop) {
  auto tiles = mini_tiles({0, 0, 260, 296}, 2);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_NEAR(tiles[0].height(), (296 - 18) / 2.0f, kEps);
  EXPECT_NEAR(tiles[0].x0, 6, kEps);
  EXPECT_NEAR(tiles[0].x1, 254, kEps);
  // Many people: 40 high each, only those that fit completely.
  auto many = mini_tiles({0, 0, 260, 140}, 10);
  EXPECT_EQ(many.size(), 3u);  // 6..46, 52..92, 98..138; the fourth would end at 184
  for (const MeetRect& t : many) EXPECT_LE(t.y1, 140.0f);
}

struct UvCase {
  const char* name;
  MeetRect area;
  int pw, ph;
  bool mirror, contain;
  std::optional<PictureUv> region;
  MeetRect target;
  PictureUv uv;
};

class PlacePicture : public ::testing::TestWithParam<UvCase> {};

TEST_P(PlacePicture, TargetAndUv) {
  const UvCase c = GetParam();
  PicturePlacement placed = place_picture(c.area, c.pw, c.ph, c.mirror, c.contain, c.region);
  EXPECT_NEAR(placed.target.x0, c.target.x0, kEps);
  EXPECT_NEAR(placed.target.y0, c.target.y0, kEps);
  EXPECT_NEAR(placed.target.x1, c.target.x1, kEps);
  EXPECT_NEAR(placed.target.y1, c.target.y1, kEps);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(placed.uv[i], c.uv[i], 1e-4) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacePicture,
    ::testing::Values(
        // A 16:9 picture covering a square crops the middle 9/16 of its width.
        UvCase{"cover", {0, 0, 90, 90}, 160, 90, false, false, std::nullopt, {0, 0, 90, 90},
               {0.5f - 0.28125f, 0, 0.5f + 0.28125f, 1}},
        // A square picture covering a 2:1 area crops the middle half of its height.
        UvCase{"cover tall", {0, 0, 200, 100}, 50, 50, false, false, std::nullopt, {0, 0, 200, 100}, {0, 0.25f, 1, 0.75f}},
        UvCase{"contain", {0, 0, 200, 200}, 160, 90, false, true, std::nullopt, {0, 43.75f, 200, 156.25f}, {0, 0, 1, 1}},
        UvCase{"mirror", {0, 0, 160, 90}, 160, 90, true, false, std::nullopt, {0, 0, 160, 90}, {1, 0, 0, 1}},
        UvCase{"region", {0, 0, 160, 90}, 160, 90, false, false, PictureUv{0.25f, 0.25f, 0.75f, 0.75f}, {0, 0, 160, 90},
               {0.25f, 0.25f, 0.75f, 0.75f}},
        // Extreme aspects are clamped to 0.05: a 1 x 1000 picture in contain mode is 0.05 wide per height.
        UvCase{"thin", {0, 0, 100, 100}, 1, 1000, false, true, std::nullopt, {47.5f, 0, 52.5f, 100}, {0, 0, 1, 1}},
        // A 0 x 0 picture counts as aspect 0.05.
        UvCase{"empty picture", {0, 0, 100, 50}, 0, 0, false, false, std::nullopt, {0, 0, 100, 50},
               {0, 0.5f - 0.0125f, 1, 0.5f + 0.0125f}}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name) if (ch == ' ') ch = '_';
      return name;
    });

TEST(Zoom, WheelMinusPlusAndClamp) {
  EXPECT_FLOAT_EQ(zoom_after_wheel(1, 1 * kPointsPerWheelNotch), 1.125f);
  EXPECT_FLOAT_EQ(zoom_after_wheel(1.125f, -1 * kPointsPerWheelNotch), 1.0f) << "snaps back to exactly 1";
  EXPECT_FLOAT_EQ(zoom_after_wheel(7.9f, 200), 8.0f);
  EXPECT_FLOAT_EQ(zoom_after_minus(1.2f), 1.0f);
  EXPECT_FLOAT_EQ(zoom_after_minus(2.5f), 2.0f);
  EXPECT_FLOAT_EQ(zoom_after_plus(7), 8.0f);
  EXPECT_FLOAT_EQ(clamp_zoom(0.2f), 1.0f);
  EXPECT_FLOAT_EQ(clamp_zoom(40), 8.0f);
  EXPECT_FLOAT_EQ(clamp_zoom(std::nanf("")), 1.0f);
}

TEST(Zoom, SectionStaysOnTheScreen) {
  for (float c : {-1.0f, 0.0f, 0.1f, 0.5f, 0.9f, 1.0f, 3.0f}) {
    auto s = zoom_section({c, c}, 2);
    EXPECT_GE(s[0] + s[2] / 2, 0.25f - 1e-6);
    EXPECT_LE(s[0] + s[2] / 2, 0.75f + 1e-6);
    EXPECT_FLOAT_EQ(s[2], 0.5f);
  }
  auto whole = zoom_section({0.3f, 0.8f}, 1);
  EXPECT_EQ(whole, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST(Zoom, SectionInAReceivedRegion) {
  // The sharer sends (0.47, 0.26) + 0.4: the section (0.57, 0.36, 0.2, 0.2) is the picture's middle half.
  auto uv = section_in_picture({0.57f, 0.36f, 0.2f, 0.2f}, {0.47f, 0.26f}, {0.4f, 0.4f});
  EXPECT_NEAR(uv[0], 0.25f, 1e-4);
  EXPECT_NEAR(uv[3], 0.75f, 1e-4);
  // A degenerate region keeps a minimum extent instead of dividing by zero.
  auto tiny = section_in_picture({0.5f, 0.5f, 0, 0}, {0.5f, 0.5f}, {0, 0});
  EXPECT_GE(tiny[2] - tiny[0], 0.001f - 1e-6);
}

TEST(Zoom, DragMovesTheCentreAgainstThePointer) {
  auto c = centre_after_drag({0.5f, 0.5f}, 2, 100, -50, 1000, 500);
  EXPECT_NEAR(c[0], 0.5f - 0.5f * 0.1f, 1e-5);
  EXPECT_NEAR(c[1], 0.5f + 0.5f * 0.1f, 1e-5);
}

TEST(GateLine, StrictnessAndNoiseFloor) {
  EXPECT_NEAR(gate_line_x(0, 0.004f), 300 * std::sqrt(2 * 0.004f), 1e-3);
  EXPECT_NEAR(gate_line_x(100, 0.004f), 300 * std::sqrt(8 * 0.004f), 1e-3);
  EXPECT_FLOAT_EQ(gate_line_x(100, 5.0f), 300.0f);
  EXPECT_FLOAT_EQ(gate_line_x(50, -1.0f), 0.0f);
}

TEST(SidePanel, WidthClamp) {
  EXPECT_FLOAT_EQ(side_panel_width(300), 220);
  EXPECT_FLOAT_EQ(side_panel_width(600), 270);
  EXPECT_FLOAT_EQ(side_panel_width(1100), 340);
}

TEST(Badge, Texts) {
  EXPECT_EQ(badge_text(0), "");
  EXPECT_EQ(badge_text(1), "1");
  EXPECT_EQ(badge_text(9), "9");
  EXPECT_EQ(badge_text(10), "9+");
  EXPECT_EQ(badge_text(4000000000u), "9+");
}

TEST(LobbyDots, PhaseAtAFixedTime) {
  // At t = 0 dot 0 sits in the middle (p = 0.5); later dots lag behind.
  EXPECT_NEAR(lobby_dot_phase(0, 0), 0.5f, 1e-6);
  EXPECT_NEAR(lobby_dot_phase(0, 1), std::sin(-0.55) * 0.5 + 0.5, 1e-6);
  EXPECT_NEAR(lobby_dot_phase(M_PI / 6, 0), 1.0f, 1e-6);
}

}  // namespace
}  // namespace wl
