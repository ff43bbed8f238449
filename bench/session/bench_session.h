#pragma once
// One remote session as the session rows measure it, all on loopback:
//
//   BenchWorld            the run's relay, STUN responder, folders and TN_ settings (one per run)
//   BenchHost             a private Xvfb and a real `wendloop --headless` host on it
//   BenchViewer           a viewer session in this process, reached through a counting forwarder, so that
//                         its decoded picture and its received bytes can be read
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "session/counting_proxy.h"
#include "shared/host_state.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/stun/stun_responder.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_server.h"

namespace wl {
class ViewerSessionStop;
}

namespace wl::bench {

enum class SessionPath { relay, direct };

class BenchWorld {
 public:
  // Points every outside address of this process (the viewer) at loopback and gives it its own folders.
  explicit BenchWorld(std::string wendloop_binary);

  const std::string& wendloop_binary() const { return wendloop_binary_; }
  test::TestRelay& relay() { return relay_; }
  // The host's environment: its own folders and the same loopback addresses; TN_NOP2P for the relay path.
  std::map<std::string, std::string> host_environment(const std::string& display, SessionPath path,
                                                      int host_number) const;
  const std::filesystem::path& root() const { return folders_.root.path(); }

 private:
  std::string wendloop_binary_;
  test::IsolatedFolders folders_;
  test::TestRelay relay_;
  test::StunResponder stun_;
};

inline constexpr const char* kHostPassword = "bench-pw-7311";

class BenchHost {
 public:
  static Result<std::unique_ptr<BenchHost>> start(BenchWorld& world, std::uint32_t width, std::uint32_t height,
                                                  SessionPath path);
  ~BenchHost();

  const std::string& display() const { return x_->display(); }
  const std::string& id() const { return id_; }
  pid_t pid() const { return process_->pid(); }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // The host's last lines of output, for error texts.
  std::string tail() const;

 private:
  BenchHost() = default;
  std::unique_ptr<test::XServer> x_;
  std::unique_ptr<test::ChildProcess> process_;
  std::string id_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

class BenchViewer {
 public:
  // Connects to the host and waits for the session and its first picture (and for the direct path when
  // asked for).
  static Result<std::unique_ptr<BenchViewer>> connect(BenchWorld& world, const BenchHost& host, SessionPath path);
  ~BenchViewer();

  SharedHostState& state() { return *shared_; }
  // Bytes this viewer received on its relay connection so far.
  std::uint64_t bytes_received() const { return proxy_->bytes_down(); }
  // Fails with the viewer's status line once the session has ended.
  Status still_running() const;

 private:
  BenchViewer() = default;
  std::unique_ptr<CountingProxy> proxy_;
  SharedHost shared_;
  std::shared_ptr<ViewerSessionStop> stop_;
  // Kept at the end like the tests' runtimes: tasks the session spawned may still hold it.
  boost::asio::io_context* io_ = new boost::asio::io_context;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// Polls until the condition holds; false at the deadline.
template <class Fn>
bool wait_until(Fn&& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace wl::bench
