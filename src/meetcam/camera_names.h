#pragma once
// Names for the meeting's device pickers: the microphones of the audio layer and the cameras the system
// lists (sysfs video4linux nodes; one entry per device, not per node).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace wl {

using CameraNameLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

// (microphone names, camera names). Never fails: what cannot be found gives an empty list.
CameraNameLists list_cameras();

// Camera names under a video4linux class folder, in node order (video0, video1, ... by number); only the
// first node of each device (attribute "index" 0 or absent) counts. Names are trimmed, invalid UTF-8
// becomes U+FFFD, empty names are dropped; equal names stay twice.
std::vector<std::string> camera_names_in(const std::filesystem::path& video4linux_folder);

}  // namespace wl
