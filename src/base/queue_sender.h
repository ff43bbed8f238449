#pragma once
// The sending end shared by our unbounded multi-producer queues. The queue's core decides how a
// waiting receiver is woken (a condition variable for a thread, a channel for a coroutine).
//
// Core needs: `std::mutex mutex`, `std::deque<T> items`, `std::size_t senders`,
// `bool receiver_gone`, and `void wake_receiver()`.
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>

namespace wl {

// Copies are further sending ends; the queue counts as closed for the receiver once every sending
// end is gone and the items are drained.
template <class T, class Core>
class BasicQueueSender {
 public:
  BasicQueueSender() = default;
  explicit BasicQueueSender(std::shared_ptr<Core> core) : core_(std::move(core)) { attach(); }
  BasicQueueSender(const BasicQueueSender& other) : core_(other.core_) { attach(); }
  BasicQueueSender(BasicQueueSender&& other) noexcept : core_(std::move(other.core_)) {}
  BasicQueueSender& operator=(BasicQueueSender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~BasicQueueSender() { reset(); }

  // False when the receiver has gone (the item is dropped) or this end is empty.
  bool push(T item) const {
    if (!core_) return false;
    {
      std::lock_guard guard(core_->mutex);
      if (core_->receiver_gone) return false;
      core_->items.push_back(std::move(item));
    }
    core_->wake_receiver();
    return true;
  }

  explicit operator bool() const { return core_ != nullptr; }

  bool receiver_gone() const {
    if (!core_) return true;
    std::lock_guard guard(core_->mutex);
    return core_->receiver_gone;
  }

  // Stops the queue from the sending side, as the receiver's close() does: queued items are
  // dropped, later pushes fail, a waiting receiver wakes with none.
  void close_queue() const {
    if (!core_) return;
    {
      std::lock_guard guard(core_->mutex);
      if (core_->receiver_gone) return;
      core_->receiver_gone = true;
      core_->items.clear();
    }
    core_->wake_receiver();
  }

  // Drops this sending end; the last one wakes the receiver so it sees the queue closed.
  void reset() {
    if (!core_) return;
    bool wake = false;
    {
      std::lock_guard guard(core_->mutex);
      wake = --core_->senders == 0 && !core_->receiver_gone;
    }
    if (wake) core_->wake_receiver();
    core_.reset();
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard guard(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<Core> core_;
};

}  // namespace wl
