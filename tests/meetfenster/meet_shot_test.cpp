// The real program's `--shot F --meetshot ROOM PW` on a private X server against the loopback meeting
// server, with a `--meetbild` peer in the room: the window joins by itself and the peer's picture (its
// colour bars, not the placeholder) is in the screenshot.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "meetvideo/test_pattern.h"
#include "support/meetserver/meet_role_env.h"
#include "support/meetserver/meet_server.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

std::vector<Rgb> read_jpeg(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<Rgb> pixels;
  tjhandle handle = tjInitDecompress();
  int width = 0, height = 0, sub = 0, colours = 0;
  if (!bytes.empty() &&
      tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &sub, &colours) == 0) {
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    if (tjDecompress2(handle, bytes.data(), bytes.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) == 0) {
      for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
    }
  }
  tjDestroy(handle);
  return pixels;
}

// How many of the six bar colours cover at least `least` pixels.
int bar_colours_present(const std::vector<Rgb>& pixels, int least) {
  int present = 0;
  for (unsigned bar = 0; bar < 6; ++bar) {
    const std::uint8_t* c = test_pattern_bar_colour(bar);
    int count = 0;
    for (const Rgb& p : pixels) {
      if (std::abs(p.r - c[0]) <= 24 && std::abs(p.g - c[1]) <= 24 && std::abs(p.b - c[2]) <= 24) ++count;
    }
    if (count >= least) ++present;
  }
  return present;
}

TEST(MeetShot, JoinsByItselfAndShowsThePeersPicture) {
  std::string why;
  auto x = test::XServer::start({.width = 1280, .height = 900}, &why);
  if (!x) GTEST_SKIP() << why;
  test::TempDir dir;
  test::MeetServer server{test::MeetServerOptions{.sfu = true}};
  const auto env = test::meet_role_env(server.base(), dir.path(), x->display());
  test::ChildProcess peer({WENDLOOP_BINARY, "--meetbild", "schuss", "pw", "NativBild", "90"}, env);
  ASSERT_TRUE(peer.wait_for_line(std::regex("EREIGNIS Ton verbunden"), 60s)) << peer.output();

  const auto file = dir.path() / "meet.jpg";
  test::ChildProcess shot({WENDLOOP_BINARY, "--shot", file.string(), "--meetshot", "schuss", "pw"}, env);
  ASSERT_EQ(shot.wait_exit(120s), std::optional<int>(0)) << shot.output();
  const std::vector<Rgb> pixels = read_jpeg(file);
  ASSERT_FALSE(pixels.empty()) << shot.output();
  EXPECT_GE(bar_colours_present(pixels, 300), 4) << shot.output();
}

}  // namespace
}  // namespace wl
