/*
 * Passes audio frames between two threads through one shared, mutex-guarded queue. Each end marks
 * itself gone when it is destroyed, and the other end learns of it on its next call.
 */
#include "meetaudio/frame_channel.h"

namespace wl {

FrameSender::~FrameSender() {
  // A moved-from sender has no state and must not report the channel as ended. Frames still queued
  // stay there, so they can be received even after sender_gone turns true.
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->sender_alive = false;
}

bool FrameSender::send(AudioFrame frame) {
  std::lock_guard guard(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->frames.push_back(std::move(frame));
  while (state_->frames.size() > frame_channel_cap) state_->frames.pop_front();
  return true;
}

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    // The old channel has to be marked first; otherwise its sender would go on queueing frames
    // nobody can fetch.
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void FrameReceiver::release() {
  if (!state_) return;
  std::lock_guard guard(state_->mutex);
  state_->receiver_alive = false;
  state_->frames.clear();
}

std::optional<AudioFrame> FrameReceiver::try_receive() {
  if (!state_) return std::nullopt;
  std::lock_guard guard(state_->mutex);
  if (state_->frames.empty()) return std::nullopt;
  AudioFrame frame = std::move(state_->frames.front());
  state_->frames.pop_front();
  return frame;
}

std::size_t FrameReceiver::waiting() const {
  if (!state_) return 0;
  std::lock_guard guard(state_->mutex);
  return state_->frames.size();
}

bool FrameReceiver::sender_gone() const {
  if (!state_) return true;
  std::lock_guard guard(state_->mutex);
  return !state_->sender_alive;
}

std::pair<FrameSender, FrameReceiver> make_frame_channel() {
  auto state = std::make_shared<FrameChannelState>();
  return {FrameSender(state), FrameReceiver(state)};
}

}  // namespace wl
