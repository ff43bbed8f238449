// Pictures of the real program (`--shot`): the start page with demo devices and a knock, and each
// dialog over it, probed for the theme's colours where the page and the dialogs draw.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>

#include "app/picture_program_env.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Shot {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgba at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2], 255};
  }
};

std::optional<Shot> decode(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.empty()) return std::nullopt;
  tjhandle handle = tjInitDecompress();
  Shot shot;
  int subsampling = 0, colourspace = 0;
  bool ok = tjDecompressHeader3(handle, bytes.data(), bytes.size(), &shot.width, &shot.height, &subsampling,
                                &colourspace) == 0;
  if (ok) {
    shot.rgb.resize(static_cast<std::size_t>(shot.width) * shot.height * 3);
    ok = tjDecompress2(handle, bytes.data(), bytes.size(), shot.rgb.data(), shot.width, 0, shot.height, TJPF_RGB,
                       0) == 0;
  }
  tjDestroy(handle);
  if (!ok) return std::nullopt;
  return shot;
}

bool near(Rgba a, Rgba b, int tolerance = 14) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The pixels of the box near the colour (a JPEG smears thin lines: hence the wide tolerance).
int count_near(const Shot& shot, int x0, int y0, int x1, int y1, Rgba colour, int tolerance = 14) {
  int hits = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) hits += near(shot.at(x, y), colour, tolerance) ? 1 : 0;
  }
  return hits;
}
double share_near(const Shot& shot, int x0, int y0, int x1, int y1, Rgba colour) {
  int all = (x1 - x0) * (y1 - y0);
  return all > 0 ? static_cast<double>(count_near(shot, x0, y0, x1, y1, colour)) / all : 0;
}

class StartShots : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = test::XServer::start({.width = 1400, .height = 900}, &why);
    if (!server_) GTEST_SKIP() << why;
  }
  std::map<std::string, std::string> env() { return test::picture_program_env(server_->display(), dir_.path()); }
  std::optional<Shot> shoot(const std::string& name, std::vector<std::string> extra) {
    fs::path file = dir_ / (name + ".jpg");
    std::vector<std::string> args{WENDLOOP_BINARY, "--shot", file.string(), "--demo"};
    args.insert(args.end(), extra.begin(), extra.end());
    test::ChildProcess program(args, env());
    auto code = program.wait_exit(120s);
    EXPECT_EQ(code, 0) << name << "\n" << program.output();
    if (const char* folder = std::getenv("WENDLOOP_SHOTS")) {
      std::error_code ignored;
      fs::copy_file(file, fs::path(folder) / (name + ".jpg"), fs::copy_options::overwrite_existing, ignored);
    }
    return decode(file);
  }

  std::unique_ptr<test::XServer> server_;
  test::TempDir dir_;
};

TEST_F(StartShots, TheStartPageAndEachDialogShowInTheThemeColours) {
  Theme theme = current_theme();
  auto page = shoot("start", {"--knock"});
  ASSERT_TRUE(page);
  // The knock's request dialog sits in the middle: its panel fill, its accent "Zulassen".
  int cx = page->width / 2, cy = page->height / 2;
  EXPECT_GT(share_near(*page, cx - 150, cy - 60, cx + 150, cy + 60, theme.panel), 0.3);
  EXPECT_GT(share_near(*page, cx - 170, cy - 90, cx + 170, cy + 90, theme.accent), 0.02);

  auto plain = shoot("start_plain", {});
  ASSERT_TRUE(plain);
  // Cards in `panel` at the top of both columns, the accent connect button on the right.
  EXPECT_GT(share_near(*plain, 100, 110, 400, 150, theme.panel), 0.3);
  EXPECT_GT(share_near(*plain, plain->width / 2 + 60, 60, plain->width - 40, 320, theme.accent), 0.03);
  // Where a dialog sits: its accent frame, none without one. Only the left half is probed: the right one
  // holds the friends card's accent link on the plain page.
  auto dialog_ink = [&](const Shot& shot) { return count_near(shot, cx - 200, cy - 110, cx - 10, cy + 110, theme.accent, 45); };
  EXPECT_LT(dialog_ink(*plain), 20);

  for (std::string dialog : {"prompt", "setup", "uninstall"}) {
    auto shot = shoot("dialog_" + dialog, {"--dialog", dialog});
    ASSERT_TRUE(shot) << dialog;
    EXPECT_GT(dialog_ink(*shot), 150) << dialog << ": " << dialog_ink(*shot);
  }
}

}  // namespace
}  // namespace wl
