/*
 * Takes one picture of the window after a set number of frames, writes it as a JPEG and ends the
 * process with a code telling how that went. Once per frame the hook advances a counter held in
 * the app; the counter decides when to request the screenshot, when to look for it among the
 * frame's events and when to give up. The picture is checked, stripped of alpha, encoded and
 * written, and an error from any of these steps ends up in one printed line.
 */
#include "app/window_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "encoder/jpeg.h"

namespace wl {

namespace {

Result<Bytes> encode_picture(const gui::Picture& picture) {
  // The sign is tested before the casts to size_t, where a negative size would become a huge one.
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() != std::size_t(picture.width) * std::size_t(picture.height) * 4) {
    return fail("Bild hat nicht Breite x Hoehe x 4 Bytes");
  }
  Bytes rgb;
  rgb.reserve(picture.rgba.size() / 4 * 3);
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    // The end is exclusive, so three of every four bytes are copied and alpha is left out: a 2 x 1
    // picture goes from 8 bytes to 6.
    rgb.insert(rgb.end(), picture.rgba.begin() + static_cast<std::ptrdiff_t>(i),
               picture.rgba.begin() + static_cast<std::ptrdiff_t>(i + 3));
  }
  auto jpeg = encode_full_jpeg(rgb, static_cast<std::uint32_t>(picture.width),
                               static_cast<std::uint32_t>(picture.height), picture_jpeg_quality,
                               ChromaSampling::Full);
  if (!jpeg) return fail("JPEG-Kodierung fehlgeschlagen");
  return std::move(*jpeg);
}

Status write_file(const std::string& file, const Bytes& bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return fail(file + ": " + std::strerror(errno));
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose may overwrite errno, so the reason for a failed write is kept before closing.
  int saved_errno = errno;
  // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
  bool closed = std::fclose(out) == 0;
  if (!written || !closed) return fail(file + ": " + std::strerror(written ? errno : saved_errno));
  return {};
}

// The pointer is borrowed from the frame's event and must not be kept beyond it.
const gui::Picture* newest_screenshot(const gui::Frame& frame) {
  const auto& events = frame.events();
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->kind == gui::InputEvent::Kind::Screenshot && it->picture) return it->picture.get();
  }
  return nullptr;
}

}  // namespace

Status write_picture_jpeg(const gui::Picture& picture, const std::string& file) {
  Status outcome = [&]() -> Status {
    auto jpeg = encode_picture(picture);
    if (!jpeg) return jpeg.error();
    return write_file(file, *jpeg);
  }();
  if (outcome) {
    std::printf("SHOT %dx%d -> %s\n", picture.width, picture.height, file.c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "SHOT FAIL: %s\n", outcome.error_text().c_str());
    std::fflush(stderr);
  }
  return outcome;
}

std::optional<int> shot_step(App& app, gui::Frame& frame) {
  if (!app.shot_path) return std::nullopt;
  ++app.shot_frame;
  // The counter has already been raised, so storing it makes the ready frame nonzero and the join
  // is requested just once.
  if (app.auto_admit && app.shot_ready_frame == 0 && app.meeting_ui.prejoin_devices_ready) {
    app.shot_ready_frame = app.shot_frame;
    app.meeting_ui.prejoin_join_requested = true;
  }
  // Equality makes this a single request. With a wait of 10 it is sent in frame 10, pictures are
  // looked for from frame 11, and frame 161 is the last chance before giving up.
  if (app.shot_frame == app.shot_wait_frames) frame.request_screenshot();
  if (app.shot_frame > app.shot_wait_frames) {
    if (const gui::Picture* picture = newest_screenshot(frame)) {
      return write_picture_jpeg(*picture, *app.shot_path) ? picture_written : picture_write_failed;
    }
    if (app.shot_frame > app.shot_wait_frames + picture_grace_frames) {
      std::fprintf(stderr, "SHOT: kein Bild bekommen\n");
      std::fflush(stderr);
      return picture_never_came;
    }
  }
  // Without input the window might draw no further frame, and the counter would stand still.
  frame.request_repaint_after(std::chrono::milliseconds(0));
  return std::nullopt;
}

void shot_hook(App& app, gui::Frame& frame) {
  if (auto code = shot_step(app, frame)) {
    // _Exit runs no destructors or exit handlers and need not flush streams, so open output is
    // flushed first.
    std::fflush(nullptr);
    std::_Exit(*code);
  }
}

}  // namespace wl
