#pragma once
// Capture of one top-level window ("fenster") and the list of windows worth sharing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/capture_backend.h"

namespace wl {

using WindowHandle = std::uint64_t;  // an X window id

struct WindowRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The window's visible frame on the desktop; none for a window without size or that is gone.
std::optional<WindowRect> window_frame_rect(WindowHandle window);

// A CaptureBackend named "fenster"; its picture follows the window's size.
Result<std::unique_ptr<CaptureBackend>> open_window_capture(WindowHandle window);
// How often the backend has (re)made its bitmap since opening: 1 after opening.
std::uint64_t window_bitmap_generation(const CaptureBackend& backend);

struct ShareableWindow {
  std::string title;
  std::string process;
  WindowHandle window = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const ShareableWindow&) const = default;
};

// What the filter needs of one window.
struct WindowTraits {
  bool visible = false;
  bool iconic = false;
  bool has_owner = false;
  bool tool_window = false;
  bool cloaked = false;
  std::int64_t pid = 0;
  std::string title;
  std::optional<WindowRect> frame;
};

// Appends the window when every test passes (visible, not minimised, no owner, no tool window, not
// cloaked, another process, a title, at least 120 x 80).
void collect_shareable_window(WindowHandle window, const WindowTraits& traits, std::int64_t own_pid,
                              const std::string& process, std::vector<ShareableWindow>& list);
std::vector<ShareableWindow> list_shareable_windows(std::int64_t own_pid);
// The program file's stem; empty when the process cannot be asked.
std::string process_name_of(std::int64_t pid);
std::string program_stem(const std::string& path);

}  // namespace wl
