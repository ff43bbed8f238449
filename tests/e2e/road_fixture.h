#pragma once
// The whole road of one remote session: a real `wendloop --headless` host under Xorg with two
// monitors, a viewer session in the test process, both through the loopback test relay, the direct
// path through the loopback STUN responder, session audio on a private sound server. Nothing leaves
// 127.0.0.0/8: every built-in outside address is overridden for both ends.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shared/host_state.h"
#include "support/process/child_process.h"
#include "support/pulse/pulse_server.h"
#include "support/relay/test_relay.h"
#include "support/stun/stun_responder.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"
#include "viewer/viewer_session.h"

namespace wl::test {

inline constexpr std::uint32_t kHostWidth = 1280;
inline constexpr std::uint32_t kHostHeight = 720;
inline constexpr std::uint32_t kSecondWidth = 1024;
inline constexpr std::uint32_t kSecondHeight = 768;
inline const std::string kHostPassword = "e2e-sitzung-pw";

// Polls until the condition holds; false at the time-out.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The viewer's own runtime: one io_context on two threads.
class ViewerRuntime {
 public:
  ViewerRuntime();
  ~ViewerRuntime();
  boost::asio::io_context& io() { return io_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

// Reads from /proc of a running process.
std::size_t thread_count(pid_t pid);
std::string thread_names(pid_t pid);  // "name xN; ..." for failure messages
std::uint64_t resident_kib(pid_t pid);

// The output of a command (its standard output), or none when it failed to run or exited non-zero.
std::optional<std::string> command_output(const std::string& command);

class RemoteRoad : public ::testing::Test {
 protected:
  RemoteRoad();
  ~RemoteRoad() override;

  void SetUp() override;
  void TearDown() override;

  // Starts `wendloop --headless` and waits until it shows its ID; extra environment may be given.
  void start_host(const std::map<std::string, std::string>& extra_env = {});
  // Starts the viewer session with the host's password and waits until it is connected.
  void connect_viewer();
  // Ends the viewer session as the user's disconnect does and waits for its end state.
  void disconnect_viewer();
  // A new viewer-side shared state (what a new process would start with).
  SharedHost make_viewer_state();
  bool viewer_ended() const { return !viewer->viewer_running.load(); }

  // The relay connection that registered last (the host's).
  std::optional<int> host_relay_connection() const;
  // The XRandR mode of an output on the host display ("1280x720"), none when it has none.
  std::optional<std::string> host_output_mode(const std::string& output) const;
  std::string host_log() const { return host_ ? host_->output() : std::string(); }

  TempDir root_;
  ScopedEnv env_;
  std::unique_ptr<XServer> host_x_;    // Xorg with two monitors: the host's screen
  std::unique_ptr<XServer> viewer_x_;  // Xvfb: the viewer's own clipboard
  std::unique_ptr<PulseServer> pulse_;
  TestRelay relay_;
  StunResponder stun_;
  std::unique_ptr<ChildProcess> host_;
  std::string host_id;
  SharedHost viewer;
  std::shared_ptr<ViewerSessionStop> viewer_stop;
  std::unique_ptr<ViewerRuntime> viewer_runtime_;
  std::string skip_reason_;
};

}  // namespace wl::test
