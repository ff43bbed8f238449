#pragma once
// The media side of one meeting session: the UDP socket, the stack session with its three local media
// and first offer, and the thread "meetrtc" that runs the loop. `RtcSession` is the meeting window's
// handle; releasing it stops the loop.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "meete2e/media_keys.h"
#include "meetrtc/media_types.h"
#include "meetrtc/rtc_loop.h"
#include "meetvideo/frame_cells.h"

namespace wl {

class RtcSession {
 public:
  RtcSession() = default;
  RtcSession(RtcSession&&) noexcept = default;
  RtcSession& operator=(RtcSession&&) noexcept;
  ~RtcSession();

  // The window's side of the queues.
  bool send_audio_frame(std::vector<std::int16_t> frame) const { return audio_frames->send(std::move(frame)); }
  bool send_camera_unit(Bytes unit) const { return camera_units->send(std::move(unit)); }
  bool send_screen_unit(Bytes unit) const { return screen_units->send(std::move(unit)); }
  bool send_sdp(SdpMessage message) const { return sdp_messages->send(std::move(message)); }
  std::optional<MediaEvent> next_media_event() const { return media_events->try_receive(); }
  // The oldest answer not yet taken; the window sends each through signalling in this order.
  std::optional<std::string> take_answer() const { return answers->take_oldest(); }
  MediaStats copy_stats() const { return stats->get(); }

  AudioFrameQueue audio_frames;
  UnitQueue camera_units;
  UnitQueue screen_units;
  MediaEvents media_events;
  SdpQueue sdp_messages;
  SharedAnswers answers;
  std::string offer;
  std::string audio_mid;
  std::string camera_mid;
  std::string screen_mid;
  SharedMediaStats stats;
  std::shared_ptr<std::atomic<bool>> mic_muted;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  TrackMap track_map;
  SharedKeyFrameWishes key_frames;

 private:
  void release();
};

// Where the loop's clock comes from; tests give one they can move on.
struct RtcSessionOptions {
  const Clock* clock = &system_clock();
};

Result<RtcSession> start_rtc_session(std::optional<MediaKeys> keys, RtcSessionOptions options = {});

// The body of the thread "meetrtc": runs the loop and sends exactly one `Ende`.
void run_rtc_thread(RtcLoopInput input);

// The host candidate: TN_MEET_KANDIDAT when set (loopback allowed), else the address the system would use
// towards the internet, unless that is a loopback address.
std::optional<boost::asio::ip::address_v4> local_candidate_address();

}  // namespace wl
