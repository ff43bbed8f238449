// The window road under faults: the relay drops both programs during a window session, and twenty
// sessions opened and closed from B's home window leave neither program with more threads,
// descriptors or memory than it had idle.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "partners/book.h"
#include "roads/road_fixture.h"
#include "theme/theme.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

using WindowFaults = RoadTest;

TEST_F(WindowFaults, ADroppedRelayShowsInBothWindowsAndAComesBack) {
  layout_a_ = learn_layout(a_);
  layout_b_ = learn_layout(b_);
  const WidgetRect dot = layout_a_->at("status-dot");
  const Theme theme = current_theme();
  const WidgetRect below_cards = status_line_area(*layout_b_, b_);
  ASSERT_TRUE(eventually([&] { return shows_colour(a_.pixels(dot), theme.good); })) << "A's dot is not green idle";
  ASSERT_TRUE(blank(b_.pixels(below_cards))) << "B shows a status line before any session";
  connect_from_home(format_id(a_.id), a_.password);
  std::optional<unsigned long> session = wait_for_session_window();
  ASSERT_TRUE(session) << "B shows no session window with A's screen";
  const std::string a_id = a_.id;
  const auto records = relay_->records();
  const auto connected_before = std::count_if(records.begin(), records.end(), [](const RelayRecord& r) {
    return r.kind == RelayRecord::Kind::Connected;
  });

  relay_->close_links();
  // A waits before it connects again: its dot leaves green meanwhile.
  EXPECT_TRUE(eventually([&] { return !shows_colour(a_.pixels(dot), theme.good); })) << "A's dot stays green";
  EXPECT_TRUE(eventually([&] { return !b_.window_named(session_title()).has_value(); }))
      << "B's session window stays on a dropped relay";
  EXPECT_TRUE(eventually([&] { return !blank(b_.pixels(below_cards)); }))
      << "B's home window does not say why the session ended";
  // A registers again under its ID.
  EXPECT_TRUE(relay_->wait_for([&](const std::vector<RelayRecord>& now) {
    return std::count_if(now.begin(), now.end(), [](const RelayRecord& r) {
             return r.kind == RelayRecord::Kind::Connected;
           }) > connected_before;
  }, 60s)) << "nobody came back";
  EXPECT_TRUE(eventually([&] { return relay_->online_hosts().contains(a_id); })) << "A never came back";
  EXPECT_TRUE(eventually([&] { return shows_colour(a_.pixels(dot), theme.good); })) << "A's dot stays off";
  b_.save_screen("after");

  // Back on the relay, B connects again from its window.
  connect_from_home(format_id(a_.id), a_.password);
  EXPECT_TRUE(wait_for_session_window()) << "no session after the relay came back";
}

// What a session would keep is its pictures: a 1600x1000 frame is 6 MiB in BGRA, so eighteen sessions
// that each kept a frame or a decoder come to over 100 MiB. Below this lies what the allocator's
// per-thread arenas hold back after the session threads are gone (up to about 40 MiB seen).
constexpr std::size_t kMemoryLeewayKib = 64 * 1024;

TEST_F(WindowFaults, TwentySessionsFromTheHomeWindowLeaveNoThreadsDescriptorsOrMemory) {
  std::size_t a_threads = 0, a_fds = 0, b_threads = 0, b_fds = 0, a_kib = 0, b_kib = 0;
  for (int round = 0; round < 20; ++round) {
    connect_from_home(format_id(a_.id), a_.password);
    std::optional<unsigned long> session = wait_for_session_window();
    ASSERT_TRUE(session) << "round " << round;
    click_disconnect(*session);
    ASSERT_TRUE(eventually([&] { return !b_.window_named(session_title()).has_value(); })) << "round " << round;
    // Idle after the first two rounds: what a first session sets up for good (decoders, the GL
    // context of the session window) is there by then.
    if (round == 1) {
      ASSERT_TRUE(eventually([&] {
        const auto before = std::tuple(a_.threads(), a_.descriptors(), b_.threads(), b_.descriptors());
        std::this_thread::sleep_for(1s);
        std::tie(a_threads, a_fds, b_threads, b_fds) =
            std::tuple(a_.threads(), a_.descriptors(), b_.threads(), b_.descriptors());
        return before == std::tuple(a_threads, a_fds, b_threads, b_fds);
      }));
      a_kib = a_.resident_kib();
      b_kib = b_.resident_kib();
      ASSERT_GT(a_kib, 0u);
      ASSERT_GT(b_kib, 0u);
    }
  }
  EXPECT_TRUE(eventually([&] { return a_.threads() <= a_threads; }, 30s)) << a_.threads() << " > " << a_threads;
  EXPECT_TRUE(eventually([&] { return a_.descriptors() <= a_fds; }, 30s)) << a_.descriptors() << " > " << a_fds;
  EXPECT_TRUE(eventually([&] { return b_.threads() <= b_threads; }, 30s)) << b_.threads() << " > " << b_threads;
  EXPECT_TRUE(eventually([&] { return b_.descriptors() <= b_fds; }, 30s)) << b_.descriptors() << " > " << b_fds;
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer keeps freed memory back in quarantine: resident memory says nothing there.
  EXPECT_TRUE(eventually([&] { return a_.resident_kib() <= a_kib + kMemoryLeewayKib; }, 30s))
      << "A: " << a_.resident_kib() << " KiB after, " << a_kib << " KiB idle";
  EXPECT_TRUE(eventually([&] { return b_.resident_kib() <= b_kib + kMemoryLeewayKib; }, 30s))
      << "B: " << b_.resident_kib() << " KiB after, " << b_kib << " KiB idle";
#endif
  std::printf("Speicher A %zu -> %zu KiB, B %zu -> %zu KiB\n", a_kib, a_.resident_kib(), b_kib, b_.resident_kib());
}

}  // namespace
}  // namespace wl::test
