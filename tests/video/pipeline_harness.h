/*
 * Puts a whole host video session together for one test. Pipeline starts run_host_video_thread on
 * the fake sources; what it queues goes to OutboxCollector, whose own thread decodes and stores
 * it. A test sets screen and cells, calls start, then waits for messages or log lines. Shutdown
 * keeps an order: the video thread is stopped and joined first, and only then does the collector
 * close its queue and end its thread.
 */
#pragma once
// Runs the host video thread (with its capture thread) against a fake screen and collects every wire
// message it queues on host_outbox, decoded, in order.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "hostside/video_thread.h"
#include "support/tempenv/temp_env.h"
#include "video/fake_capture.h"
#include "wire/wire_message.h"

namespace wl::test {

using namespace std::chrono_literals;

class OutboxCollector {
 public:
  OutboxCollector() {
    auto [sender, receiver] = make_async_queue<Bytes>(io_.get_executor());
    sender_ = std::move(sender);
    // Must come before the thread starts: run() returns at once when the io_context has no work.
    boost::asio::co_spawn(io_, drain(std::move(receiver)), boost::asio::detached);
    thread_ = std::jthread([this] { io_.run(); });
  }
  // Closing the queue ends the loop in `drain`; with no work left run() returns and the join can
  // finish.
  ~OutboxCollector() {
    sender_.close_queue();
    sender_.reset();
    thread_.join();
  }

  const HostOutbox& sender() const { return sender_; }

  // Waits until `done` holds for the messages so far; false after the time-out.
  bool wait_for(const std::function<bool(const std::vector<WireMessage>&)>& done,
                std::chrono::milliseconds timeout = 10s) {
    // `done` is called with mutex_ held, so it must look only at the vector it is given; calling
    // messages() from it would lock the same mutex again.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
  }
  std::vector<WireMessage> messages() {
    std::lock_guard guard(mutex_);
    return messages_;
  }
  // Called for every message as it arrives (on the collector's thread).
  void on_message(std::function<void(const WireMessage&)> hook) {
    std::lock_guard guard(mutex_);
    hook_ = std::move(hook);
  }

 private:
  boost::asio::awaitable<void> drain(QueueReceiver<Bytes> receiver) {
    while (auto bytes = co_await receiver.next()) {
      auto message = decode_wire_message(*bytes);
      std::lock_guard guard(mutex_);
      // A message that cannot be decoded is skipped, so a test notices it only as one that is
      // missing.
      if (!message) continue;
      // The hook runs under mutex_ and before the message is stored: once wait_for sees a message,
      // the hook has already handled it. It must not call back into the collector.
      if (hook_) hook_(*message);
      messages_.push_back(std::move(*message));
      changed_.notify_all();
    }
  }

  boost::asio::io_context io_;
  HostOutbox sender_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WireMessage> messages_;
  std::function<void(const WireMessage&)> hook_;
  std::jthread thread_;
};

template <class T>
std::vector<T> all_of(const std::vector<WireMessage>& messages) {
  std::vector<T> out;
  for (const auto& m : messages)
    if (auto* p = m.get_if<T>()) out.push_back(*p);
  return out;
}

template <class T>
std::size_t count_of(const std::vector<WireMessage>& messages) {
  std::size_t n = 0;
  for (const auto& m : messages) n += m.is<T>() ? 1 : 0;
  return n;
}

// Short pauses bring resends and rebuilds well inside the 10 s a test waits: sixteen failures at 5
// ms add up to about 80 ms.
inline CaptureTimings fast_timings() {
  CaptureTimings t;
  t.failure_pause = 5ms;
  t.first_resend = 100ms;
  t.resend = 150ms;
  t.duplication_silence = 100ms;
  return t;
}

// One host session's video side: folders isolated, capture.log readable.
struct Pipeline {
  IsolatedFolders folders;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  SharedSessionCells cells = new_session_cells();
  SharedHost shared = std::make_shared<SharedHostState>();
  SharedCaptureRect rect = new_capture_rect();
  OutboxCollector out;
  std::jthread video;

  Pipeline() {
    folders.env.set("TN_CONFIG", (folders.root / "data").string());
    std::filesystem::create_directories(folders.root / "data");
    // Switches set on the machine would change codec or capture path, so each test starts without
    // them and sets its own.
    for (const char* name : {"TN_NOH264", "TN_NODELTA", "TN_NOSKIP", "TN_NODXGI", "TN_NODIREKT"}) folders.env.unset(name);
  }
  ~Pipeline() { stop(); }

  void start(CaptureTimings timings = fast_timings()) {
    VideoThreadOptions options{fake_sources(screen), timings, 300ms};
    // `options` is copied into the thread because the local ends with this method.
    video = std::jthread([this, options] { run_host_video_thread(cells, out.sender(), rect, shared, options); });
  }
  // Works before a start and after an earlier stop too, as only a joinable thread is joined. The
  // destructor relies on that.
  void stop() {
    cells->stop_flag.store(true);
    if (video.joinable()) video.join();
  }
  // Reads the file afresh on each call; a file that is not there yet gives an empty text.
  std::string capture_log() const {
    std::ifstream in(folders.root / "data" / "capture.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool wait_for_log(const std::string& line, std::chrono::milliseconds timeout = 10s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (capture_log().find(line) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

}  // namespace wl::test
