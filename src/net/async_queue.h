#pragma once
// An unbounded multi-producer queue whose single receiver waits asynchronously. Senders may push
// from any thread and never wait; the receiver is one coroutine.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/queue_sender.h"

namespace wl {

namespace queue_detail {

template <class T>
struct Core {
  explicit Core(const boost::asio::any_io_executor& executor) : wake(executor, 1) {}
  std::mutex mutex;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_gone = false;
  // Holds at most one pending wake-up; a lost try_send means one is already pending.
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;

  void wake_receiver() { wake.try_send(boost::system::error_code{}); }
};

}  // namespace queue_detail

template <class T>
using QueueSender = BasicQueueSender<T, queue_detail::Core<T>>;

// The receiving end; used by one coroutine on the executor given at creation.
template <class T>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<queue_detail::Core<T>> core) : core_(std::move(core)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  QueueReceiver(const QueueReceiver&) = delete;
  // Nobody waits on a receiver that is being destroyed, so it only marks the queue closed (this
  // also runs while an io_context shuts down, when its channels must not be touched).
  ~QueueReceiver() { mark_gone(); }

  // The next item in push order; none once the queue is closed and empty, or after close().
  boost::asio::awaitable<std::optional<T>> next() {
    for (;;) {
      {
        std::lock_guard guard(core_->mutex);
        if (core_->receiver_gone) co_return std::nullopt;
        if (!core_->items.empty()) {
          T item = std::move(core_->items.front());
          core_->items.pop_front();
          co_return item;
        }
        if (core_->senders == 0) co_return std::nullopt;
      }
      co_await core_->wake.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
  }

  // Stops the queue: queued items are dropped, later pushes fail, a waiting next() returns none.
  void close() {
    if (mark_gone()) core_->wake_receiver();
  }

 private:
  bool mark_gone() {
    if (!core_) return false;
    std::lock_guard guard(core_->mutex);
    if (core_->receiver_gone) return false;
    core_->receiver_gone = true;
    core_->items.clear();
    return true;
  }

  std::shared_ptr<queue_detail::Core<T>> core_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_async_queue(const boost::asio::any_io_executor& executor) {
  auto core = std::make_shared<queue_detail::Core<T>>(executor);
  return {QueueSender<T>(core), QueueReceiver<T>(core)};
}

}  // namespace wl
