#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/camera/camera.h"

namespace wl {

// The card name of a node that captures video; none for other nodes (metadata, output, gone).
std::optional<std::string> v4l2_capture_name(const std::string& path);
Result<std::unique_ptr<CameraStream>> open_v4l2_camera(const std::string& path, CameraOutput output);

}  // namespace wl
