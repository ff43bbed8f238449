#pragma once
// The window picture of `--shot`: after a fixed number of frames the root viewport's pixels are
// written as a baseline JPEG (quality 92, full chroma) and the process ends.
#include <optional>
#include <string>

#include "app/app.h"
#include "base/result.h"
#include "platform/gui/gui_window.h"

namespace wl {

inline constexpr int picture_jpeg_quality = 92;
// Frames after the request in which the picture must have come.
inline constexpr std::uint32_t picture_grace_frames = 150;

// Exit codes of the picture window.
inline constexpr int picture_written = 0;
inline constexpr int picture_write_failed = 1;
inline constexpr int picture_never_came = 2;

// Encodes and writes the picture; prints "SHOT {w}x{h} -> {file}" or "SHOT FAIL: {error}".
Status write_picture_jpeg(const gui::Picture& picture, const std::string& file);

// One frame of the picture window's hook: none while the process goes on, else its exit code.
std::optional<int> shot_step(App& app, gui::Frame& frame);

// The hook the frame loop calls last: ends the process when `shot_step` says so.
void shot_hook(App& app, gui::Frame& frame);

}  // namespace wl
