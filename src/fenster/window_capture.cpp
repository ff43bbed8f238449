/*
 * Captures a single X11 window into a bitmap of 4 bytes per pixel and finds the windows that can
 * be offered for sharing. Opening checks the window, reads its frame and sizes the bitmap before
 * the backend is handed out; after that each grab looks up the frame again, remakes the bitmap
 * when the size changed and has the pixels read into it. The list turns platform facts into plain
 * traits, so the filter that decides needs no X calls. The frame query, the opening and the list
 * each open a display connection of their own, and an opened capture keeps its connection.
 */
#include "fenster/window_capture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/x11capture/x11_screen.h"
#include "platform/x11capture/x11_windows.h"
#include "base/text.h"

namespace wl {
namespace {

constexpr std::uint32_t min_bitmap_side = 2;

std::optional<WindowRect> frame_of(X11Display& display, WindowHandle window) {
  auto rect = window_rect_on_screen(display, window);
  if (!rect) return std::nullopt;
  return WindowRect{rect->x, rect->y, static_cast<std::int32_t>(rect->width), static_cast<std::int32_t>(rect->height)};
}

class WindowBackend final : public CaptureBackend {
 public:
  WindowBackend(std::unique_ptr<X11Display> display, WindowHandle window)
      : display_(std::move(display)), pointer_(*display_), reader_(*display_, window), window_(window) {}

  // The bitmap is never smaller than 2 x 2; a window narrower than that keeps its bitmap.
  void resize_window_bitmap(std::uint32_t width, std::uint32_t height) {
    width_ = std::max(width, min_bitmap_side);
    height_ = std::max(height, min_bitmap_side);
    // The first factor is widened so the whole product is computed as size_t and does not wrap at
    // 32 bits. assign also zeroes the old picture, so no rows of the former size remain.
    pixels_.assign(static_cast<std::size_t>(width_) * height_ * 4, 0);
    ++generation_;
  }

  // Lost means the window is gone or has no frame; NoChange means it is minimised or its pixels
  // could not be read this time. A minimised window returns before the size check, so bitmap and
  // origin keep their last values.
  GrabResult grab(std::uint32_t) override {
    if (!window_exists(*display_, window_)) return GrabResult::Lost;
    if (window_is_iconic(*display_, window_)) return GrabResult::NoChange;
    auto frame = frame_of(*display_, window_);
    if (!frame) return GrabResult::Lost;
    x_ = frame->x;
    y_ = frame->y;
    auto w = static_cast<std::uint32_t>(frame->width), h = static_cast<std::uint32_t>(frame->height);
    // The clamped sizes are compared, just as resize_window_bitmap stores them. A 1 x 300 window
    // has a 2 x 300 bitmap; comparing the raw 1 with 2 would remake it on every grab.
    if (std::max(w, min_bitmap_side) != width_ || std::max(h, min_bitmap_side) != height_) resize_window_bitmap(w, h);
    // The row stride follows the bitmap, not the window: for that 1 x 300 window it is 2 * 4 = 8
    // bytes although only one pixel per row is read.
    if (!reader_.read(w, h, pixels_.data(), std::size_t{width_} * 4)) return GrabResult::NoChange;
    return GrabResult::NewPicture;
  }
  FrameView frame() const override { return {pixels_, width_, height_, true}; }
  FrameSize size() const override { return {width_, height_}; }
  FramePoint origin() const override { return {x_, y_}; }
  CursorState cursor() override {
    PointerState p = pointer_.read();
    return {p.x, p.y, p.visible};
  }
  const char* name() const override { return "fenster"; }
  std::uint64_t generation() const { return generation_; }

 private:
  // Must stay declared ahead of pointer_ and reader_: members are built in declaration order and
  // both take *display_. Destruction runs in reverse, so the display goes after them.
  std::unique_ptr<X11Display> display_;
  PointerWatch pointer_;
  WindowPixelReader reader_;
  WindowHandle window_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t width_ = 0, height_ = 0;
  std::int32_t x_ = 0, y_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::optional<WindowRect> window_frame_rect(WindowHandle window) {
  auto display = X11Display::open();
  if (!display) return std::nullopt;
  return frame_of(**display, window);
}

Result<std::unique_ptr<CaptureBackend>> open_window_capture(WindowHandle window) {
  auto display = X11Display::open();
  if (!display || !window_exists(**display, window)) return fail("das Fenster gibt es nicht mehr");
  // Has to come before the display is moved into the backend below.
  auto frame = frame_of(**display, window);
  if (!frame) return fail("Fenster ohne Groesse");
  auto backend = std::make_unique<WindowBackend>(std::move(*display), window);
  // Gives size() and frame() real dimensions before the first grab and brings the generation to 1.
  // A first grab at the same size keeps this bitmap.
  backend->resize_window_bitmap(static_cast<std::uint32_t>(frame->width), static_cast<std::uint32_t>(frame->height));
  return std::unique_ptr<CaptureBackend>(std::move(backend));
}

// A backend of another type fails the cast and yields 0, which an opened window capture does not
// report.
std::uint64_t window_bitmap_generation(const CaptureBackend& backend) {
  auto* window = dynamic_cast<const WindowBackend*>(&backend);
  return window ? window->generation() : 0;
}

void collect_shareable_window(WindowHandle window, const WindowTraits& t, std::int64_t own_pid,
                              const std::string& process, std::vector<ShareableWindow>& list) {
  if (!t.visible || t.iconic || t.has_owner || t.tool_window || t.cloaked) return;
  if (t.pid == own_pid || t.title.empty()) return;
  // The limits themselves pass: 120 x 80 is listed, 119 x 80 is not.
  if (!t.frame || t.frame->width < 120 || t.frame->height < 80) return;
  list.push_back({t.title, process, window, t.frame->width, t.frame->height});
}

std::vector<ShareableWindow> list_shareable_windows(std::int64_t own_pid) {
  std::vector<ShareableWindow> list;
  auto display = X11Display::open();
  if (!display) return list;
  for (unsigned long window : top_level_windows(**display)) {
    WindowFacts f = window_facts(**display, window);
    std::optional<WindowRect> frame;
    if (f.frame) frame = WindowRect{f.frame->x, f.frame->y, static_cast<std::int32_t>(f.frame->width),
                                    static_cast<std::int32_t>(f.frame->height)};
    WindowTraits traits{f.visible, f.iconic, f.has_owner, f.tool_window, f.cloaked, f.pid, f.title, frame};
    std::size_t before = list.size();
    collect_shareable_window(window, traits, own_pid, {}, list);
    // The filter runs with an empty process name, and the /proc lookup follows only for a window
    // it appended. A growing list is the sign that it did.
    if (list.size() > before && f.pid > 0) list.back().process = process_name_of(f.pid);
  }
  return list;
}

// Only the last extension goes: "/usr/bin/python3.11" gives "python3".
std::string program_stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();  // ".hidden" and ".." stay whole
}

std::string process_name_of(std::int64_t pid) {
  if (pid <= 0) return {};
  std::error_code error;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return {};
  std::string path = target.string();
  const std::string deleted = " (deleted)";
  // Linux adds this suffix to the link target once the program file has been unlinked, for example
  // after an update. "/opt/tool (deleted)" is cut by 10 characters and gives "tool".
  if (path.size() > deleted.size() && path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  std::string stem = program_stem(path);
  // Linux file names may hold arbitrary bytes, so a stem that is not UTF-8 is dropped rather than
  // passed on as text.
  return is_valid_utf8(stem) ? stem : std::string();
}

}  // namespace wl
