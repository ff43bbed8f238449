#pragma once
// The emulated camera behind TN_TESTKAMERA, a list of settings separated by ";":
//   name=<text>                       device name (default "Testkamera")
//   formate=NV12:640x360@30,YUYV:...  native formats, the first one current (default NV12:640x360@30)
//   rand=<bytes>                      padding at the end of every row, filled with 0xEE
//   haenger=<n>                       after n pictures nothing comes any more (reads time out)
//   ende=<n>                          after n pictures the stream ends
//   kurz=<n>                          picture n (from 1) is cut short
//   wechsel=<n>                       picture n comes at half the size
//   oeffnen_ms=<ms>                   opening takes this long
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/camera/camera.h"

namespace wl {

inline constexpr const char* kEmulatedCameraPath = "/dev/testkamera0";

struct EmulatedCameraSettings {
  std::string name = "Testkamera";
  std::vector<CameraFormat> formats;
  std::uint32_t padding = 0;
  std::uint64_t stall_after = 0;  // 0: never
  std::uint64_t end_after = 0;
  std::uint64_t short_picture = 0;
  std::uint64_t resized_picture = 0;
  std::uint32_t open_ms = 0;
};

Result<EmulatedCameraSettings> parse_emulated_camera(const std::string& text);
std::optional<EmulatedCameraSettings> emulated_camera_from_env();
std::unique_ptr<CameraStream> open_emulated_camera(const EmulatedCameraSettings& settings, CameraOutput output);

}  // namespace wl
