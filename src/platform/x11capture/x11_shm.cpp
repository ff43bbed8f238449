/*
 * Captures the screen through memory shared with the X server and reports which areas changed. The
 * reader sets up one segment when opened and lets the server write each requested region into it,
 * so no pixels travel over the socket. The damage watch lets the server gather changed areas;
 * events only wake the waiter or announce a new layout, while the rectangles are fetched by
 * take(). A capture loop can wait for an event, take the changes and then read the regions.
 */
#include "platform/x11capture/x11_shm.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "base/files.h"

namespace wl {

// Owns both attachments, the server's and ours, and undoes only those that were made, so open()
// can return at any step. A lost connection skips the request but still unmaps the memory here.
struct ShmScreenReader::Segment {
  XShmSegmentInfo info{};
  bool attached = false;
  Display* display = nullptr;
  ~Segment() {
    if (attached && !x11_connection_lost(display)) XShmDetach(display, &info);
    if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
  }
};

Result<std::unique_ptr<ShmScreenReader>> ShmScreenReader::open(X11Display& display, std::uint32_t width,
                                                               std::uint32_t height) {
  Display* d = display.get();
  if (!display.extensions().shm) return fail("MIT-SHM nicht verfuegbar");
  std::unique_ptr<ShmScreenReader> reader(new ShmScreenReader(display));
  reader->segment_ = std::make_unique<Segment>();
  Segment& seg = *reader->segment_;
  seg.display = d;
  // Sides of 0 count as 1 because an empty segment cannot be created; 1920 x 1080 needs 8294400
  // bytes. width_ and height_ keep the original values, so a reader opened with a 0 side refuses
  // each read.
  std::size_t bytes = static_cast<std::size_t>(std::max<std::uint32_t>(width, 1)) * std::max<std::uint32_t>(height, 1) * 4;
  seg.info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (seg.info.shmid < 0) return fail("shmget: " + os_error_text(errno));
  seg.info.shmaddr = static_cast<char*>(shmat(seg.info.shmid, nullptr, 0));
  if (seg.info.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(seg.info.shmid, IPC_RMID, nullptr);
    return fail("shmat: " + os_error_text(errno));
  }
  seg.info.readOnly = False;
  {
    X11ErrorTrap trap(d);
    bool ok = XShmAttach(d, &seg.info);
    // XShmAttach returns before the server has tried to attach; the sync brings its verdict. Only
    // then may the id be removed, or the server might no longer find the segment.
    std::string error = trap.first_error();
    shmctl(seg.info.shmid, IPC_RMID, nullptr);  // freed by the system once both sides detach
    if (!ok || !error.empty()) return fail("XShmAttach: " + (error.empty() ? std::string("abgelehnt") : error));
  }
  seg.attached = true;
  reader->width_ = width;
  reader->height_ = height;
  return reader;
}

ShmScreenReader::ShmScreenReader(X11Display& display) : display_(display) {}
ShmScreenReader::~ShmScreenReader() = default;

Result<const std::uint8_t*> ShmScreenReader::read(const ScreenRect& rect) {
  // Only the area has to fit, not each side: a buffer for 1920x1080 also takes a region of
  // 1080x1920.
  if (rect.width == 0 || rect.height == 0 || static_cast<std::uint64_t>(rect.width) * rect.height >
                                                  static_cast<std::uint64_t>(width_) * height_) {
    return fail("Bereich passt nicht in den Puffer");
  }
  Display* d = display_.get();
  if (display_.lost()) return fail("Verbindung zum X-Server verloren");
  int screen = DefaultScreen(d);
  // A header of the region's size over the shared segment: the server writes the rows packed.
  XImage* image = XShmCreateImage(d, DefaultVisual(d, screen), DefaultDepth(d, screen), ZPixmap, nullptr,
                                  &segment_->info, rect.width, rect.height);
  if (!image) return fail("XShmCreateImage fehlgeschlagen");
  image->data = segment_->info.shmaddr;
  X11ErrorTrap trap(d);
  // Waits for the server's reply, so the pixels are complete on return.
  bool ok = XShmGetImage(d, display_.root(), image, rect.x, rect.y, AllPlanes);
  std::string error = trap.first_error();
  bool packed = image->bytes_per_line == static_cast<int>(rect.width) * 4;
  // The pixels belong to the segment, so the header lets go of them before it is destroyed.
  image->data = nullptr;
  XDestroyImage(image);
  if (!ok || !error.empty()) return fail("XShmGetImage: " + (error.empty() ? std::string("fehlgeschlagen") : error));
  if (!packed) return fail("XShmGetImage: unerwartetes Zeilenformat");
  // Points into the segment: the next read overwrites the data, and the pointer ends with the
  // reader.
  return reinterpret_cast<const std::uint8_t*>(segment_->info.shmaddr);
}

Result<std::unique_ptr<DamageWatch>> DamageWatch::open(X11Display& display) {
  Display* d = display.get();
  const XExtensions& extensions = display.extensions();
  if (!extensions.damage) return fail("XDamage nicht verfuegbar");
  if (!extensions.fixes) return fail("XFixes nicht verfuegbar");
  std::unique_ptr<DamageWatch> watch(new DamageWatch(display));
  watch->damage_event_base_ = extensions.damage_event_base;
  X11ErrorTrap trap(d);
  // Sends one event when the damage goes from empty to non-empty, not one per drawing operation.
  // take() empties it and so arms the next event.
  watch->damage_ = XDamageCreate(d, display.root(), XDamageReportNonEmpty);
  watch->region_ = XFixesCreateRegion(d, nullptr, 0);
  if (extensions.randr) {
    watch->randr_event_base_ = extensions.randr_event_base;
    XRRSelectInput(d, display.root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    // -1 turns off the RandR check in drain_events.
    watch->randr_event_base_ = -1;
  }
  // The ids are chosen on the client side, so only this sync shows whether the server accepted the
  // requests.
  std::string error = trap.first_error();
  if (!error.empty()) return fail("XDamageCreate: " + error);
  return watch;
}

DamageWatch::~DamageWatch() {
  Display* d = display_.get();
  if (display_.lost()) return;
  X11ErrorTrap trap(d);
  if (damage_) XDamageDestroy(d, damage_);
  if (region_) XFixesDestroyRegion(d, region_);
}

// Removes all queued events, also those it ignores, so nothing else should read events from this
// connection. XPending keeps XNextEvent from blocking.
bool DamageWatch::drain_events() {
  Display* d = display_.get();
  bool changed = false;
  while (!display_.lost() && XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (randr_event_base_ >= 0 &&
        (event.type == randr_event_base_ + RRScreenChangeNotify || event.type == randr_event_base_ + RRNotify)) {
      // Updates the screen size that Xlib caches; root_rect() would otherwise keep giving the old
      // one.
      XRRUpdateConfiguration(&event);
      changed = true;
    }
  }
  return changed;
}

ScreenChanges DamageWatch::take() {
  Display* d = display_.get();
  ScreenChanges changes;
  // drain_events() stands on the left so that || cannot skip it when the flag is already set.
  layout_changed_ = drain_events() || layout_changed_;
  if (display_.lost()) return changes;
  X11ErrorTrap trap(d);
  // Moves the gathered damage into region_ and clears it in one step; anything drawn later belongs
  // to the next call.
  XDamageSubtract(d, damage_, None, region_);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(d, region_, &count);
  for (int i = 0; rects && i < count; ++i) {
    changes.rects.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  }
  if (rects) XFree(rects);
  // Waiting for the region's reply may have queued further events, so a layout change among them
  // is still reported now.
  layout_changed_ = drain_events() || layout_changed_;
  changes.layout_changed = layout_changed_;
  layout_changed_ = false;
  return changes;
}

void DamageWatch::wait_for_event(std::chrono::milliseconds timeout) {
  Display* d = display_.get();
  if (display_.lost()) return;
  XFlush(d);
  // Events already in Xlib's queue no longer make the socket readable, so poll would sleep despite
  // them. The flush before it sends requests that are still buffered.
  if (display_.lost() || XPending(d) > 0) return;
  pollfd fd{ConnectionNumber(d), POLLIN, 0};
  poll(&fd, 1, static_cast<int>(timeout.count()));
}

}  // namespace wl
