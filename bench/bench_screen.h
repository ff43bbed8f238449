#pragma once
// A private 1920x1080 Xvfb for a whole benchmark run, filled with one colour; stopped by static
// destruction when the run ends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::bench {

struct Screen {
  std::unique_ptr<test::XServer> server;
  std::unique_ptr<test::XPainter> paint;
};

inline Screen* screen() {
  static std::unique_ptr<Screen> s = [] {
    auto made = std::make_unique<Screen>();
    made->server = test::XServer::start({.width = 1920, .height = 1080});
    if (!made->server) return made;
    made->server->use_for_process();
    setenv("TN_CONFIG", "/tmp", 0);  // capture.log lines go somewhere harmless
    made->paint = std::make_unique<test::XPainter>(made->server->display());
    made->paint->fill({0, 0, 1920, 1080}, 0x336699);
    return made;
  }();
  return s.get();
}

// False, and the benchmark skipped, when Xvfb does not start.
inline bool screen_ready(benchmark::State& state) {
  if (screen()->server) return true;
  state.SkipWithError("Xvfb nicht startbar");
  return false;
}

}  // namespace wl::bench
