// The two plain sources: the screenshot source (one monitor through XGetImage, RGBA) and the "gdi"
// copy of an area of the root window (BGRA).
#include <memory>

#include "capture/backends.h"
#include "datafiles/folders.h"
#include "platform/x11capture/x11_screen.h"

namespace wl {
namespace {

constexpr std::uint32_t plain_copy_rop = 0xcc0020;  // what the root-window copy amounts to: a plain copy

// Looks the monitor up again by its server position on every grab, so a changed size or place is
// followed. It ignores the timeout and has no change detection: a grab gives a new picture or
// Lost, never NoChange.
class ScreenshotBackend final : public CaptureBackend {
 public:
  ScreenshotBackend(std::unique_ptr<X11Display> display, std::size_t position, FramePoint origin, FrameSize size)
      : display_(std::move(display)), position_(position), origin_(origin), size_(size) {}

  GrabResult grab(std::uint32_t) override {
    auto monitors = list_screen_monitors(*display_);
    // The position can lie past the end once a monitor has been removed.
    if (!monitors || position_ >= monitors->size()) return GrabResult::Lost;
    const ScreenRect& rect = (*monitors)[position_].rect;
    if (!read_screen_image(*display_, rect, PixelOrder::Rgba, pixels_)) return GrabResult::Lost;
    // Taken from the rectangle just read, so that frame() describes pixels_ and not the size at
    // opening.
    size_ = {rect.width, rect.height};
    return GrabResult::NewPicture;
  }
  FrameView frame() const override { return {pixels_, size_.width, size_.height, false}; }
  FrameSize size() const override { return size_; }
  FramePoint origin() const override { return origin_; }
  // This source does not read the pointer, so the state is a default one.
  CursorState cursor() override { return {}; }
  const char* name() const override { return screenshot_source_name; }

 private:
  std::unique_ptr<X11Display> display_;
  std::size_t position_;
  FramePoint origin_;
  FrameSize size_;
  std::vector<std::uint8_t> pixels_;
};

// Copies an area fixed at construction; unlike ScreenshotBackend it does not look at the monitor
// layout again. The timeout is ignored here too, and the pointer is read at each cursor() call,
// independent of grab.
class GdiBackend final : public CaptureBackend {
 public:
  GdiBackend(std::unique_ptr<X11Display> display, const ScreenRect& area)
      : display_(std::move(display)), pointer_(*display_), area_(area),
        pixels_(static_cast<std::size_t>(area.width) * area.height * 4, 0) {}

  GrabResult grab(std::uint32_t) override {
    auto status = read_screen_image(*display_, area_, PixelOrder::Bgra, pixels_);
    if (status) return GrabResult::NewPicture;
    // Only the first failure is logged; the flag is never reset, so repeated grabs do not fill the
    // log.
    if (!failure_logged_) {
      append_capture_log("gdi: BitBlt fehlgeschlagen (Fehler " + status.error_text() + ")");
      failure_logged_ = true;
    }
    return GrabResult::Lost;
  }
  FrameView frame() const override { return {pixels_, area_.width, area_.height, true}; }
  FrameSize size() const override { return {area_.width, area_.height}; }
  FramePoint origin() const override { return {area_.x, area_.y}; }
  CursorState cursor() override {
    PointerState p = pointer_.read();
    return {p.x, p.y, p.visible};
  }
  const char* name() const override { return "gdi"; }

 private:
  // Must stay declared before pointer_, which is built from *display_ and has to be destroyed
  // before the connection.
  std::unique_ptr<X11Display> display_;
  PointerWatch pointer_;
  ScreenRect area_;
  std::vector<std::uint8_t> pixels_;
  bool failure_logged_ = false;
};

// The # flag adds the 0x prefix. The longest result, 0xffffffff, is 10 characters and fits the
// buffer.
std::string hex_text(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%#x", value);
  return text;
}

}  // namespace

// `monitor` counts in the sorted order and is turned into the server position that grab needs: if
// the primary is second on the server, monitor 0 becomes position 1. A number past the end selects
// the last monitor in sorted order.
Result<std::unique_ptr<CaptureBackend>> open_screenshot_backend(std::size_t monitor) {
  auto display = X11Display::open();
  if (!display) return display.error();
  auto monitors = list_screen_monitors(**display);
  if (!monitors) return monitors.error();
  // Has to come before the size() - 1 below, which would wrap around on an empty list.
  if (monitors->empty()) return fail("kein Monitor");
  std::vector<MonitorInfo> enumerated;
  for (const auto& m : *monitors) enumerated.push_back({m.name, m.rect.width, m.rect.height, m.rect.x, m.rect.y, m.primary});
  std::size_t position = sorted_monitor_positions(enumerated)[std::min(monitor, enumerated.size() - 1)];
  const ScreenRect& rect = (*monitors)[position].rect;
  // The 1920x1080 fallback lasts only until the trial grab succeeds and sets the size from the
  // rectangle it read.
  FrameSize size{rect.width ? rect.width : 1920u, rect.height ? rect.height : 1080u};
  auto backend = std::make_unique<ScreenshotBackend>(std::move(*display), position, FramePoint{rect.x, rect.y}, size);
  // A source that opens but brings no picture counts as failed, which lets open_capture_backend go
  // on to the gdi source.
  if (backend->grab(0) != GrabResult::NewPicture || backend->frame().empty()) {
    append_capture_log(std::string(screenshot_source_name) + " liefert keine Bilder - versuche den GDI-Weg");
    return fail("keine Bilder");
  }
  return std::unique_ptr<CaptureBackend>(std::move(backend));
}

// `monitor` is an index into the sorted plain list, as for the screenshot source, but a number
// past the end selects the whole root window instead of the last monitor. The same happens when
// the list is empty or the monitor has no size.
Result<std::unique_ptr<CaptureBackend>> open_gdi_backend(std::size_t monitor) {
  auto monitors = list_monitors(false);
  auto display = X11Display::open();
  if (!display) return fail("kein Bildschirm-DC zu bekommen");
  ScreenRect area;
  if (monitor < monitors.size() && monitors[monitor].width != 0 && monitors[monitor].height != 0) {
    const MonitorInfo& m = monitors[monitor];
    area = {m.x, m.y, m.width, m.height};
  } else {
    area = (*display)->root_rect();
    // Keeps the area at one pixel or more each way, so the read below is never asked for an empty
    // image.
    if (area.width < 2) area.width = 1;
    if (area.height < 2) area.height = 1;
  }
  // The picture is thrown away: the read only proves that this area can be copied. The backend
  // starts with its own zeroed buffer until its first grab.
  std::vector<std::uint8_t> probe;
  if (auto status = read_screen_image(**display, area, PixelOrder::Bgra, probe); !status) {
    return fail("BitBlt geht nicht (Fehler " + status.error_text() + ")");
  }
  append_capture_log("gdi: Quelle XGetImage(root), rop " + hex_text(plain_copy_rop) + ", " + std::to_string(area.width) +
                     "x" + std::to_string(area.height) + " bei " + std::to_string(area.x) + "," + std::to_string(area.y));
  return std::unique_ptr<CaptureBackend>(std::make_unique<GdiBackend>(std::move(*display), area));
}

}  // namespace wl
