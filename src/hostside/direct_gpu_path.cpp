/*
 * Encodes one captured picture as H.264 while it stays a texture on the graphics device, and
 * queues the packets for the viewer. The encoder stays in the caller's state between calls. A
 * false result asks the caller to send the picture the ordinary way: a backend without a texture
 * declines for this call only, while an encoder that cannot be made or fails also sets the switch,
 * which nothing here clears.
 */
#include "hostside/direct_gpu_path.h"

#include "datafiles/folders.h"
#include "h264/printf_text.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

constexpr std::uint32_t kDirectFps = 60;

void switch_off(DirectVideoState& state, bool& switched_off) {
  switched_off = true;
  state.encoder.reset();
  state.width = state.height = 0;
}

// Does nothing until the window is at least a second old, then divides by its measured length: 90
// pictures and 750000 bytes in 1.5 s give 60 fps and 4000 kbit/s.
void update_direct_stats(SharedHostState& shared, DirectVideoCounters& counters) {
  const auto now = std::chrono::steady_clock::now();
  const float seconds = std::chrono::duration<float>(now - counters.window_start).count();
  if (seconds < 1.0f) return;
  shared.stats.with([&](SessionStats& stats) {
    stats.fps = static_cast<float>(counters.pictures) / seconds;
    stats.kbit_s = static_cast<float>(counters.bytes) * 8.0f / 1000.0f / seconds;
  });
  counters = DirectVideoCounters{now, 0, 0};
}

}  // namespace

bool start_direct_gpu_video(CaptureBackend& backend, DirectVideoState& state, bool& switched_off,
                            const DirectPicture& picture, const HostOutbox& host_outbox, SharedHostState& shared,
                            DirectVideoCounters& counters) {
  if (switched_off) return false;
  auto frame = backend.gpu_frame(picture.width, picture.height);
  if (!frame) return false;
  // Only a new size rebuilds the encoder; a changed bitrate alone keeps the running one.
  if (!state.encoder || state.width != picture.width || state.height != picture.height) {
    auto encoder =
        H264Encoder::create_gpu(picture.width, picture.height, kDirectFps, picture.bitrate, frame->device.get());
    if (!encoder) {
      append_capture_log(printf_text("Direktpfad geht nicht (%s) - alter Weg", encoder.error_text().c_str()));
      switch_off(state, switched_off);
      return false;
    }
    append_capture_log(printf_text("Direktpfad an: %s %ux%u - das Bild verlaesst die Grafikkarte nicht mehr",
                                   (*encoder)->name().c_str(), picture.width, picture.height));
    shared.set_host_status(printf_text("Video: H.264 direkt von der GPU %ux%u", picture.width, picture.height));
    state.encoder = std::move(*encoder);
    state.width = picture.width;
    state.height = picture.height;
  }
  if (picture.key_frame) state.encoder->force_key_frame();
  auto packets = state.encoder->encode_texture(*frame);
  if (!packets) {
    append_capture_log(printf_text("Direktpfad abgebrochen (%s) - alter Weg", packets.error_text().c_str()));
    switch_off(state, switched_off);
    return false;
  }
  for (auto& packet : *packets) {
    ++counters.pictures;
    // The size has to be read before the message below takes the bytes by move.
    counters.bytes += packet.bytes.size();
    const WireMessage message{
        wire::H264Picture{picture.width, picture.height, packet.key_frame, std::move(packet.bytes)}};
    // A refused push still counts as handled, so the caller does not encode the picture again.
    if (!host_outbox.push(encode_wire_message(message))) return true;
  }
  update_direct_stats(shared, counters);
  return true;
}

}  // namespace wl
