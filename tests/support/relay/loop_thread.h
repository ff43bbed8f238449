#pragma once
// An io_context run by background threads for the length of a test, with helpers that run a
// coroutine on it and wait for its result.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace wl::test {

class LoopThread {
 public:
  explicit LoopThread(int threads = 1) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LoopThread() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  boost::asio::io_context& io() { return io_; }
  boost::asio::strand<boost::asio::io_context::executor_type> strand() { return boost::asio::make_strand(io_); }

  // Runs the coroutine on a strand and waits for it.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    boost::asio::co_spawn(strand(), forward_result(std::move(task), promise), boost::asio::detached);
    return future.get();
  }
  // Starts the coroutine on a strand; the future says when it ended.
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(strand(), std::move(task), boost::asio::use_future);
  }

 private:
  // Also for results that have no default value, which use_future needs.
  template <class T>
  static boost::asio::awaitable<void> forward_result(boost::asio::awaitable<T> task, std::promise<T>& promise) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        promise.set_value();
      } else {
        promise.set_value(co_await std::move(task));
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Polls the condition until it holds or the time-out passes.
template <class Fn>
bool eventually(Fn&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wl::test
