// The real program's `--shot --meetdemo N` on a private X server: tiles, placeholder, side panel and zoom
// probed at the rectangles the geometry functions give.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "app/meet_demo.h"
#include "app/picture_program_env.h"
#include "meetfenster/gallery.h"
#include "meetfenster/meet_widgets.h"
#include "meetfenster/room_ui.h"
#include "meetfenster/stage_geometry.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr float kWidth = 1180, kHeight = 800;  // the picture window
constexpr float kStageTop = kRoomTopBarHeight + 1;  // below the top bar and its line
constexpr int kTolerance = 14;                  // JPEG at quality 92

struct Rgb {
  int r, g, b;
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(float x, float y) const {
    int xi = std::clamp(int(x), 0, width - 1), yi = std::clamp(int(y), 0, height - 1);
    const unsigned char* p = &rgb[(std::size_t(yi) * width + xi) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool near(Rgb a, Rgb b) {
  return std::abs(a.r - b.r) <= kTolerance && std::abs(a.g - b.g) <= kTolerance && std::abs(a.b - b.b) <= kTolerance;
}
bool near(Rgb a, Rgba b) { return near(a, Rgb{b.r, b.g, b.b}); }
bool checker(Rgb c) { return near(c, Rgb{90, 90, 165}) || near(c, Rgb{165, 90, 90}); }
bool screen_checker(Rgb c) { return near(c, Rgb{40, 40, 215}) || near(c, Rgb{215, 40, 40}); }

std::ostream& operator<<(std::ostream& out, Rgb c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// Square edges blur (filtering, JPEG): a probe counts when a point within 6 pixels shows a checker colour.
template <typename Is>
bool near_by(const Image& image, float x, float y, Is is, float within = 6) {
  for (float dy : {-within, 0.0f, within})
    for (float dx : {-within, 0.0f, within})
      if (is(image.at(x + dx, y + dy))) return true;
  return false;
}
bool checker_near(const Image& image, float x, float y) { return near_by(image, x, y, [](Rgb c) { return checker(c); }); }

// Mean run length of one colour class along a horizontal line: the checker squares' size on screen.
float square_size(const Image& image, float x0, float x1, float y) {
  int changes = 0;
  bool red = image.at(x0, y).r > image.at(x0, y).b;
  for (float x = x0 + 1; x < x1; ++x) {
    bool now = image.at(x, y).r > image.at(x, y).b;
    changes += now != red;
    red = now;
  }
  return (x1 - x0) / float(std::max(changes, 1));
}

class MeetDemoShot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why).release();
    if (!server_) skip_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    shots_.clear();
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_;
  }

  // One program start per scene for the whole suite: the tests share the pictures.
  Image shot(int scene) {
    auto known = shots_.find(scene);
    if (known != shots_.end()) return known->second;
    Image image = take_shot(scene);
    if (image.width > 0) shots_[scene] = image;
    return image;
  }

  Image take_shot(int scene) {
    fs::path file = dir_ / ("szene" + std::to_string(scene) + ".jpg");
    test::ChildProcess program({WENDLOOP_BINARY, "--shot", file.string(), "--meetdemo", std::to_string(scene)},
                               test::picture_program_env(server_->display(), dir_.path()));
    auto code = program.wait_exit(120s);
    EXPECT_EQ(code, std::optional<int>(0)) << program.output();
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    Image image;
    tjhandle handle = tjInitDecompress();
    int sub = 0, colours = 0;
    if (bytes.empty() || tjDecompressHeader3(handle, bytes.data(), bytes.size(), &image.width, &image.height, &sub, &colours) != 0) {
      tjDestroy(handle);
      ADD_FAILURE() << "no picture for scene " << scene << ": " << program.output();
      return image;
    }
    image.rgb.resize(std::size_t(image.width) * image.height * 3);
    tjDecompress2(handle, bytes.data(), bytes.size(), image.rgb.data(), image.width, 0, image.height, TJPF_RGB, 0);
    tjDestroy(handle);
    return image;
  }

  // A gallery scene in the room harness's window of that size, read back from the X server.
  Image harness_window(int scene, int width, int height) {
    test::ChildProcess harness({MEET_ROOM_HARNESS, std::to_string(scene), std::to_string(width), std::to_string(height)},
                               test::picture_program_env(server_->display(), dir_.path()));
    Image image;
    if (!harness.wait_for_line(std::regex("^READY$"), 90s)) {
      ADD_FAILURE() << "harness scene " << scene << ": " << harness.output();
      return image;
    }
    int x = 0, y = 0;
    for (const std::string& line : harness.lines()) {
      std::istringstream in(line);
      std::string word;
      if (in >> word && word == "POS") in >> x >> y;
    }
    test::XPainter painter(server_->display());
    const std::vector<std::uint8_t> bgra = painter.read_bgra({x, y, unsigned(width), unsigned(height)});
    if (bgra.size() < std::size_t(width) * height * 4) {
      ADD_FAILURE() << "harness scene " << scene << ": window not readable";
      return image;
    }
    image.width = width, image.height = height;
    image.rgb.resize(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
      for (int c = 0; c < 3; ++c) image.rgb[i * 3 + c] = bgra[i * 4 + 2 - c];
    return image;
  }

  static MeetRect stage(bool side_open) {
    return {0, kStageTop, kWidth - (side_open ? side_panel_width(kWidth) + 1 : 0), kHeight};
  }

  Theme theme = theme_for(Appearance::defaults());
  test::TempDir dir_;
  static inline test::XServer* server_ = nullptr;
  static inline std::string skip_;
  static inline std::map<int, Image> shots_;
};

TEST_F(MeetDemoShot, GalleryTilesShowTheCameraPicture) {
  Image image = shot(1);
  ASSERT_GT(image.width, 0);
  for (const MeetRect& tile : gallery_grid(stage(false), 2)) {
    // Four probes around the centre, clear of the name badge.
    for (auto [dx, dy] : {std::pair{-0.2f, -0.2f}, {0.2f, -0.2f}, {-0.2f, 0.1f}, {0.2f, 0.1f}}) {
      const float x = tile.centre_x() + dx * tile.width(), y = tile.centre_y() + dy * tile.height();
      EXPECT_TRUE(checker_near(image, x, y)) << image.at(x, y) << " in tile at " << tile.x0;
    }
  }
}

TEST_F(MeetDemoShot, CameraOffTileShowsThePlaceholderAndTheSidePanelIsClamped) {
  Image image = shot(3);
  ASSERT_GT(image.width, 0);
  std::vector<MeetRect> tiles = gallery_grid(stage(true), 6);
  const MeetRect off = tiles[2];  // participant 3 has the camera off
  EXPECT_TRUE(near(image.at(off.centre_x() + 4, off.centre_y() - 20), theme.surface))
      << image.at(off.centre_x() + 4, off.centre_y() - 20);
  EXPECT_FALSE(checker(image.at(off.centre_x(), off.centre_y())));
  EXPECT_TRUE(checker_near(image, tiles[3].centre_x(), tiles[3].centre_y() - 20));
  // The side panel starts exactly clamp(0.45 W, 220, 340) from the right.
  const float edge = kWidth - side_panel_width(kWidth);
  EXPECT_TRUE(near(image.at(edge + 4, kHeight - 20), theme.panel)) << image.at(edge + 4, kHeight - 20);
  EXPECT_TRUE(near(image.at(edge - 6, kHeight - 6), theme.bg)) << image.at(edge - 6, kHeight - 6);
}

// Scene 9 magnifies the received picture 2.5 times. Scene 10's section is exactly the region the sharer
// sends, so the received picture is shown whole: its squares keep the unzoomed size.
TEST_F(MeetDemoShot, ZoomMagnifiesAndASharpRegionIsShownWhole) {
  const ScreenStage split = screen_stage(stage(false), true, 0);
  const MeetRect screen = fit_contain(*screen_slots(split.screens, 1)[0], 1920, 1080);
  Image plain = shot(4);
  ASSERT_GT(plain.width, 0);
  const MeetRect first_camera = strip_tiles_right(*split.strip, stage(false).shrunk(10), 4)[0];
  EXPECT_TRUE(checker_near(plain, first_camera.centre_x(), first_camera.centre_y() - 10));
  const float y = screen.centre_y();
  const float base = square_size(plain, screen.x0 + 20, screen.x1 - 20, y);
  Image zoomed = shot(9);
  ASSERT_GT(zoomed.width, 0);
  EXPECT_NEAR(square_size(zoomed, screen.x0 + 20, screen.x1 - 20, y), 2.5f * base, 0.3f * base);
  Image sharp = shot(10);
  ASSERT_GT(sharp.width, 0);
  EXPECT_NEAR(square_size(sharp, screen.x0 + 20, screen.x1 - 20, y), base, 0.15f * base);
}

TEST_F(MeetDemoShot, PagesDraw) {
  for (int scene : {12, 13, 99}) {
    Image image = shot(scene);
    ASSERT_GT(image.width, 0) << scene;
    EXPECT_TRUE(near(image.at(30, 400), theme.bg)) << scene << " " << image.at(30, 400);
  }
}

// Where a room scene's window shows what, laid out by the room's own geometry functions from the scene
// table: picture tiles, camera-off tiles, the shared screen and its checker square size, the side panel.
struct SceneLayout {
  std::vector<MeetRect> cameras, cameras_off;
  std::vector<MeetRect> screens;
  float screen_square = 0;          // the first screen's checker squares on screen, in pixels
  std::optional<float> side_edge;   // left edge of an open side panel
  std::optional<MeetRect> floating; // the horizontal band a floating window covers (y0, y1 unknown)
  bool waiting_notice = false;
};

SceneLayout scene_layout(std::size_t index, float width, float height) {
  const GalleryScene scene = gallery_scene(index);
  const RoomView& view = scene.view;
  const RoomUiState& ui = scene.ui;
  SceneLayout out;
  const float side = ui.side_open ? side_panel_width(width) : 0;
  if (ui.side_open) out.side_edge = width - side;
  const MeetRect stage{0, kStageTop, width - side - (ui.side_open ? 1.0f : 0.0f), height};
  auto add_person = [&](const RoomPerson& person, const MeetRect& tile) {
    (person.bild_aus ? out.cameras_off : out.cameras).push_back(tile);
  };
  if (view.screens.empty()) {
    const std::vector<MeetRect> grid = gallery_grid(stage, view.people.size());
    for (std::size_t i = 0; i < view.people.size(); ++i) add_person(view.people[i], grid[i]);
  } else {
    const ScreenStage split = screen_stage(stage, !view.people.empty(), ui.camera_layout);
    for (const auto& slot : screen_slots(split.screens, view.screens.size()))
      if (slot) out.screens.push_back(fit_contain(*slot, kTestScreenWidth, kTestScreenHeight));
    // The picture shows the zoomed section; a sharp region stands for that part of the screen.
    const float section = zoom_section(ui.zoom_center, clamp_zoom(ui.zoom))[2];
    const float region = view.region_active ? view.region_size[0] : 1.0f;
    out.screen_square = 32.0f * out.screens.at(0).width() / kTestScreenWidth * region / section;
    if (split.strip) {
      const MeetRect content = stage.shrunk(10);
      const std::vector<MeetRect> tiles = split.strip_below
                                              ? strip_tiles_below(*split.strip, content, view.people.size())
                                              : strip_tiles_right(*split.strip, content, view.people.size());
      for (std::size_t i = 0; i < tiles.size(); ++i) add_person(view.people[i], tiles[i]);
    }
  }
  const float floating = ui.settings_open ? kSettingsWindowWidth : ui.picker_open ? kSharePickerWidth : 0;
  if (floating > 0) out.floating = MeetRect{width / 2 - floating / 2, 0, width / 2 + floating / 2, height};
  out.waiting_notice = !view.waiting.empty();
  return out;
}

// Probes around a tile's centre, clear of the name badge; the outer two also beside a floating window.
std::vector<std::pair<float, float>> tile_probes(const MeetRect& tile) {
  std::vector<std::pair<float, float>> points;
  for (auto [dx, dy] : {std::pair{-0.2f, -0.2f}, {0.2f, -0.2f}, {-0.2f, 0.1f}, {0.2f, 0.1f}, {-0.4f, -0.2f}, {0.4f, -0.2f}})
    points.push_back({tile.centre_x() + dx * tile.width(), tile.centre_y() + dy * tile.height()});
  return points;
}

// The theme's flat colours lie a few steps apart, closer than the JPEG tolerance: flat areas away from edges
// keep their colour within a few steps.
bool flat(Rgb a, Rgba b) { return std::abs(a.r - b.r) <= 4 && std::abs(a.g - b.g) <= 4 && std::abs(a.b - b.b) <= 4; }

// First and last coordinate of the run of pixels matching `is` through (x, y), along a row or down a column;
// up to three blurred pixels in a row (square edges) do not end it. None when (x, y) does not match.
template <typename Is>
std::optional<std::pair<float, float>> run_through(const Image& image, float x, float y, bool down, Is is) {
  if (!is(image.at(x, y))) return std::nullopt;
  const float from = down ? y : x, end = float(down ? image.height : image.width);
  auto matches = [&](float t) { return t >= 0 && t < end && is(down ? image.at(x, t) : image.at(t, y)); };
  auto walk = [&](float step) {
    float t = from;
    for (float gap = 1; gap <= 4;) {
      if (matches(t + gap * step)) t += gap * step, gap = 1;
      else ++gap;
    }
    return t;
  };
  return std::pair{walk(-1), walk(1)};
}

// Probes of one room scene: every failure names the scene and the spot.
void probe_room_scene(const Image& image, std::size_t index, const Theme& theme) {
  const SceneLayout layout = scene_layout(index, float(image.width), float(image.height));
  const MeetPalette palette = make_meet_palette(theme);
  auto hidden = [&](float x, float y) {
    if (layout.floating && x >= layout.floating->x0 - 4 && x <= layout.floating->x1 + 4) return true;
    // The waiting notice floats at the top centre.
    return layout.waiting_notice && y < 56 + 50 && std::abs(x - float(image.width) / 2) < 260;
  };
  int probed = 0;
  // A picture fills its rectangle: it shows inside every middle point of an edge and stops just outside.
  auto picture_at = [&](const MeetRect& rect, const char* what, bool (*is)(Rgb)) {
    for (auto [x, y] : tile_probes(rect)) {
      if (hidden(x, y)) continue;
      ++probed;
      EXPECT_TRUE(near_by(image, x, y, is)) << "scene " << index << ": " << what << " at " << rect.x0 << "," << rect.y0
                                            << " shows " << image.at(x, y) << " at " << x << "," << y;
    }
    const float y = rect.centre_y() - 0.2f * rect.height(), x = rect.centre_x() + 0.2f * rect.width();
    for (auto [ix, iy, ox, oy] : {std::array{rect.x0 + 4, y, rect.x0 - 4, y}, {rect.x1 - 4, y, rect.x1 + 4, y},
                                  {x, rect.y0 + 4, x, rect.y0 - 4}, {x, rect.y1 - 4, x, rect.y1 + 4}}) {
      if (hidden(ix, iy) || hidden(ox, oy)) continue;
      // Square edges blur: a point within 3 pixels counts inside, never one across the edge.
      EXPECT_TRUE(near_by(image, ix, iy, is, 3)) << "scene " << index << ": " << what << " at " << rect.x0 << ","
                                                 << rect.y0 << " shows " << image.at(ix, iy) << " at " << ix << "," << iy;
      EXPECT_FALSE(is(image.at(ox, oy))) << "scene " << index << ": " << what << " at " << rect.x0 << "," << rect.y0
                                         << " reaches " << ox << "," << oy;
    }
  };
  for (const MeetRect& tile : layout.cameras) picture_at(tile, "camera tile", checker);
  for (const MeetRect& screen : layout.screens) picture_at(screen, "shared screen", screen_checker);
  for (const MeetRect& tile : layout.cameras_off) {
    for (auto [x, y] : tile_probes(tile)) {
      if (hidden(x, y)) continue;
      ++probed;
      EXPECT_FALSE(checker(image.at(x, y))) << "scene " << index << ": camera-off tile shows a picture at " << x << "," << y;
    }
    // The placeholder disc (radius clamp(0.3 h, 16, 34)) above and beside its initials.
    const float m = std::clamp(0.3f * tile.height(), 16.0f, 34.0f);
    for (auto [dx, dy] : {std::pair{0.0f, -0.8f}, {-0.55f, -0.55f}, {0.55f, -0.55f}}) {
      const float x = tile.centre_x() + dx * m, y = tile.centre_y() + dy * m;
      if (hidden(x, y)) continue;
      ++probed;
      EXPECT_TRUE(flat(image.at(x, y), palette.surface)) << "scene " << index << ": no disc at " << x << "," << y << ": "
                                                         << image.at(x, y);
    }
    // Outside the disc the tile shows the halo or the tile colour, never the disc's.
    EXPECT_FALSE(flat(image.at(tile.centre_x(), tile.centre_y() - 1.4f * m), palette.surface))
        << "scene " << index << ": the disc is larger than its radius";
  }
  if (!layout.screens.empty()) {
    const MeetRect& screen = layout.screens[0];
    const float y = screen.centre_y() + 0.1f * screen.height();
    EXPECT_NEAR(square_size(image, screen.x0 + 20, screen.x1 - 20, y), layout.screen_square, 0.15f * layout.screen_square)
        << "scene " << index << ": checker squares of the shared screen";
  }
  EXPECT_GT(probed, 0) << "scene " << index << " has nothing to probe";
  // Side panel: exactly clamp(0.45 W, 220, 340) wide; without it the stage reaches the right edge.
  const float W = float(image.width), H = float(image.height);
  if (layout.side_edge) {
    EXPECT_TRUE(flat(image.at(*layout.side_edge + 4, H - 20), palette.panel))
        << "scene " << index << ": side panel at " << *layout.side_edge << " shows " << image.at(*layout.side_edge + 4, H - 20);
    EXPECT_TRUE(flat(image.at(*layout.side_edge - 6, H - 6), palette.bg))
        << "scene " << index << ": stage left of the side panel shows " << image.at(*layout.side_edge - 6, H - 6);
  } else {
    EXPECT_TRUE(flat(image.at(W - 4, H - 4), palette.bg)) << "scene " << index << ": right corner " << image.at(W - 4, H - 4);
  }
  // A floating window stands in the middle, at its own width.
  if (layout.floating) {
    const auto run = run_through(image, layout.floating->x0 + 5, H / 2 - 20, false, [&](Rgb c) { return flat(c, palette.panel); });
    ASSERT_TRUE(run) << "scene " << index << ": no floating window at " << layout.floating->x0 + 5;
    EXPECT_NEAR(run->first, layout.floating->x0, 3) << "scene " << index;
  }
  if (layout.waiting_notice) {
    EXPECT_TRUE(flat(image.at(W / 2, 60), palette.surface)) << "scene " << index << ": waiting notice " << image.at(W / 2, 60);
  }
}

// The pre-join page: a card of the 600-wide column centred, the own camera's preview across its inner width.
void probe_prejoin(const Image& image, const Theme& theme) {
  const float W = float(image.width);
  const float column = std::min(W, 600.0f), inner = column - 40;
  auto is_checker = [](Rgb c) { return checker(c); };
  // Down the preview's left half, clear of the round buttons at its bottom centre.
  const float x = W / 2 - inner / 4;
  std::optional<std::pair<float, float>> rows;  // the longest run down that column
  for (float y = 0; y < float(image.height); ++y)
    if (auto run = run_through(image, x, y, true, is_checker)) {
      if (!rows || run->second - run->first > rows->second - rows->first) rows = run;
      y = run->second;
    }
  ASSERT_TRUE(rows) << "pre-join page: no camera preview down x = " << x;
  // 16:9 of the inner width, less the level meter across its top.
  EXPECT_NEAR(rows->second - rows->first, std::clamp(inner * 9 / 16, 120.0f, 320.0f) - 17, 6);
  const float y = (rows->first + rows->second) / 2;
  const auto preview = run_through(image, x, y, false, is_checker);
  ASSERT_TRUE(preview);
  EXPECT_NEAR(preview->second - preview->first, inner, 4);
  EXPECT_NEAR((preview->first + preview->second) / 2, W / 2, 3);
  const auto card = run_through(image, preview->first - 10, y, false, [&](Rgb c) { return flat(c, theme.panel); });
  ASSERT_TRUE(card) << "pre-join page: no card left of the preview: " << image.at(preview->first - 10, y);
  EXPECT_NEAR(card->first, W / 2 - column / 2, 3);
}

// The lobby page: a 420-wide card in the middle, its button across the inner width at the bottom.
void probe_lobby(const Image& image, const Theme& theme) {
  const float W = float(image.width), H = float(image.height);
  const float column = std::min(W, 420.0f), inner = column - 40;
  const float x = W / 2 - column / 2 + 10;  // in the card's left padding
  auto is_panel = [&](Rgb c) { return flat(c, theme.panel); };
  const auto rows = run_through(image, x, H / 2, true, is_panel);
  ASSERT_TRUE(rows) << "lobby: no card at " << x << "," << H / 2 << ": " << image.at(x, H / 2);
  // Along the card's bottom padding, below the button.
  const auto card = run_through(image, x, rows->second - 6, false, is_panel);
  ASSERT_TRUE(card);
  EXPECT_NEAR(card->second - card->first, column, 4);
  EXPECT_NEAR((card->first + card->second) / 2, W / 2, 3);
  // "Abbrechen": a 40-high button in the surface colour inside its border, 18 above the card's bottom; probed
  // between its rounded end and its label.
  const float bx = W / 2 - inner / 4, by = rows->second - 18 - 20;
  const auto button = run_through(image, bx, by, true, [&](Rgb c) { return flat(c, theme.surface); });
  ASSERT_TRUE(button) << "lobby: no button at " << bx << "," << by << ": " << image.at(bx, by);
  EXPECT_NEAR(button->second - button->first, 40 - 2, 3);
  EXPECT_NEAR(rows->second - button->second, 18, 3);
}

TEST_F(MeetDemoShot, EverySceneShowsItsTilesPanelsAndPages) {
  // Each scene twice: as the program pictures it, and in the harness window (the narrow scene narrow).
  struct Row {
    bool harness;
    std::size_t scene;
    int width, height;
  };
  std::vector<Row> rows;
  for (std::size_t scene = 0; scene <= meet_demo_lobby; ++scene) rows.push_back({false, scene, int(kWidth), int(kHeight)});
  for (std::size_t scene = 0; scene < kGallerySceneCount; ++scene)
    rows.push_back(scene == 7 ? Row{true, scene, 560, 430} : Row{true, scene, 1100, 720});
  for (const Row& row : rows) {
    SCOPED_TRACE((row.harness ? "harness " : "--shot ") + std::to_string(row.scene) + " at " +
                 std::to_string(row.width) + "x" + std::to_string(row.height));
    const Image image = row.harness ? harness_window(int(row.scene), row.width, row.height) : shot(int(row.scene));
    ASSERT_EQ(image.width, row.width);
    ASSERT_EQ(image.height, row.height);
    if (row.scene == meet_demo_prejoin) probe_prejoin(image, theme);
    else if (row.scene == meet_demo_lobby) probe_lobby(image, theme);
    else probe_room_scene(image, row.scene, theme);
  }
}

}  // namespace
}  // namespace wl
