// The room's frame time in a real window on a private X server (Mesa llvmpipe), for scenes 3 and 5 at
// 1100 x 720. Not a timed test; run it from <build>/bench.
#include <cstdio>
#include <regex>

#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

int main() {
  using namespace std::chrono_literals;
  std::string why;
  auto server = wl::test::XServer::start({.width = 1300, .height = 900}, &why);
  if (!server) {
    std::fprintf(stderr, "kein X-Server: %s\n", why.c_str());
    return 1;
  }
  wl::test::TempDir dir;
  for (const char* scene : {"3", "5"}) {
    wl::test::ChildProcess harness({MEET_ROOM_HARNESS, scene},
                                   {{"DISPLAY", server->display()}, {"TN_RAUM_TAKT", "300"},
                                    {"TN_CONFIG", (dir / "cfg").string()}, {"HOME", dir.path().string()}});
    auto line = harness.wait_for_line(std::regex("^TAKT (.+)$"), 120s);
    std::printf("scene %s: %s ms per frame\n", scene, line ? (*line)[1].c_str() : "?");
  }
  return 0;
}
