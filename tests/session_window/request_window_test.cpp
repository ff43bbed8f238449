// The access request as a person answers it: a second process asks this window's host for access
// with `wendloop --ask`, the window shows "Verbindungsanfrage" with the code the asker computed, its
// countdown runs on its own, and a real click on "Zulassen" lets the asker in.
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "support/relay/loop_thread.h"
#include "theme/theme.h"
#include "window_fixture.h"

namespace wl::test {
namespace {

using RequestWindow = WindowFixture;

TEST_F(RequestWindow, AskShowsTheSameCodeTheCountdownRunsAndZulassenLetsTheAskerIn) {
  auto loop = std::make_unique<LoopThread>(2);
  auto host = loop->start(host_session_task(std::string(64, 'e'), shared_, false, make_host_session_handling(shared_)));

  run([&] {
    ASSERT_TRUE(eventually([&] { return !shared_->own_id.get().empty() && shared_->relay_state == 1; }));
    std::filesystem::create_directories(root_ / "asker");
    std::ofstream(root_ / "asker" / "name.txt") << "Fragender-PC\n";
    auto asker = start_program("asker", {"--ask", shared_->own_id.get(), "1"});

    // The dialog is drawn once its "Zulassen" button shows in the accent colour where it was laid out
    // (an auto-sized window is laid out once unseen first).
    const Rgba accent = current_theme().accent;
    auto allow_drawn = [&] {
      auto allow = rect("Zulassen");
      return allow && near_rgb(pixels({allow->x0 + 4, (allow->y0 + allow->y1) / 2, allow->x0 + 5,
                                       (allow->y0 + allow->y1) / 2 + 1}, origin_), accent);
    };
    ASSERT_TRUE(eventually(allow_drawn)) << asker->output();
    const std::optional<AccessRequest> request = shared_->pending_request.get();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->device_name, "Fragender-PC");

    // Nothing touches the window, yet the seconds left are drawn anew.
    auto countdown = rect("request-countdown");
    ASSERT_TRUE(countdown);
    const std::vector<std::uint8_t> first = pixels(*countdown, origin_);
    EXPECT_TRUE(eventually([&] { return pixels(*countdown, origin_) != first; }, 10s)) << "der Countdown steht";
    EXPECT_TRUE(shared_->pending_request.get().has_value());

    ASSERT_TRUE(click("Zulassen", origin_));
    auto ok = asker->wait_for_line(std::regex(R"(^OK: .*Code (\S+))"), 90s);
    ASSERT_TRUE(ok) << asker->output();
    EXPECT_EQ((*ok)[1], request->code) << "the window showed another code than the asker's";
    EXPECT_EQ(asker->wait_exit(30s), 0);
    EXPECT_TRUE(eventually([&] { return !rect("Zulassen").has_value(); })) << "die Anfrage bleibt offen";
  });
}

}  // namespace
}  // namespace wl::test
