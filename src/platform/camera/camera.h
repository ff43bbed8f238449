#pragma once
// Cameras: the device list, each device's native formats, setting one, reading pictures with a time-out
// and stopping. Real devices are V4L2 nodes; under TN_TESTKAMERA an emulated device stands in (CI has no
// camera). A stream delivers either NV12 (converted here from YUYV and MJPEG, native NV12 passed with the
// device's row pitch) or 24-bit BGR rows (the libv4l2 path, which converts any camera format itself).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace wl {

enum class CameraPixels : std::uint8_t { Nv12, Yuyv, Mjpeg, Bgr24 };

struct CameraFormat {
  CameraPixels pixels = CameraPixels::Nv12;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rate_numerator = 0;  // frames per second as a fraction; 0/0 when the device says nothing
  std::uint32_t rate_denominator = 0;
  bool operator==(const CameraFormat&) const = default;
};

struct CameraDevice {
  std::string name;
  std::string path;  // "/dev/videoN", or the emulated device's own path
};

enum class CameraOutput : std::uint8_t { Nv12, Bgr24 };

// One picture. NV12: `height` luma rows `pitch` bytes apart, then the chroma plane at pitch x height.
// BGR24: `height` rows of width x 3 bytes, `pitch` bytes apart. The bytes may be shorter than the layout
// says when the device handed out a broken buffer; readers check.
struct CameraSample {
  Bytes bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t pitch = 0;
};

enum class CameraRead : std::uint8_t { Picture, Nothing, Ended, Failed };

struct CameraReadResult {
  CameraRead outcome = CameraRead::Nothing;
  std::string error;  // for Failed
};

// Longest wait of one read: the owner sees a stop request at least this often.
inline constexpr std::chrono::milliseconds kCameraReadWait{100};

class CameraStream {
 public:
  virtual ~CameraStream() = default;
  virtual std::vector<CameraFormat> native_formats() = 0;
  // Asks for a format; the device may answer with the size it can do (read current_format after).
  virtual Status set_format(const CameraFormat& format) = 0;
  virtual std::optional<CameraFormat> current_format() = 0;
  // Waits at most min(timeout, kCameraReadWait) for the next picture.
  virtual CameraReadResult read(std::chrono::milliseconds timeout, CameraSample& sample) = 0;
  // Ends streaming and closes the device; later reads answer Ended.
  virtual void stop() = 0;
};

// The emulated device alone when TN_TESTKAMERA is set, else every V4L2 node that captures video.
std::vector<CameraDevice> list_camera_devices();

Result<std::unique_ptr<CameraStream>> open_camera(const CameraDevice& device, CameraOutput output);

// --- conversion helpers shared by the streams and their tests ---
// Tight NV12 from YUYV rows `pitch` bytes apart (chroma of two rows averaged); false when too short.
bool yuyv_to_nv12(const std::uint8_t* yuyv, std::size_t count, std::uint32_t pitch, std::uint32_t width,
                  std::uint32_t height, Bytes& out);
// Tight NV12 of an MJPEG picture of the given size; false when it does not decode to that size.
bool mjpeg_to_nv12(const std::uint8_t* jpeg, std::size_t count, std::uint32_t width, std::uint32_t height,
                   Bytes& out);

// The emulated camera's moving picture, frame n, as tight NV12: luma 16 + ((x + 2y + 4n) mod 220),
// chroma of the left half (96, 160), of the right half (160, 96). Never 0xEE, the padding filler.
void emulated_camera_picture(std::uint32_t width, std::uint32_t height, std::uint64_t frame, Bytes& out);
inline constexpr std::uint8_t kEmulatedPadding = 0xEE;

}  // namespace wl
