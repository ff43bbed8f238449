// The converting camera path: libv4l2 turns whatever the camera sends into BGR rows; the run polls the
// newest picture once per frame interval (publishing the same one again when none is newer) and packs it.
#include "camdshow/ds_capture.h"

#include <algorithm>
#include <thread>

#include "meetcam/camera_pack.h"
#include "meetcam/camera_run.h"
#include "platform/camera/camera.h"

namespace wl {

std::string ds_selector(std::string id) {
  while (id.compare(0, 3, "ds:") == 0) id.erase(0, 3);
  return id;
}

std::chrono::milliseconds ds_poll_interval(std::uint32_t rate) {
  return std::chrono::milliseconds(std::max<std::uint32_t>(5, 1000 / std::max<std::uint32_t>(rate, 1)));
}

std::uint32_t ds_miss_limit(std::uint32_t rate) { return 5 * std::max<std::uint32_t>(rate, 1); }

std::uint32_t ds_row_stride(std::uint32_t width) { return (width * 3 + 3) & ~3u; }

bool ds_upright_rgb(std::span<const std::uint8_t> raw, std::uint32_t width, std::uint32_t height,
                    std::uint32_t stride, bool bottom_up, Bytes& rgb) {
  if (stride < std::uint64_t{width} * 3 || stride > std::uint64_t{width} * 3 + 4096 || raw.size() < std::uint64_t{stride} * height) return false;
  rgb.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = &raw[std::size_t{bottom_up ? height - 1 - y : y} * stride];
    std::uint8_t* out = &rgb[std::size_t{y} * width * 3];
    for (std::uint32_t x = 0; x < width; ++x) {
      out[x * 3] = row[x * 3 + 2];
      out[x * 3 + 1] = row[x * 3 + 1];
      out[x * 3 + 2] = row[x * 3];
    }
  }
  return true;
}

namespace {

// Takes every picture waiting now and keeps the newest; false when the device ended.
bool drain_newest(CameraStream& stream, CameraSample& newest, bool& held) {
  CameraSample sample;
  for (;;) {
    const CameraReadResult read = stream.read(std::chrono::milliseconds(0), sample);
    if (read.outcome == CameraRead::Picture) {
      std::swap(newest, sample);
      held = true;
      continue;
    }
    return read.outcome == CameraRead::Nothing;
  }
}

}  // namespace

void ds_camera_capture(const CameraJob& job) {
  const std::string selector = ds_selector(job.id.value_or(""));
  const std::vector<CameraDevice> devices = list_camera_devices();
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const CameraDevice& device : devices) {
    names.push_back(device.name);
    paths.push_back(device.path.empty() ? device.name : device.path);
  }
  const auto chosen = choose_camera(names, paths, selector);
  if (!chosen) return fail_camera_start(job, "keine DirectShow-Kamera gefunden");
  const CameraDevice& device = devices[*chosen];
  auto opened = open_camera(device, CameraOutput::Bgr24);
  if (!opened) return fail_camera_start(job, device.name + " laesst sich nicht oeffnen: " + opened.error_text());
  CameraStream& stream = **opened;
  // libv4l2 converts the camera's current size; a refusal leaves that size, still delivered as BGR.
  (void)stream.set_format({CameraPixels::Bgr24, 0, 0, 0, 0});
  const auto format = stream.current_format();
  if (!format) return fail_camera_start(job, "Format ohne Bildkopf");
  if (format->width < 2 || format->height < 2) return fail_camera_start(job, "unsinnige Bildgroesse");
  const std::uint32_t width = format->width;
  const std::uint32_t height = format->height;
  job.report(device.name);

  const auto interval = ds_poll_interval(job.rate);
  const std::uint32_t miss_limit = ds_miss_limit(job.rate);
  std::uint32_t misses = 0;
  CameraSample newest;
  bool held = false;
  Bytes rgb;
  Bytes nv12;
  while (!job.cells.stop->load()) {
    std::this_thread::sleep_for(interval);
    if (!drain_newest(stream, newest, held)) {
      set_shared_text(job.cells.status, "Kamera hat den Strom beendet");
      break;
    }
    if (!held) {
      if (++misses > miss_limit) {
        fail_camera_start(job, "Kamera liefert keine Bilder");
        break;
      }
      continue;
    }
    misses = 0;
    // libv4l2 delivers top-down rows; a size the stream did not announce is skipped.
    if (newest.width != width || newest.height != height) continue;
    if (!ds_upright_rgb(newest.bytes, width, height, newest.pitch, false, rgb)) continue;
    if (!pack_camera_frame(rgb, width, height, job.width, job.height, nv12)) continue;
    put_shared_slot(job.cells.frames, VideoFrame{nv12, job.width, job.height});
    job.cells.frame_count->fetch_add(1);
  }
  stream.stop();
}

}  // namespace wl
