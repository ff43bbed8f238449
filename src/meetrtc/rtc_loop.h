#pragma once
// The RTC session loop, body of the thread "meetrtc": applies the SDP messages from signalling, sends
// microphone and video, feeds received datagrams and time-outs into the stack, sends what it produces and
// turns its events into media events, until the stop flag, a lost connection or a fatal error.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "meete2e/media_keys.h"
#include "meetrtc/media_types.h"
#include "meetvideo/frame_cells.h"
#include "platform/webrtc/media_stack.h"

namespace wl {

inline constexpr const char* kConnectionLost = "Verbindung verloren";

// Closes the socket it owns.
class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  ~UdpSocket();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct RtcLoopInput {
  std::unique_ptr<webrtc::MediaStack> session;
  std::optional<webrtc::PendingOffer> pending_offer;
  UdpSocket socket;
  std::string audio_mid;
  std::string camera_mid;
  std::string screen_mid;
  AudioFrameQueue audio_frames;
  UnitQueue camera_units;
  UnitQueue screen_units;
  SdpQueue sdp_messages;
  MediaEvents media_events;
  SharedAnswers answers;
  SharedMediaStats stats;
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  TrackMap track_map;
  SharedKeyFrameWishes key_frames;
  std::optional<MediaKeys> keys;
  const Clock* clock = &system_clock();
};

// TN_TON_STAU: an optional plus sign and decimal digits within 64 bits; anything else gives 3.
std::uint64_t audio_queue_depth_from(const std::optional<std::string>& text);
std::uint64_t audio_queue_depth();

// How long one receive may wait for a stack time-out at `deadline`: at least 1 ms, at most 10 ms, whole
// milliseconds rounded up.
std::chrono::milliseconds receive_wait(std::chrono::steady_clock::time_point deadline,
                                       std::chrono::steady_clock::time_point now);

Status rtc_session_loop(RtcLoopInput& input);

}  // namespace wl
