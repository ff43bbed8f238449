// The first camera path: the device's best native NV12 format when it has one, else its current format
// converted to NV12 by the camera layer; every picture fitted to the wanted size.
#include <algorithm>
#include <unicode/unistr.h>

#include "meetcam/camera_run.h"
#include "meetcam/nv12_fit.h"
#include "platform/camera/camera.h"

namespace wl {

namespace {

// Full Unicode lowering through ICU, so that umlauts in camera names match in either case too.
std::string lower_case(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower().toUTF8String(out);
  return out;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// Index of the first camera whose path equals the id or whose name contains it, both regardless of
// case. An empty id takes the first camera. With the names "Front" and "USB Cam", the id "usb"
// gives 1, while "cam" would give 0 if the first were called "Front Cam".
std::optional<std::size_t> choose_camera(const std::vector<std::string>& names,
                                         const std::vector<std::string>& paths, const std::string& id) {
  const std::string wanted = lower_case(id);
  for (std::size_t i = 0; i < names.size() && i < paths.size(); ++i) {
    if (id.empty() || equal_ignoring_ascii_case(paths[i], id) ||
        lower_case(names[i]).find(wanted) != std::string::npos) {
      return i;
    }
  }
  return std::nullopt;
}

// For failures before the picture loop: the text goes to the waiting starter and into the status
// cell. Once the start is reported, errors go to the status cell alone.
void fail_camera_start(const CameraJob& job, const std::string& text) {
  job.report(fail(text));
  set_shared_text(job.cells.status, text);
}

void publish_camera_frame(const CameraJob& job, const Bytes& nv12) {
  job.cells.frame_count->fetch_add(1);
  put_shared_slot(job.cells.frames, VideoFrame{nv12, job.width, job.height});
}

// Runs on the camera thread from opening to closing. Each way out before the loop makes a failure
// report, so the starter is not left waiting for its timeout.
void first_camera_capture(const CameraJob& job) {
  const std::vector<CameraDevice> devices = list_camera_devices();
  std::vector<std::string> names;
  std::vector<std::string> paths;
  for (const CameraDevice& device : devices) {
    names.push_back(device.name);
    paths.push_back(device.path);
  }
  const auto chosen = choose_camera(names, paths, job.id.value_or(""));
  if (!chosen) return fail_camera_start(job, "keine Kamera gefunden");
  const CameraDevice& device = devices[*chosen];
  auto opened = open_camera(device, CameraOutput::Nv12);
  if (!opened) {
    return fail_camera_start(job, "Kamera " + device.name + " laesst sich nicht oeffnen: " + opened.error_text());
  }
  CameraStream& stream = **opened;
  if (const auto best = best_native_nv12(stream.native_formats(), job.width, job.height, job.rate)) {
    (void)stream.set_format(*best);  // refused: the current format, converted, serves as well
  }
  // Read after the format change, because samples are checked against this size and any other size
  // is dropped. Without a usable current format the wanted size is assumed.
  PictureSize size = current_frame_size(stream.current_format()).value_or(PictureSize{job.width, job.height});
  // Success means opened and set up; no picture has been read yet.
  job.report(device.name);

  CameraSample sample;
  // Both buffers live outside the loop so that their memory is reused from picture to picture.
  Bytes picture;
  Bytes fitted;
  // The flag is looked at between reads, so a stop request takes effect once the current read has
  // returned.
  while (!job.cells.stop->load()) {
    const CameraReadResult read = stream.read(kCameraReadWait, sample);
    if (read.outcome == CameraRead::Ended) {
      set_shared_text(job.cells.status, "Kamera hat den Strom beendet");
      break;
    }
    if (read.outcome == CameraRead::Failed) {
      set_shared_text(job.cells.status, "lesen: " + read.error);
      break;
    }
    // No picture within the wait is no error; going round again also checks the stop flag.
    if (read.outcome == CameraRead::Nothing) continue;
    const auto real = bild_holen(sample, size, picture);
    if (!real) continue;  // a short, resized or oddly pitched buffer is dropped
    // A picture that already has the wanted size skips the fitting pass.
    if (real->width == job.width && real->height == job.height) {
      publish_camera_frame(job, picture);
    } else if (fit_nv12(picture, real->width, real->height, job.width, job.height, fitted)) {
      publish_camera_frame(job, fitted);
    }
  }
  stream.stop();
}

}  // namespace wl
