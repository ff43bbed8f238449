#pragma once
// A host and a viewer as two runtimes in one test process, meeting through the loopback test relay.
// The host's access-request time-out runs on an injected clock.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "shared/host_state.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "viewer/viewer_session.h"

namespace wl::test {

// The machine's steady clock plus an offset a test can move forward.
class ShiftedClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset_ms_.load());
  }
  std::int64_t unix_millis() const override { return system_clock().unix_millis() + offset_ms_.load(); }
  void advance(std::chrono::milliseconds by) { offset_ms_ += by.count(); }

 private:
  std::atomic<std::int64_t> offset_ms_{0};
};

inline SharedHost make_shared_state(const std::string& relay_url, const std::string& password,
                                    const std::string& device_name) {
  auto state = std::make_shared<SharedHostState>();
  state->relay_url = relay_url;
  state->session_password.set(password);
  state->device_name.set(device_name);
  return state;
}

inline const std::string kHostIdentity(64, 'a');

// A runtime whose io_context is left in place when it stops: the host task never ends, and destroying
// its frame while the runtime shuts its channels down is not allowed (a real process never does it).
class TestRuntime {
 public:
  explicit TestRuntime(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_->run(); });
  }
  ~TestRuntime() {
    work_.reset();
    io_->stop();
    for (auto& thread : threads_) thread.join();
    left_in_place().push_back(io_);
  }
  boost::asio::io_context& io() { return *io_; }
  auto strand() { return boost::asio::make_strand(*io_); }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(strand(), std::move(task), boost::asio::use_future);
  }

 private:
  // Reachable to the end, so that the leak checker does not count what is left in place on purpose.
  static std::vector<boost::asio::io_context*>& left_in_place() {
    static auto* contexts = new std::vector<boost::asio::io_context*>;  // never destroyed either
    return *contexts;
  }

  boost::asio::io_context* io_ = new boost::asio::io_context;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{io_->get_executor()};
  std::vector<std::thread> threads_;
};

class RemoteSession : public ::testing::Test {
 protected:
  RemoteSession() {
    env_.set("TN_ALLOW_INSECURE_RELAY", "1");
    env_.set("TN_CONFIG", (folders_.root / "config").string());
    env_.unset("TN_AUTOCONFIRM");
    env_.unset("TN_NOH264");
    env_.unset("TN_NOP2P");
    // The direct path finds only loopback candidates and asks no outside server.
    env_.set("TN_STUN", "");
    env_.set("TN_LOKAL_PROBE", "127.0.0.1:9");
    std::filesystem::create_directories(folders_.root / "config");
  }

  void write_fixed_passwords(const std::string& json) {
    std::ofstream(folders_.root / "config" / "passwords.json") << json;
  }

  // Starts the host and waits until the relay gave it its ID.
  void start_host(const std::string& password = "sitzung-pw") {
    host->session_password.set(password);
    host_loop_ = std::make_unique<TestRuntime>(2);
    auto handling = std::make_unique<HostSessionHandling>(host, host_loop_->io().get_executor(), clock);
    handling_ = handling.get();
    HostLoopTiming timing;
    timing.probe_timeout = std::chrono::milliseconds(50);
    host_strand_.emplace(host_loop_->strand());
    boost::asio::co_spawn(*host_strand_,
                          host_session_task(kHostIdentity, host, true, std::move(handling), timing),
                          end_process_on_task_failure);
    ASSERT_TRUE(eventually([&] { return !host->own_id.get().empty(); })) << host->host_status.get();
    host_id = host->own_id.get();
  }


  // The session's end is awaited at the end of the test, whether the test waited for it or not.
  // The host's session record as its own task sees it.
  std::optional<HostSessionPhase> host_phase() {
    return on_host_task([&] { return handling_->phase(); });
  }

  template <class Fn>
  auto on_host_task(Fn fn) -> decltype(fn()) {
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    boost::asio::post(*host_strand_, [&task] { task(); });
    return result.get();
  }

  std::shared_future<void> connect(std::optional<std::string> password, const std::string& id = {}) {
    viewer_stop = std::make_shared<ViewerSessionStop>();
    sessions_.push_back(
        viewer_loop_.start(run_viewer_session(viewer, id.empty() ? host_id : id, std::move(password), viewer_stop))
            .share());
    return sessions_.back();
  }

  static bool finished(const std::shared_future<void>& session, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return session.wait_for(timeout) == std::future_status::ready;
  }

  std::string session_line() const { return host->session_status.get(); }

  std::string capture_log() const {
    std::ifstream file(folders_.root / "config" / "capture.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  IsolatedFolders folders_;
  ScopedEnv env_;
  TestRelay relay;
  ShiftedClock clock;
  SharedHost host = make_shared_state(relay.url(), "sitzung-pw", "Host-PC");
  SharedHost viewer = make_shared_state(relay.url(), "viewer-eigenes-pw", "Buero-Laptop");
  std::string host_id;
  std::shared_ptr<ViewerSessionStop> viewer_stop;
  HostSessionHandling* handling_ = nullptr;  // owned by the host task

 private:
  TestRuntime viewer_loop_{1};
  std::unique_ptr<TestRuntime> host_loop_;
  std::optional<boost::asio::strand<boost::asio::io_context::executor_type>> host_strand_;

 protected:
  void TearDown() override {
    if (viewer_stop) viewer_stop->stop();
    for (auto& session : sessions_) EXPECT_TRUE(finished(session)) << "a viewer session did not end";
    viewer_stop.reset();
    // The host ends its session as at the end of a link, so no session thread outlives the test.
    if (host_strand_) on_host_task([&] { handling_->link_ended(); });
  }

 private:
  std::vector<std::shared_future<void>> sessions_;
};

}  // namespace wl::test
