#include "platform/xconnection/x_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clipboard/text_clipboard.h"
#include "platform/input/input_injector.h"
#include "platform/x11capture/x11_display.h"
#include "platform/x11capture/x11_screen.h"
#include "platform/x11capture/x11_shm.h"
#include "support/xserver/x_server.h"
// after gtest: Xlib defines macros such as None and Bool
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace wl::test {
namespace {

// Before the lock and the kept connection, eight threads of 300 rounds each ended this process with
// "malloc(): unaligned tcache chunk detected" or a SIGSEGV in XextFindDisplay in every run.
constexpr int kThreads = 8;
constexpr int kRounds = 400;

class ConnectionLife : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server_ = XServer::start({.width = 64, .height = 64}, &why);
    if (!server_) GTEST_SKIP() << why;
  }

  // Runs `round` kRounds times on each of kThreads threads at once; the number of rounds that failed.
  int run_on_threads(const std::function<bool(int thread, int round)>& round) {
    std::atomic<int> failed{0};
    std::atomic<int> ready{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();  // start together
        for (int r = 0; r < kRounds; ++r) {
          if (!round(t, r)) failed.fetch_add(1);
        }
      });
    }
    threads.clear();
    return failed.load();
  }

  std::unique_ptr<XServer> server_;
};

TEST_F(ConnectionLife, ManyThreadsOpenUseAndCloseAtOnce) {
  const std::string name = server_->display();
  int failed = run_on_threads([&](int thread, int round) {
    std::atomic<bool> lost{false};
    std::optional<XConnection> connection = open_x_connection(name, lost);
    if (!connection) return false;
    const XExtensions& found = connection->extensions;
    bool all_found = found.shm && found.xtest && found.damage && found.fixes && found.randr && found.composite;
    // Requests of two extensions on the connection, as the injector and the pointer watch make them.
    XTestFakeMotionEvent(connection->display, 0, (thread + round) % 64, round % 64, 0);
    XFixesCursorImage* cursor = XFixesGetCursorImage(connection->display);
    if (cursor) XFree(cursor);
    XSync(connection->display, False);
    close_x_connection(connection->display);
    return all_found && cursor != nullptr && !lost.load();
  });
  EXPECT_EQ(failed, 0);
}

// What a session start does: the capture thread lists monitors and opens its capture connection while the
// control loop opens the injector and the clipboard.
TEST_F(ConnectionLife, SessionStartOpenersRaceEachOther) {
  const std::string name = server_->display();
  const std::vector<std::function<bool()>> openers = {
      [&] {
        auto display = X11Display::open(name.c_str());
        if (!display) return false;
        auto monitors = list_screen_monitors(**display);
        auto reader = ShmScreenReader::open(**display, 64, 64);
        return monitors && !monitors->empty() && reader && (*reader)->read({0, 0, 64, 64});
      },
      [&] {
        auto injector = open_x11_injector(name);
        if (!injector) return false;
        (*injector)->send_mouse({.flags = mouse_flag::move | mouse_flag::absolute});
        return true;
      },
      [&] { return static_cast<bool>(open_x11_clipboard(name)); },
  };
  int failed = run_on_threads([&](int thread, int round) { return openers[(thread + round) % openers.size()](); });
  EXPECT_EQ(failed, 0);
}

// The first connection of the process stays open, also when its server goes away; that ends nothing,
// and connections to another server come and go as before.
TEST_F(ConnectionLife, KeptConnectionOutlivesItsServer) {
  std::string why;
  auto first = XServer::start({.width = 32, .height = 32}, &why);
  ASSERT_TRUE(first) << why;
  std::atomic<bool> lost_first{false};
  auto on_first = open_x_connection(first->display(), lost_first);
  ASSERT_TRUE(on_first);
  close_x_connection(on_first->display);
  first.reset();
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> lost{false};
    auto connection = open_x_connection(server_->display(), lost);
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->extensions.xtest);
    XSync(connection->display, False);
    EXPECT_FALSE(lost.load());
    close_x_connection(connection->display);
  }
}

}  // namespace
}  // namespace wl::test
