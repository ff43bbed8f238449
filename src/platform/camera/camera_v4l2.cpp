// Real cameras through V4L2 memory-mapped streaming. The NV12 output reads the device's own format and
// converts it here; the BGR24 output goes through libv4l2, which converts whatever the camera sends.
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "platform/camera/camera.h"
#include "platform/camera/camera_v4l2.h"

namespace wl {

namespace {

// The raw system calls or libv4l2's wrappers, which share their signatures.
struct DeviceCalls {
  int (*open)(const char*, int, ...);
  int (*close)(int);
  int (*ioctl)(int, unsigned long, ...);
  void* (*mmap)(void*, size_t, int, int, int, int64_t);
  int (*munmap)(void*, size_t);
};

int raw_open(const char* path, int flags, ...) { return ::open(path, flags); }
int raw_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  return ::ioctl(fd, request, argument);
}
void* raw_mmap(void* start, size_t length, int prot, int flags, int fd, int64_t offset) {
  return ::mmap(start, length, prot, flags, fd, static_cast<off_t>(offset));
}

constexpr DeviceCalls kRawCalls{raw_open, ::close, raw_ioctl, raw_mmap, ::munmap};
constexpr DeviceCalls kLibv4l2Calls{v4l2_open, v4l2_close, v4l2_ioctl, v4l2_mmap, v4l2_munmap};

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int xioctl(const DeviceCalls& calls, int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = calls.ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

std::optional<CameraPixels> pixels_of(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_NV12: return CameraPixels::Nv12;
    case V4L2_PIX_FMT_YUYV: return CameraPixels::Yuyv;
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG: return CameraPixels::Mjpeg;
    case V4L2_PIX_FMT_BGR24: return CameraPixels::Bgr24;
    default: return std::nullopt;
  }
}

std::uint32_t fourcc_of(CameraPixels pixels) {
  switch (pixels) {
    case CameraPixels::Nv12: return V4L2_PIX_FMT_NV12;
    case CameraPixels::Yuyv: return V4L2_PIX_FMT_YUYV;
    case CameraPixels::Mjpeg: return V4L2_PIX_FMT_MJPEG;
    case CameraPixels::Bgr24: return V4L2_PIX_FMT_BGR24;
  }
  return 0;
}

struct MappedBuffer {
  void* start = MAP_FAILED;
  std::size_t length = 0;
};

class V4l2Camera final : public CameraStream {
 public:
  V4l2Camera(const DeviceCalls& calls, int fd, CameraOutput output) : calls_(calls), fd_(fd), output_(output) {}
  ~V4l2Camera() override { stop(); }

  std::vector<CameraFormat> native_formats() override {
    std::vector<CameraFormat> formats;
    for (std::uint32_t index = 0; index < 64; ++index) {
      v4l2_fmtdesc description{};
      description.index = index;
      description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (xioctl(calls_, fd_, VIDIOC_ENUM_FMT, &description) != 0) break;
      const auto pixels = pixels_of(description.pixelformat);
      if (!pixels) continue;
      add_sizes(*pixels, description.pixelformat, formats);
    }
    return formats;
  }

  Status set_format(const CameraFormat& wish) override {
    if (streaming_) stop_streaming();
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(calls_, fd_, VIDIOC_G_FMT, &format) != 0) return fail(system_error("Format lesen"));
    format.fmt.pix.pixelformat = output_ == CameraOutput::Bgr24 ? V4L2_PIX_FMT_BGR24 : fourcc_of(wish.pixels);
    if (wish.width != 0) format.fmt.pix.width = wish.width;
    if (wish.height != 0) format.fmt.pix.height = wish.height;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(calls_, fd_, VIDIOC_S_FMT, &format) != 0) return fail(system_error("Format setzen"));
    if (wish.rate_numerator != 0) {
      v4l2_streamparm parameters{};
      parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      parameters.parm.capture.timeperframe.numerator = std::max<std::uint32_t>(wish.rate_denominator, 1);
      parameters.parm.capture.timeperframe.denominator = wish.rate_numerator;
      xioctl(calls_, fd_, VIDIOC_S_PARM, &parameters);  // a camera with a fixed rate refuses; that is fine
    }
    return {};
  }

  std::optional<CameraFormat> current_format() override {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(calls_, fd_, VIDIOC_G_FMT, &format) != 0) return std::nullopt;
    const auto pixels = pixels_of(format.fmt.pix.pixelformat);
    if (!pixels) return std::nullopt;
    return CameraFormat{*pixels, format.fmt.pix.width, format.fmt.pix.height, 0, 0};
  }

  CameraReadResult read(std::chrono::milliseconds timeout, CameraSample& sample) override {
    if (fd_ < 0) return {CameraRead::Ended, {}};
    if (!streaming_) {
      if (auto started = start_streaming(); !started) return {CameraRead::Failed, started.error_text()};
    }
    pollfd waiter{fd_, POLLIN, 0};
    const int ready = ::poll(&waiter, 1, static_cast<int>(std::min(timeout, kCameraReadWait).count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return {CameraRead::Nothing, {}};
    if (ready < 0) return {CameraRead::Failed, system_error("warten")};
    if ((waiter.revents & (POLLERR | POLLHUP)) != 0) return {CameraRead::Ended, {}};
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (xioctl(calls_, fd_, VIDIOC_DQBUF, &buffer) != 0) {
      if (errno == EAGAIN) return {CameraRead::Nothing, {}};
      if (errno == ENODEV) return {CameraRead::Ended, {}};
      return {CameraRead::Failed, system_error("Puffer holen")};
    }
    const bool usable = buffer.index < buffers_.size() && (buffer.flags & V4L2_BUF_FLAG_ERROR) == 0;
    if (usable) copy_out(buffers_[buffer.index], std::min<std::size_t>(buffer.bytesused, buffers_[buffer.index].length), sample);
    xioctl(calls_, fd_, VIDIOC_QBUF, &buffer);
    return {usable ? CameraRead::Picture : CameraRead::Nothing, {}};
  }

  void stop() override {
    if (fd_ < 0) return;
    stop_streaming();
    calls_.close(fd_);
    fd_ = -1;
  }

 private:
  void add_sizes(CameraPixels pixels, std::uint32_t fourcc, std::vector<CameraFormat>& formats) {
    for (std::uint32_t index = 0; index < 64; ++index) {
      v4l2_frmsizeenum size{};
      size.index = index;
      size.pixel_format = fourcc;
      if (xioctl(calls_, fd_, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
        formats.push_back({pixels, size.stepwise.max_width, size.stepwise.max_height, 0, 0});
        break;
      }
      add_rates(pixels, fourcc, size.discrete.width, size.discrete.height, formats);
    }
  }

  void add_rates(CameraPixels pixels, std::uint32_t fourcc, std::uint32_t width, std::uint32_t height,
                 std::vector<CameraFormat>& formats) {
    bool any = false;
    for (std::uint32_t index = 0; index < 16; ++index) {
      v4l2_frmivalenum interval{};
      interval.index = index;
      interval.pixel_format = fourcc;
      interval.width = width;
      interval.height = height;
      if (xioctl(calls_, fd_, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0 ||
          interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
        break;
      }
      // An interval is seconds per frame: the rate is its reciprocal.
      formats.push_back({pixels, width, height, interval.discrete.denominator, interval.discrete.numerator});
      any = true;
    }
    if (!any) formats.push_back({pixels, width, height, 0, 0});
  }

  Status start_streaming() {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(calls_, fd_, VIDIOC_G_FMT, &format) != 0) return fail(system_error("Format lesen"));
    active_ = format.fmt.pix;
    v4l2_requestbuffers request{};
    request.count = 4;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (xioctl(calls_, fd_, VIDIOC_REQBUFS, &request) != 0) return fail(system_error("Puffer anfordern"));
    for (std::uint32_t index = 0; index < request.count; ++index) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = index;
      if (xioctl(calls_, fd_, VIDIOC_QUERYBUF, &buffer) != 0) return fail(system_error("Puffer abfragen"));
      MappedBuffer mapped;
      mapped.length = buffer.length;
      mapped.start = calls_.mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (mapped.start == MAP_FAILED) return fail(system_error("Puffer einblenden"));
      buffers_.push_back(mapped);
      if (xioctl(calls_, fd_, VIDIOC_QBUF, &buffer) != 0) return fail(system_error("Puffer einreihen"));
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(calls_, fd_, VIDIOC_STREAMON, &type) != 0) return fail(system_error("Strom starten"));
    streaming_ = true;
    return {};
  }

  void stop_streaming() {
    if (streaming_) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      xioctl(calls_, fd_, VIDIOC_STREAMOFF, &type);
      streaming_ = false;
    }
    for (const MappedBuffer& mapped : buffers_) calls_.munmap(mapped.start, mapped.length);
    buffers_.clear();
    v4l2_requestbuffers release{};
    release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    release.memory = V4L2_MEMORY_MMAP;
    xioctl(calls_, fd_, VIDIOC_REQBUFS, &release);
  }

  void copy_out(const MappedBuffer& mapped, std::size_t used, CameraSample& sample) {
    const auto* bytes = static_cast<const std::uint8_t*>(mapped.start);
    sample.width = active_.width;
    sample.height = active_.height;
    const auto pixels = pixels_of(active_.pixelformat);
    if (pixels == CameraPixels::Yuyv && output_ == CameraOutput::Nv12) {
      sample.pitch = active_.width;
      if (!yuyv_to_nv12(bytes, used, active_.bytesperline, active_.width, active_.height, sample.bytes)) {
        sample.bytes.clear();
      }
      return;
    }
    if (pixels == CameraPixels::Mjpeg && output_ == CameraOutput::Nv12) {
      sample.pitch = active_.width;
      if (!mjpeg_to_nv12(bytes, used, active_.width, active_.height, sample.bytes)) sample.bytes.clear();
      return;
    }
    sample.pitch = active_.bytesperline;
    sample.bytes.assign(bytes, bytes + used);
  }

  const DeviceCalls& calls_;
  int fd_ = -1;
  CameraOutput output_;
  bool streaming_ = false;
  v4l2_pix_format active_{};
  std::vector<MappedBuffer> buffers_;
};

}  // namespace

std::optional<std::string> v4l2_capture_name(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability capability{};
  const bool capture = xioctl(kRawCalls, fd, VIDIOC_QUERYCAP, &capability) == 0 &&
                       ((capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps
                                                                               : capability.capabilities) &
                           V4L2_CAP_VIDEO_CAPTURE;
  ::close(fd);
  if (!capture) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(capability.card),
                     strnlen(reinterpret_cast<const char*>(capability.card), sizeof capability.card));
}

Result<std::unique_ptr<CameraStream>> open_v4l2_camera(const std::string& path, CameraOutput output) {
  const DeviceCalls& calls = output == CameraOutput::Bgr24 ? kLibv4l2Calls : kRawCalls;
  const int fd = calls.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(system_error(path.c_str()));
  std::unique_ptr<CameraStream> stream = std::make_unique<V4l2Camera>(calls, fd, output);
  return stream;
}

}  // namespace wl
