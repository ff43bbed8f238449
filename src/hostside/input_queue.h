#pragma once
// The in-process queue of the viewer's WireMessage values from the host session task to the control
// loop. The session task pushes without waiting; the control loop (a plain thread) waits with a time-out
// so that it can watch the stop flag between messages.
//
//   auto [sender, receiver] = make_input_queue();
//   sender.push(message);                               // false once the control loop has gone
//   if (auto m = receiver.pop_for(40ms)) ...            // none on time-out or when closed
//   if (receiver.closed()) ...                          // every sender gone and nothing left
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/queue_sender.h"

namespace wl {

struct WireMessage;

namespace thread_queue_detail {
template <class T>
struct Core {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  void wake_receiver() { ready.notify_all(); }
};
}  // namespace thread_queue_detail

template <class T>
using ThreadQueueSender = BasicQueueSender<T, thread_queue_detail::Core<T>>;

template <class T>
class ThreadQueueReceiver {
 public:
  ThreadQueueReceiver() = default;
  explicit ThreadQueueReceiver(std::shared_ptr<thread_queue_detail::Core<T>> core) : core_(std::move(core)) {}
  ThreadQueueReceiver(ThreadQueueReceiver&&) noexcept = default;
  ThreadQueueReceiver& operator=(ThreadQueueReceiver&& other) noexcept {
    close();
    core_ = std::move(other.core_);
    return *this;
  }
  ~ThreadQueueReceiver() { close(); }

  // The next item in push order; none after `timeout` without one, or at once when closed.
  std::optional<T> pop_for(std::chrono::steady_clock::duration timeout) {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; });
    if (core_->items.empty()) return std::nullopt;
    T item = std::move(core_->items.front());
    core_->items.pop_front();
    return item;
  }

  bool closed() const {
    if (!core_) return true;
    std::lock_guard guard(core_->mutex);
    return core_->senders == 0 && core_->items.empty();
  }

  // The receiver leaves: queued items are dropped and later pushes fail.
  void close() {
    if (!core_) return;
    std::lock_guard guard(core_->mutex);
    core_->receiver_gone = true;
    core_->items.clear();
  }

 private:
  std::shared_ptr<thread_queue_detail::Core<T>> core_;
};

template <class T>
std::pair<ThreadQueueSender<T>, ThreadQueueReceiver<T>> make_thread_queue() {
  auto core = std::make_shared<thread_queue_detail::Core<T>>();
  return {ThreadQueueSender<T>(core), ThreadQueueReceiver<T>(core)};
}

using InputQueueSender = ThreadQueueSender<WireMessage>;
using InputQueueReceiver = ThreadQueueReceiver<WireMessage>;

// A template only so that this header does not need the complete WireMessage.
template <class Message = WireMessage>
std::pair<ThreadQueueSender<Message>, ThreadQueueReceiver<Message>> make_input_queue() {
  return make_thread_queue<Message>();
}

}  // namespace wl
