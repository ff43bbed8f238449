// wl_demo_animate DISPLAY [fps]: keeps the screen moving (a sweeping bar over a gradient and a
// frame counter) until it is killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "support/demo/counter_pattern.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DISPLAY [fps]\n", argv[0]);
    return 2;
  }
  int fps = argc > 2 ? std::atoi(argv[2]) : 30;
  if (fps <= 0) fps = 30;
  wl::test::XPainter painter(argv[1]);
  if (!painter.ok()) return 1;
  const int width = 1280, bar = 80;
  for (int x = 0; x < width; x += 64) {
    painter.fill({x, 40, 64, 680}, static_cast<std::uint32_t>(((x * 255 / width) << 16) | 0x3060));
  }
  auto period = std::chrono::microseconds(1'000'000 / fps);
  auto next = std::chrono::steady_clock::now();
  for (std::uint16_t n = 0;; ++n) {
    int x = (n * 8) % (width - bar);
    painter.fill({0, 200, static_cast<unsigned>(width), 120}, 0x202020);
    painter.fill({x, 200, bar, 120}, 0xf0d020);
    wl::test::paint_counter(painter, n);
    next += period;
    std::this_thread::sleep_until(next);
  }
}
