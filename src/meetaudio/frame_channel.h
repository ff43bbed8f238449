#pragma once
// The engine's hand-over of 960-sample frames: one sending end (the engine thread), one receiving
// end (the handle). It holds at most `frame_channel_cap` frames and drops the oldest beyond, so a
// holder that stops draining costs one second of frames, not memory without end.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace wl {

using AudioFrame = std::vector<std::int16_t>;
inline constexpr std::size_t frame_channel_cap = 50;

struct FrameChannelState {
  std::mutex mutex;
  std::deque<AudioFrame> frames;
  bool sender_alive = true;
  bool receiver_alive = true;
};

class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<FrameChannelState> state) : state_(std::move(state)) {}
  FrameSender(FrameSender&&) noexcept = default;
  FrameSender& operator=(FrameSender&&) = delete;
  ~FrameSender();

  // False when the receiving end is gone (the frame is dropped).
  bool send(AudioFrame frame);

 private:
  std::shared_ptr<FrameChannelState> state_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  explicit FrameReceiver(std::shared_ptr<FrameChannelState> state) : state_(std::move(state)) {}
  FrameReceiver(FrameReceiver&&) noexcept = default;
  FrameReceiver& operator=(FrameReceiver&& other) noexcept;
  ~FrameReceiver() { release(); }

  // The oldest waiting frame, without blocking.
  std::optional<AudioFrame> try_receive();
  std::size_t waiting() const;
  // True once the engine has ended (and no frame will come any more).
  bool sender_gone() const;

 private:
  void release();
  std::shared_ptr<FrameChannelState> state_;
};

std::pair<FrameSender, FrameReceiver> make_frame_channel();

}  // namespace wl
