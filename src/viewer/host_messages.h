#pragma once
// The viewer session's step for one sealed frame from the host: open it, decode the wire message and
// apply it to the shared state and the session's parts; keep the picture and data-rate statistics.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/session_audio.h"
#include "crypto/sealing.h"
#include "p2p/direct_path.h"
#include "shared/host_state.h"
#include "viewer/decode_thread.h"

namespace wl {

struct WireMessage;

// The part of a viewer session's own state that handling host frames uses.
struct ViewerFrameState {
  std::shared_ptr<LockedSessionCipher> cipher;  // none before the host hello
  Picture working;                              // tiles are drawn into it; starts 0 x 0
  std::chrono::steady_clock::time_point start;  // pings carry milliseconds since it
  std::uint32_t pictures_counted = 0;
  std::uint64_t bytes_counted = 0;
  std::chrono::steady_clock::time_point stats_time;
  std::optional<DecoderHandle> decoder;  // started at acceptance or at the first H.264 unit
  SessionAudio audio;                    // not running before acceptance
  DirectPathPtr direct_path;             // none without a direct path
};

// Drops the frame silently when it does not open; everything else is a change of state.
void handle_host_frame(ViewerFrameState& state, const SharedHost& shared, std::span<const std::uint8_t> frame);

// Applies one opened message (exposed for tests of the tile and pong rules).
void apply_host_message(ViewerFrameState& state, const SharedHost& shared, WireMessage message);

// Milliseconds since the session started, as pings carry them.
std::uint64_t session_millis(const ViewerFrameState& state);

}  // namespace wl
