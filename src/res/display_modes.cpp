/*
 * Lists a monitor's resolutions, changes them and puts the earlier ones back. Each operation finds
 * its output afresh by index over a display connection of its own. set_display_mode records the
 * current size before it calls apply_display_mode; the restore functions take records out and call
 * apply_display_mode directly, so restoring creates no new record. The lock on the records is
 * released before a mode is changed.
 */
#include "res/display_modes.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "datafiles/folders.h"
#include "platform/x11capture/x11_modes.h"

namespace wl {
namespace {

constexpr std::size_t max_reported_modes = 513;
constexpr std::uint32_t min_listed_width = 800;
constexpr std::size_t max_listed_modes = 24;

std::mutex saved_mutex;
// Keyed by the zero-based monitor index; the value is the size from before the first change.
std::map<std::size_t, DisplayMode> saved_modes;

// The connection travels with the output so that a mode change can use the one the output was
// found on.
struct FoundOutput {
  std::unique_ptr<X11Display> display;
  DisplayOutput output;
};

Result<FoundOutput> find_output(std::size_t monitor) {
  auto display = X11Display::open();
  if (!display) return display.error();
  auto outputs = list_display_outputs(**display);
  // A failed listing counts as zero outputs and ends in the same "not found" error. The message
  // counts from 1, so index 0 is Monitor 1.
  std::size_t count = outputs ? outputs->size() : 0;
  if (monitor >= count) {
    return fail("Monitor " + std::to_string(monitor + 1) + " nicht gefunden (" + std::to_string(count) +
                " angeschlossen)");
  }
  return FoundOutput{std::move(*display), (*outputs)[monitor]};
}

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

std::vector<DisplayMode> select_display_modes(const std::vector<DisplayMode>& reported) {
  std::vector<DisplayMode> modes;
  // The limit counts reported modes, including those that are then skipped as too narrow or as
  // duplicates.
  for (std::size_t i = 0; i < reported.size() && i < max_reported_modes; ++i) {
    const DisplayMode& m = reported[i];
    if (m.width < min_listed_width) continue;
    if (std::find(modes.begin(), modes.end(), m) == modes.end()) modes.push_back(m);
  }
  // Largest area first, so the cut below drops the smallest; equal areas keep their reported
  // order. The product needs 64 bits: 65536 x 65536 would wrap to 0 in 32.
  std::stable_sort(modes.begin(), modes.end(), [](const DisplayMode& a, const DisplayMode& b) {
    return std::uint64_t{a.width} * a.height > std::uint64_t{b.width} * b.height;
  });
  if (modes.size() > max_listed_modes) modes.resize(max_listed_modes);
  return modes;
}

Result<std::string> display_device_name(std::size_t monitor) {
  auto found = find_output(monitor);
  if (!found) return found.error();
  return found->output.name;
}

std::vector<DisplayMode> list_display_modes(std::size_t monitor) {
  auto found = find_output(monitor);
  if (!found) return {};
  std::vector<DisplayMode> reported;
  for (const auto& m : found->output.modes) reported.push_back({m.width, m.height});
  return select_display_modes(reported);
}

Status set_display_mode(std::size_t monitor, std::uint32_t width, std::uint32_t height) {
  auto found = find_output(monitor);
  if (!found) return found.error();
  ModeSize current = found->output.current;
  if (current.width == 0 || current.height == 0) return fail("aktuelle Aufloesung unlesbar");
  if (current.width == width && current.height == height) return {};
  {
    std::lock_guard lock(saved_mutex);
    // try_emplace keeps an existing record: going from 1920x1080 to 1280x720 and then to 1024x768
    // still restores 1920x1080.
    saved_modes.try_emplace(monitor, DisplayMode{current.width, current.height});
  }
  return apply_display_mode(monitor, width, height);
}

Status apply_display_mode(std::size_t monitor, std::uint32_t width, std::uint32_t height) {
  auto found = find_output(monitor);
  if (!found) return found.error();
  int code = change_output_mode(*found->display, found->output.name, {width, height});
  if (code != 0) return fail("Windows lehnt " + size_text(width, height) + " ab (Code " + std::to_string(code) + ")");
  append_capture_log("Aufloesung auf " + size_text(width, height) + " gestellt");
  return {};
}

void restore_display_mode(std::size_t monitor) {
  DisplayMode saved;
  {
    std::lock_guard lock(saved_mutex);
    auto it = saved_modes.find(monitor);
    if (it == saved_modes.end()) return;
    saved = it->second;
    // Removed before it is applied, so a second restore does nothing, and a restore that fails is
    // not tried again.
    saved_modes.erase(it);
  }
  (void)apply_display_mode(monitor, saved.width, saved.height);
}

void restore_all_display_modes() {
  std::map<std::size_t, DisplayMode> all;
  {
    std::lock_guard lock(saved_mutex);
    // The swap empties the shared map in one step, so no record is restored twice.
    all.swap(saved_modes);
  }
  for (const auto& [monitor, mode] : all) (void)apply_display_mode(monitor, mode.width, mode.height);
}

}  // namespace wl
