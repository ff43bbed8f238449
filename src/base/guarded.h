#pragma once
// A value with a lock of its own, held only while the value is copied in or out.
#include <mutex>
#include <utility>

namespace wl {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }
  // Replaces the value and returns the old one.
  T exchange(T value) {
    std::lock_guard guard(mutex_);
    std::swap(value_, value);
    return value;
  }
  // Runs fn(T&) under the lock and returns its result.
  template <class Fn>
  auto with(Fn&& fn) -> decltype(fn(std::declval<T&>())) {
    std::lock_guard guard(mutex_);
    return fn(value_);
  }
  template <class Fn>
  auto with(Fn&& fn) const -> decltype(fn(std::declval<const T&>())) {
    std::lock_guard guard(mutex_);
    return fn(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace wl
