#pragma once
// The fixed sample scenes of the room and the checkerboard pictures they are drawn with.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "meetfenster/room_records.h"
#include "platform/gui/gui_window.h"

namespace wl {

struct GalleryScene {
  RoomView view;
  std::string name;
  RoomUiState ui;
};

inline constexpr std::size_t kGallerySceneCount = 12;

// Six German display names; the first is always the user.
const std::array<std::string, 6>& sample_names();

RoomView sample_room_view(const std::array<std::string, 6>& names, std::size_t n, bool screen_shared,
                          bool someone_waiting);
// Any index past the last scene gives the narrow info scene.
GalleryScene gallery_scene(std::size_t index);

// The demo's pre-join state and lobby texts.
PrejoinState sample_prejoin_state();

// Squares of 32 x 32 pixels alternating (s, shade, 255 - s) with s = shade and 255 - shade.
gui::Picture make_test_picture(int width, int height, std::uint8_t shade);

// The test pictures' sizes: one camera picture, one shared screen.
inline constexpr int kTestCameraWidth = 640, kTestCameraHeight = 360;
inline constexpr int kTestScreenWidth = 1920, kTestScreenHeight = 1080;

// Camera picture for the own camera and peers 1..6, screen picture for peer 1. Needs a current GL context.
Result<RoomPictures> load_test_pictures();

}  // namespace wl
