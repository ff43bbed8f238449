// wl_test_xpaint DISPLAY x,y,w,h,RRGGBB ...: paints the rectangles onto the root window and exits.
// The pixels stay on the screen until something paints over them.
#include <cstdio>
#include <cstdlib>

#include "support/xserver/x_painter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DISPLAY x,y,w,h,RRGGBB ...\n", argv[0]);
    return 2;
  }
  wl::test::XPainter painter(argv[1]);
  if (!painter.ok()) return 1;
  for (int i = 2; i < argc; ++i) {
    int x = 0, y = 0;
    unsigned w = 0, h = 0, rgb = 0;
    if (std::sscanf(argv[i], "%d,%d,%u,%u,%x", &x, &y, &w, &h, &rgb) != 5) return 2;
    painter.fill({x, y, w, h}, rgb);
  }
  return 0;
}
