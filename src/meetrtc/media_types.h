#pragma once
// What the RTC session loop and the meeting window exchange: the media events the window drains, the
// shared media counters it copies every frame, and the SDP texts that go both ways.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/text.h"

namespace wl {

namespace media_event {
struct Verbunden {
  bool operator==(const Verbunden&) const = default;
};
struct Ton {
  std::vector<std::int16_t> pcm;
  std::uint64_t peer = 0;
  std::string mid;  // each mid has its own decoder, so the window can tell two streams of one peer apart
};
struct Bild {
  Bytes data;
  std::string codec;
  std::uint64_t peer = 0;
  bool bildschirm = false;
  bool keyframe = false;
};
struct Status {
  std::string text;
};
struct Ende {
  std::string text;
};
}  // namespace media_event

using MediaEvent = std::variant<media_event::Verbunden, media_event::Ton, media_event::Bild, media_event::Status,
                                media_event::Ende>;

struct MediaStats {
  std::uint64_t audio_sent = 0;
  std::uint64_t camera_sent = 0;
  std::uint64_t screen_sent = 0;
  std::uint64_t bytes_sent = 0;
  std::uint64_t audio_received = 0;
  std::uint64_t video_received = 0;
  std::uint64_t bytes_received = 0;
  std::uint64_t audio_dropped = 0;
  std::uint64_t send_estimate = 0;
  float peak = 0;
  std::uint32_t audio_queue = 0;
  bool connected = false;
};
using SharedMediaStats = std::shared_ptr<Guarded<MediaStats>>;

namespace sdp_message {
struct Antwort {
  std::string sdp;
};
struct Angebot {
  std::string sdp;
};
}  // namespace sdp_message
using SdpMessage = std::variant<sdp_message::Antwort, sdp_message::Angebot>;

// The loop's media events towards the window. A window that stops draining must not grow memory without
// end: events older than `kMediaEventAge`, and any beyond `kMediaEventCap`, are dropped oldest first and
// counted.
class MediaEventQueue {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMediaEventAge{1000};
  static constexpr std::size_t kMediaEventCap = 1024;

  // False once the window has closed its end (the event is dropped).
  bool send(MediaEvent event, Clock::time_point now = Clock::now());
  std::optional<MediaEvent> try_receive();
  void close_receiver();
  std::uint64_t dropped() const;
  std::size_t waiting() const;

 private:
  struct Entry {
    MediaEvent event;
    Clock::time_point at;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> items_;
  std::uint64_t dropped_ = 0;
  bool closed_ = false;
};
using MediaEvents = std::shared_ptr<MediaEventQueue>;

// The answers this session made to remote offers, oldest first: the window takes them one at a time and
// sends each through signalling in the order they were made.
class AnswerQueue {
 public:
  void push(std::string sdp);
  std::optional<std::string> take_oldest();

 private:
  std::mutex mutex_;
  std::deque<std::string> items_;
};
using SharedAnswers = std::shared_ptr<AnswerQueue>;

// An unbounded multi-producer queue that the loop drains without blocking. The loop's end closes it, so
// later sends report that nobody listens.
template <class T>
class DrainQueue {
 public:
  bool send(T item) {
    std::lock_guard guard(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    return true;
  }
  std::optional<T> try_receive() {
    std::lock_guard guard(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    std::lock_guard guard(mutex_);
    closed_ = true;
    items_.clear();
  }
  std::size_t waiting() const {
    std::lock_guard guard(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Set by the loop when a receiver asks for a key frame of our camera or screen stream (a participant who
// joined late, or one that lost packets); the window's encoder answers with its next frame.
struct KeyFrameWishes {
  std::atomic<bool> camera{false};
  std::atomic<bool> screen{false};
};
using SharedKeyFrameWishes = std::shared_ptr<KeyFrameWishes>;

using AudioFrameQueue = std::shared_ptr<DrainQueue<std::vector<std::int16_t>>>;
using UnitQueue = std::shared_ptr<DrainQueue<Bytes>>;
using SdpQueue = std::shared_ptr<DrainQueue<SdpMessage>>;

}  // namespace wl
