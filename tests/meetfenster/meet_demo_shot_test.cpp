// The real program's `--shot --meetdemo N` on a private X server: tiles, placeholder, side panel and zoom
// probed at the rectangles the geometry functions give.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/picture_program_env.h"
#include "meetfenster/stage_geometry.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr float kWidth = 1180, kHeight = 800;  // the picture window
constexpr float kStageTop = 47;                 // below the top bar and its line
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

std::ostream& operator<<(std::ostream& out, Rgb c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// Square edges blur (filtering, JPEG): a probe counts when a point within 6 pixels shows a checker colour.
bool checker_near(const Image& image, float x, float y) {
  for (float dy : {-6.0f, 0.0f, 6.0f})
    for (float dx : {-6.0f, 0.0f, 6.0f})
      if (checker(image.at(x + dx, y + dy))) return true;
  return false;
}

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
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skip_;
  }

  Image shot(int scene) {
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

  static MeetRect stage(bool side_open) {
    return {0, kStageTop, kWidth - (side_open ? side_panel_width(kWidth) + 1 : 0), kHeight};
  }

  Theme theme = theme_for(Appearance::defaults());
  test::TempDir dir_;
  static inline test::XServer* server_ = nullptr;
  static inline std::string skip_;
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

}  // namespace
}  // namespace wl
