/*
 * Takes a sealed frame from the host through opening, decoding and dispatch by message kind. JPEG
 * pictures replace the session's working picture, tiles are drawn into it, and a copy is published
 * after either; H.264 units go to the decode thread, which publishes by itself. Other messages
 * update slots in the shared state or go to the audio, file transfer and direct path parts.
 * Picture and byte counts gather in the session state and become rates about once a second.
 */
#include "viewer/host_messages.h"

#include <mutex>

#include "viewer/jpeg_decode.h"
#include "xfer/file_receiver.h"
#include "viewer/picture_state.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

using std::chrono::steady_clock;

// None means either that there is no cipher yet or that the frame did not open; the caller drops
// the frame in both cases. The lock is held while opening because the cipher is shared beyond this
// state.
std::optional<Bytes> open_frame(ViewerFrameState& state, std::span<const std::uint8_t> frame) {
  if (!state.cipher) return std::nullopt;
  std::lock_guard guard(state.cipher->mutex);
  Result<Bytes> plaintext = state.cipher->cipher.open(frame);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

void take_jpeg_picture(ViewerFrameState& state, SharedHostState& shared, const wire::JpegPicture& picture) {
  state.pictures_counted += 1;
  state.bytes_counted += picture.jpeg.size();
  std::optional<DecodedJpeg> decoded = decode_jpeg_rgba(picture.jpeg);
  // A picture whose pixels do not match its announced size would leave the slot inconsistent.
  if (!decoded || decoded->width != picture.width || decoded->height != picture.height) return;
  // Replaces the working picture whatever its old size, and so sets the base and the dimensions
  // that later tiles must match. Its number stays 0, as publish_picture numbers the copy.
  state.working = Picture{std::move(decoded->pixels), 0, picture.width, picture.height};
  publish_picture(state.working, shared);
}

bool draw_tile(Picture& working, const wire::Tile& tile) {
  std::optional<DecodedJpeg> decoded = decode_jpeg_rgb(tile.jpeg);
  if (!decoded) return false;
  // Widened to 64 bits so that a large offset plus the tile's size cannot wrap round and pass the
  // bounds test. A tile that ends exactly on the edge is accepted.
  const std::uint64_t tw = decoded->width, th = decoded->height;
  if (tw == 0 || th == 0 || std::uint64_t{tile.y} + th > working.height || std::uint64_t{tile.x} + tw > working.width ||
      decoded->pixels.size() < tw * th * 3)
    return false;
  for (std::uint64_t j = 0; j < th; ++j) {
    const std::uint8_t* from = decoded->pixels.data() + j * tw * 3;
    // Byte offset of the tile's row in the RGBA picture: with width 1920, x 64, y 32 and j 1 it is
    // ((32 + 1) * 1920 + 64) * 4 = 253696.
    std::uint8_t* to = working.rgba.data() + ((tile.y + j) * working.width + tile.x) * 4;
    for (std::uint64_t i = 0; i < tw; ++i, from += 3, to += 4) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
      to[3] = 255;
    }
  }
  return true;
}

void take_tiles(ViewerFrameState& state, SharedHostState& shared, const wire::TilePicture& tiles) {
  Picture& working = state.working;
  // Tiles only change parts of an existing picture, so they need a working picture of the same
  // size. It starts as 0 x 0, so tiles that arrive before the first full JPEG are dropped. The
  // byte count is compared too because draw_tile writes straight into the buffer.
  if (working.width != tiles.width || working.height != tiles.height ||
      working.rgba.size() != std::uint64_t{tiles.width} * tiles.height * 4)
    return;
  bool drawn = false;
  for (const wire::Tile& tile : tiles.tiles) {
    state.bytes_counted += tile.jpeg.size();
    // draw_tile must stay on the left: with the operands swapped, `||` would skip the remaining
    // tiles after the first one drawn.
    drawn = draw_tile(working, tile) || drawn;
  }
  if (!drawn) return;
  // A set of tiles counts as one picture however many were drawn.
  state.pictures_counted += 1;
  publish_picture(working, shared);
}

void take_monitors(SharedHostState& shared, const wire::MonitorList& list) {
  std::vector<RemoteMonitor> monitors;
  for (const wire::Monitor& m : list.monitors) monitors.push_back(RemoteMonitor{m.name, m.width, m.height, m.primary});
  shared.remote_monitors.set(std::move(monitors));
  shared.monitor_index.store(list.current);
}

void take_display_modes(SharedHostState& shared, const wire::DisplayModeList& list) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> modes;
  for (const wire::DisplayMode& mode : list.modes) modes.emplace_back(mode.width, mode.height);
  shared.remote_display_modes.set(std::move(modes));
}

void take_pong(const ViewerFrameState& state, SharedHostState& shared, const wire::Pong& pong) {
  const std::uint64_t now = session_millis(state);
  // The pong brings back the time its ping was sent: 5230 now and 5190 in the pong give 40 ms. A
  // time ahead of ours gives 0, where the unsigned subtraction would wrap to a huge value.
  const std::uint64_t rtt = now > pong.millis ? now - pong.millis : 0;
  shared.stats.with([&](SessionStats& stats) { stats.rtt_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(rtt, UINT32_MAX)); });
}

void update_statistics(ViewerFrameState& state, SharedHostState& shared) {
  const auto now = steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - state.stats_time).count();
  // Under a second the counts keep growing, so a rate is the average over at least one second.
  if (seconds < 1.0) return;
  // The decode thread counts its pictures in the shared state; exchange takes and clears that
  // count in one step, so a picture finished meanwhile goes into the next interval.
  state.pictures_counted += shared.pictures_decoded.exchange(0);
  state.bytes_counted += shared.bytes_received.exchange(0);
  shared.stats.with([&](SessionStats& stats) {
    stats.fps = static_cast<float>(state.pictures_counted / seconds);
    // 250000 bytes in 2 seconds give 250000 * 8 / 1000 / 2 = 1000 kbit/s.
    stats.kbit_s = static_cast<float>(static_cast<double>(state.bytes_counted) * 8 / 1000 / seconds);
  });
  state.pictures_counted = 0;
  state.bytes_counted = 0;
  state.stats_time = now;
}

void take_file_message(SharedHostState& shared, const WireMessage& message) {
  shared.file_sender.with([&](std::shared_ptr<FileReceiver>& receiver) {
    // Without a receiver in the slot the message is dropped.
    if (receiver) receiver->handle(message);
  });
}

void take_h264(ViewerFrameState& state, const SharedHost& shared, wire::H264Picture& picture) {
  // The size has to be read before the access unit is moved into the decoder's queue below.
  state.bytes_counted += picture.access_unit.size();
  // Guarantees that the handle dereferenced in the next call exists.
  ensure_decode_thread(state.decoder, shared);
  feed_decoder(*state.decoder, *shared, picture.width, picture.height, picture.key_frame,
               std::move(picture.access_unit));
}

void take_audio(ViewerFrameState& state, const wire::AudioPacket& packet) {
  if (state.audio.running()) receive_audio_block(state.audio, packet.sequence, packet.block);
}

}  // namespace

std::uint64_t session_millis(const ViewerFrameState& state) {
  const auto elapsed = steady_clock::now() - state.start;
  // Keeps a zero or negative span from turning into a huge unsigned number.
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Takes the message by value so that large contents, such as an access unit or clipboard text, can
// be moved out of it.
void apply_host_message(ViewerFrameState& state, const SharedHost& shared_ptr, WireMessage message) {
  SharedHostState& shared = *shared_ptr;
  if (auto* size = message.get_if<wire::ScreenSize>()) {
    shared.remote_screen.set(ScreenSize{size->width, size->height});
  } else if (auto* jpeg = message.get_if<wire::JpegPicture>()) {
    take_jpeg_picture(state, shared, *jpeg);
  } else if (auto* h264 = message.get_if<wire::H264Picture>()) {
    take_h264(state, shared_ptr, *h264);
  } else if (auto* tiles = message.get_if<wire::TilePicture>()) {
    take_tiles(state, shared, *tiles);
  } else if (auto* cursor = message.get_if<wire::Cursor>()) {
    shared.remote_cursor.set(RemoteCursor{cursor->x, cursor->y, cursor->visible});
  } else if (auto* clip = message.get_if<wire::ClipboardText>()) {
    shared.clipboard_received.fetch_add(1);
    // The slot holds one text: a newer one replaces a text that the clipboard thread has not yet
    // taken.
    shared.remote_clipboard.set(std::move(clip->text));
  } else if (auto* monitors = message.get_if<wire::MonitorList>()) {
    take_monitors(shared, *monitors);
  } else if (auto* modes = message.get_if<wire::DisplayModeList>()) {
    take_display_modes(shared, *modes);
  } else if (auto* pong = message.get_if<wire::Pong>()) {
    take_pong(state, shared, *pong);
  } else if (message.is<wire::FileStart>() || message.is<wire::FileData>() || message.is<wire::FileEnd>() ||
             message.is<wire::FileAck>()) {
    // Passed on whole, since the receiver itself tells the four kinds apart.
    take_file_message(shared, message);
  } else if (auto* audio = message.get_if<wire::AudioPacket>()) {
    take_audio(state, *audio);
  } else if (auto* candidates = message.get_if<wire::Candidates>()) {
    if (state.direct_path) add_peer_candidates(*state.direct_path, candidates->addresses);
  }
  // Every other kind is not the viewer's to take.
}

void handle_host_frame(ViewerFrameState& state, const SharedHost& shared, std::span<const std::uint8_t> frame) {
  std::optional<Bytes> plaintext = open_frame(state, frame);
  if (!plaintext) return;
  if (std::optional<WireMessage> message = decode_wire_message(*plaintext))
    apply_host_message(state, shared, std::move(*message));
  // Also runs when the opened frame held no decodable message; frames that do not open never get
  // here.
  update_statistics(state, *shared);
}

}  // namespace wl
