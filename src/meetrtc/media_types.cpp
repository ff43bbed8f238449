/*
 * Mutex-guarded queues between the session loop and the window: senders append, receivers take the
 * oldest entry or get nullopt at once when there is none, so nobody waits for new data.
 */
#include "meetrtc/media_types.h"

namespace wl {

bool MediaEventQueue::send(MediaEvent event, Clock::time_point now) {
  std::lock_guard guard(mutex_);
  if (closed_) return false;
  // Old events are removed only when a new one arrives. With 1024 waiting, one is dropped before
  // the new one is added, so the cap holds.
  while (!items_.empty() && (items_.size() >= kMediaEventCap || now - items_.front().at > kMediaEventAge)) {
    items_.pop_front();
    ++dropped_;
  }
  items_.push_back({std::move(event), now});
  return true;
}

std::optional<MediaEvent> MediaEventQueue::try_receive() {
  std::lock_guard guard(mutex_);
  if (items_.empty()) return std::nullopt;
  MediaEvent event = std::move(items_.front().event);
  items_.pop_front();
  return event;
}

void MediaEventQueue::close_receiver() {
  std::lock_guard guard(mutex_);
  closed_ = true;
  items_.clear();
}

std::uint64_t MediaEventQueue::dropped() const {
  std::lock_guard guard(mutex_);
  return dropped_;
}

std::size_t MediaEventQueue::waiting() const {
  std::lock_guard guard(mutex_);
  return items_.size();
}

void AnswerQueue::push(std::string sdp) {
  std::lock_guard guard(mutex_);
  items_.push_back(std::move(sdp));
}

std::optional<std::string> AnswerQueue::take_oldest() {
  std::lock_guard guard(mutex_);
  if (items_.empty()) return std::nullopt;
  std::string sdp = std::move(items_.front());
  items_.pop_front();
  return sdp;
}

}  // namespace wl
