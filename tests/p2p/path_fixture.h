/*
 * Connects a host path and a viewer path so that tests can drive the probe, receive and send
 * coroutines without real sessions. start_paths comes first, as it creates both paths and starts
 * the threads that run io; spawn_loops then sets the probing and receiving going. pump sends from
 * the host: what the path refuses lands in relay(), and what reaches the viewer comes through its
 * hand-over into pictures(). Both lists are filled on the io threads, so each has its own mutex
 * and the accessors return copies. TearDown sets the stop flags and waits for the loops to let go
 * of the paths before it ends the threads.
 */
#pragma once
// Two direct paths (host and viewer) in one process on a runtime of two threads, with capturing stand-ins
// for what the sessions give them: the viewer's session outbox, its picture hand-over and the host's relay.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "crypto/sealing.h"
#include "p2p/candidate_tasks.h"
#include "p2p/direct_path.h"
#include "p2p/direct_send.h"
#include "shared/host_state.h"
#include "support/tempenv/temp_env.h"
#include "wire/wire_message.h"

namespace wl::test {

// Waits, polling, until pred() holds; false after the time-out.
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  // pred may run many times, on the calling thread, so it should only look and not change
  // anything. A steady clock keeps the time-out right when the system time is set.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, in case the condition came true during the final sleep.
  return pred();
}

// Accepts each message and keeps it in order of arrival. messages() returns a copy, so a test can
// look through it while tasks go on pushing.
class CapturingOutbox : public SessionOutbox {
 public:
  bool push(WireMessage message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
    return true;
  }
  std::vector<WireMessage> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t count(WireKind kind) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& m : messages_) n += m.kind() == kind;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<WireMessage> messages_;
};

// The same seed gives the same key, which is how both sides come to share one. Seed 7 starts 7,
// 20, 33.
inline SessionKey test_session_key(std::uint8_t seed = 7) {
  SessionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 13);
  return key;
}

// The access unit is a counting pattern and no real H.264 data, so it suits code that carries the
// bytes without decoding them. Different seeds make pictures of equal size distinguishable.
inline Bytes encoded_picture(std::size_t access_unit_size, std::uint8_t seed = 1, bool key_frame = false) {
  wire::H264Picture picture{640, 360, key_frame, Bytes(access_unit_size)};
  for (std::size_t i = 0; i < access_unit_size; ++i) picture.access_unit[i] = static_cast<std::uint8_t>(seed + i * 31);
  return encode_wire_message(WireMessage{std::move(picture)});
}

// path stays null until the side is started, while shared and stop exist from the beginning. stop
// is shared because the path's loops look at it from other threads.
struct PathSide {
  SharedHost shared = std::make_shared<SharedHostState>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  DirectPathPtr path;
};

class PathPairFixture : public ::testing::Test {
 protected:
  TempDir data;
  ScopedEnv env;
  boost::asio::io_context io;
  SessionKey key = test_session_key();
  PathSide host, viewer;
  std::shared_ptr<CapturingOutbox> viewer_outbox = std::make_shared<CapturingOutbox>();
  std::shared_ptr<std::atomic<bool>> key_frame_flag = std::make_shared<std::atomic<bool>>(false);

  PathPairFixture() {
    env.set("TN_CONFIG", data.path().string());
    env.set("TN_STUN", "");
    env.set("TN_LOKAL_PROBE", "127.0.0.1:53");
    env.unset("TN_NOP2P");
    viewer.shared->session_outbox.set(viewer_outbox);
  }

  // Both paths are complete before the first thread runs io, so no handler can meet a half-built
  // pair. If either start fails, the assertion returns before any thread exists.
  void start_paths(DirectPathTimings timings = {}) {
    auto h = start_direct_path(io.get_executor(), key, SessionRole::host, host.stop, timings);
    auto v = start_direct_path(io.get_executor(), key, SessionRole::viewer, viewer.stop, timings);
    ASSERT_TRUE(h.ok()) << h.error_text();
    ASSERT_TRUE(v.ok()) << v.error_text();
    host.path = *h;
    viewer.path = *v;
    // With two threads, handlers of the host and the viewer can run at the same time, as they
    // would in separate processes.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
  }

  // The threads must be joined here: pictures_, relay_ and their mutexes are declared after
  // threads_ and would otherwise be destroyed while a handler could still use them. clear() does
  // the join, as a jthread joins on destruction.
  void TearDown() override {
    host.stop->store(true);
    viewer.stop->store(true);
    // The loops drop their references once they have seen the stop flag.
    EXPECT_TRUE(eventually([&] { return use_count(host.path) <= 1 && use_count(viewer.path) <= 1; }));
    host.path.reset();
    viewer.path.reset();
    guard_.reset();
    io.stop();
    threads_.clear();
  }

  ViewerHandOver viewer_hand_over() {
    return ViewerHandOver{[this](std::uint32_t w, std::uint32_t h, bool key_frame, Bytes unit) {
                            std::lock_guard lock(pictures_mutex_);
                            pictures_.push_back(wire::H264Picture{w, h, key_frame, std::move(unit)});
                          },
                          key_frame_flag, viewer.shared};
  }

  // Spawns the loops of both sides directly (without candidate discovery).
  void spawn_loops() {
    // Only the host gets a status sink. It holds the shared state by value, so the state lives as
    // long as the loop that reports to it.
    DirectStatusSink status = [shared = host.shared](bool d, std::uint32_t rtt) { set_direct_status(*shared, d, rtt); };
    spawn(direct_probe_loop(host.path, host.shared, SessionRole::host, status));
    // The host passes no hand-over because pictures travel only from host to viewer.
    spawn(direct_receive_loop(host.path, std::nullopt));
    spawn(direct_probe_loop(viewer.path, viewer.shared, SessionRole::viewer));
    spawn(direct_receive_loop(viewer.path, viewer_hand_over()));
  }

  void spawn(boost::asio::awaitable<void> task) {
    // Ends the process on an exception, which would otherwise vanish and leave the test waiting
    // for a time-out.
    boost::asio::co_spawn(io, std::move(task), [](std::exception_ptr e) {
      if (e) std::terminate();
    });
  }

  // What the host's send pump does with each message: UDP when the path takes it, else the relay.
  void pump(const std::vector<Bytes>& messages) {
    std::atomic<bool> done{false};
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          // Each send is awaited before the next begins, so relay_ holds the refused messages in
          // their original order.
          for (const auto& m : messages) {
            if (!co_await send_picture_direct(host.path, m)) {
              std::lock_guard lock(relay_mutex_);
              relay_.push_back(m);
            }
          }
          done = true;
        },
        [](std::exception_ptr e) {
          if (e) std::terminate();
        });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
  }

  std::vector<wire::H264Picture> pictures() {
    std::lock_guard lock(pictures_mutex_);
    return pictures_;
  }
  std::vector<Bytes> relay() {
    std::lock_guard lock(relay_mutex_);
    return relay_;
  }
  std::string host_status() { return host.shared->session_status.get(); }
  // Compares only the start of the text, because what follows the bracket varies.
  bool host_shows_direct() { return host_status().rfind("Verbunden - direkter Weg (", 0) == 0; }

 private:
  // A path that was never started counts as 0, so TearDown's check for at most 1 also holds after
  // a failed start.
  static long use_count(const DirectPathPtr& p) { return p ? p.use_count() : 0; }

  // Keeps io.run() going in the phases when no coroutine has been spawned or all have ended.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_{io.get_executor()};
  std::vector<std::jthread> threads_;
  std::mutex pictures_mutex_;
  std::vector<wire::H264Picture> pictures_;
  std::mutex relay_mutex_;
  std::vector<Bytes> relay_;
};

}  // namespace wl::test
