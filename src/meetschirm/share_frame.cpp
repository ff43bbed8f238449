#include "meetschirm/share_frame.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <pthread.h>

#include <system_error>
#include <thread>

#include "base/detached_threads.h"
#include "platform/x11capture/x11_display.h"

namespace wl {

namespace {

constexpr unsigned long kRed = 0xFF0000;

Window create_frame_window(Display* display, Window root) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = kRed;
  attributes.border_pixel = 0;
  const Window window = XCreateWindow(display, root, 0, 0, 10, 10, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWBorderPixel, &attributes);
  if (window == 0) return 0;
  XStoreName(display, window, kShareFrameName);
  XClassHint hint{const_cast<char*>(kShareFrameName), const_cast<char*>(kShareFrameName)};
  XSetClassHint(display, window, &hint);
  const unsigned long opacity = kShareFrameOpacity;
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
  // No input region at all: every click goes to whatever lies below.
  XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  return window;
}

void place_ring(Display* display, Window window, const ShareRect& rect) {
  const int outer_w = rect.width + 2 * kShareFrameWidth;
  const int outer_h = rect.height + 2 * kShareFrameWidth;
  XRectangle ring[4] = {
      {0, 0, static_cast<unsigned short>(outer_w), static_cast<unsigned short>(kShareFrameWidth)},
      {0, static_cast<short>(outer_h - kShareFrameWidth), static_cast<unsigned short>(outer_w),
       static_cast<unsigned short>(kShareFrameWidth)},
      {0, static_cast<short>(kShareFrameWidth), static_cast<unsigned short>(kShareFrameWidth),
       static_cast<unsigned short>(std::max(0, rect.height))},
      {static_cast<short>(outer_w - kShareFrameWidth), static_cast<short>(kShareFrameWidth),
       static_cast<unsigned short>(kShareFrameWidth), static_cast<unsigned short>(std::max(0, rect.height))},
  };
  // The ring's shape before the new size, and mapped only once shaped: a moment of the bare window
  // would cover the whole shared area in red and leave what lay below to be drawn again.
  XShapeCombineRectangles(display, window, ShapeBounding, 0, 0, ring, 4, ShapeSet, Unsorted);
  XMoveResizeWindow(display, window, rect.x - kShareFrameWidth, rect.y - kShareFrameWidth,
                    static_cast<unsigned>(std::max(1, outer_w)), static_cast<unsigned>(std::max(1, outer_h)));
  XMapRaised(display, window);
  // Waits until the server has done it, so a counted placement is one that others can already see.
  XSync(display, False);
}

}  // namespace

ShareBorder start_share_frame(const ShareRect& rect) {
  auto frame = std::make_shared<ShareFrameCell>();
  frame->rect.set(rect);
  try {
    // The ticket is held until the frame window is gone.
    std::thread([frame, ticket = DetachedThreadTicket()]() mutable {
      DetachedThreadTicket held = std::move(ticket);
      share_frame_thread(frame);
    }).detach();
  } catch (const std::system_error&) {
    frame->ended = true;  // no frame appears; the cell still steers nothing harmlessly
  }
  return frame;
}

void move_share_frame(const ShareBorder& frame, const ShareRect& rect) { frame->rect.set(rect); }

void close_share_frame(const ShareBorder& frame) { frame->rect.set(std::nullopt); }

void share_frame_thread(ShareBorder frame) {
  pthread_setname_np(pthread_self(), "rahmen");
  auto display = X11Display::open();
  int shape_event = 0;
  int shape_error = 0;
  bool has_shape = false;
  if (display) {
    // The shape extension registers itself on first use; that must not overlap another connection's close.
    XConnectionLifeLock lock;
    has_shape = XShapeQueryExtension((*display)->get(), &shape_event, &shape_error);
  }
  if (!display || !has_shape) {
    frame->ended = true;
    return;
  }
  Display* x = (*display)->get();
  const Window window = create_frame_window(x, (*display)->root());
  if (window == 0) {
    frame->ended = true;
    return;
  }
  frame->window = window;
  std::optional<ShareRect> applied;
  while (!(*display)->lost()) {
    while (XPending(x) > 0) {
      XEvent event;
      XNextEvent(x, &event);
    }
    const std::optional<ShareRect> wanted = frame->rect.get();
    if (!wanted) break;
    if (wanted != applied) {
      place_ring(x, window, *wanted);
      applied = wanted;
      ++frame->placements;
    }
    ++frame->rounds;
    std::this_thread::sleep_for(kShareFramePoll);
  }
  if (!(*display)->lost()) {
    XDestroyWindow(x, window);
    XFlush(x);
  }
  frame->window = 0;
  frame->ended = true;
}

}  // namespace wl
