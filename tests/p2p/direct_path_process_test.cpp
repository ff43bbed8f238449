// The direct path between two real program processes: a host without window on a private X server and
// the command-line viewer, meeting through the loopback test relay; their candidates are loopback ones.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Keeps the screen changing so that the host's video thread has pictures to send.
class MovingSquare {
 public:
  explicit MovingSquare(const std::string& display)
      : thread_([display](std::stop_token stop) {
          test::XPainter painter(display);
          if (!painter.ok()) return;
          for (int step = 0; !stop.stop_requested(); ++step) {
            const int x = (step * 7) % 560;
            painter.fill({0, 0, 640, 360}, 0x203040);
            painter.fill({x, 100, 80, 80}, 0xf0c020);
            painter.sync();
            std::this_thread::sleep_for(20ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

TEST(DirectPathProcesses, HostShowsTheDirectWayAndTheViewerCountsUdpPictures) {
  std::string why;
  auto server = test::XServer::start({.width = 640, .height = 360}, &why);
  if (!server) GTEST_SKIP() << "kein X-Server fuer den Test: " << why;
  MovingSquare moving(server->display());
  test::TempDir folders;
  test::TestRelay relay;

  std::map<std::string, std::string> common{
      {"DISPLAY", server->display()},      {"TN_RELAY", relay.url()},
      {"TN_ALLOW_INSECURE_RELAY", "1"},    {"TN_STUN", ""},
      {"TN_LOKAL_PROBE", "127.0.0.1:53"},  {"TN_PROBE_ZIELE", "127.0.0.1:9"},
      {"HOME", (folders / "home").string()}, {"ProgramData", (folders / "programdata").string()},
      {"TN_REGISTRY_DIR", (folders / "registry").string()}};
  auto host_env = common;
  host_env["TN_CONFIG"] = (folders / "host").string();
  host_env["TN_PASSWORD"] = "direkt-pw";
  auto viewer_env = common;
  viewer_env["TN_CONFIG"] = (folders / "viewer").string();
  for (const char* dir : {"home", "programdata", "host", "viewer"}) std::filesystem::create_directories(folders / dir);

  test::ChildProcess host({WENDLOOP_BINARY, "--headless"}, host_env);
  auto id = host.wait_for_line(std::regex("ID ([0-9]{9,10}) \\| .*"), 30s);
  ASSERT_TRUE(id.has_value()) << host.output();

  // Enough pictures that the session outlasts a few of the host's two-second status lines.
  test::ChildProcess viewer({WENDLOOP_BINARY, "--connect", (*id)[1], "direkt-pw", "300"}, viewer_env);
  auto direct = host.wait_for_line(std::regex("ID [0-9]+ \\| .* \\| Verbunden - direkter Weg \\(([0-9]+) ms\\)"), 40s);
  EXPECT_TRUE(direct.has_value()) << host.output() << "\n--- viewer\n" << viewer.output();

  auto transport = viewer.wait_for_line(
      std::regex("Transport: (direkt \\(P2P\\)|Relay) \\(([0-9]+) Bilder direkt per UDP, Rest ueber den Relay\\)"), 60s);
  ASSERT_TRUE(transport.has_value()) << viewer.output();
  EXPECT_EQ((*transport)[1], "direkt (P2P)") << viewer.output();
  EXPECT_GT(std::stoull((*transport)[2]), 0u) << viewer.output();
  EXPECT_EQ(viewer.wait_exit(20s), 0) << viewer.output();
}

}  // namespace
}  // namespace wl
