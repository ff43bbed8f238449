// The start page in a real window under a private X server, used as a person uses it: xdotool clicks
// where the page laid its widgets out and types into them; a real headless host of the program is
// the partner, the test relay pairs the two, and the X clipboard and the window's pixels are read back.
#include <gtest/gtest.h>

#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "partners/book.h"
#include "support/relay/loop_thread.h"
#include "support/relay/test_relay.h"
#include "support/window_harness.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Wendloop Startseite";
constexpr char kHostPassword[] = "fenster-pw";

class StartWindow : public test::RelayWindowTest {
 protected:
  StartWindow() : RelayWindowTest({.title = kTitle, .width = 1100, .height = 720}) {}
};

TEST_F(StartWindow, TypedIdAndPasswordConnectToARealHostAndTheCardShowsThisPc) {
  start_host(kHostPassword);
  const std::string partner = host_.id;
  ASSERT_FALSE(partner.empty());
  shared_->device_name.set("Startseitenrechner");
  shared_->session_password.set("eigenespw");

  // This window's own host registers at the same relay, so its ID, dot and copy button appear.
  auto loop = std::make_unique<test::LoopThread>(2);
  const std::string identity(64, 'd');
  auto task = loop->start(host_session_task(identity, shared_, false, make_host_session_handling(shared_)));

  window_.run(shared_, [&] {
    Theme theme = current_theme();
    ASSERT_TRUE(window_.eventually([&] { return !shared_->own_id.get().empty() && shared_->relay_state == 1; }));
    const std::string own_id = shared_->own_id.get();
    auto dot = window_.rect("status-dot");
    ASSERT_TRUE(dot);
    EXPECT_TRUE(window_.eventually([&] {
      return test::near(window_.pixel((dot->x0 + dot->x1) / 2, (dot->y0 + dot->y1) / 2), theme.good);
    })) << "the status dot did not turn good";

    ASSERT_TRUE(window_.click("copy-id"));
    EXPECT_TRUE(window_.eventually([&] {
      return window_.clipboard() == format_id(own_id);
    }));
    std::string notice;
    window_.on_window([&](wl::App& app) { notice = app.status_text; });
    EXPECT_EQ(notice, tr("start.copy"));

    ASSERT_TRUE(window_.click("partner-id"));
    window_.type(format_id(partner));
    ASSERT_TRUE(window_.click("partner-password"));
    window_.type(kHostPassword);
    auto box = window_.rect(tr("start.remember"));
    ASSERT_TRUE(box);
    auto marked = [&] {  // any pixel of the check mark's colour inside the 17-point box
      float top = (box->y0 + box->y1) / 2 - 8.5f;
      for (int y = 0; y < 17; ++y) {
        for (int x = 0; x < 17; ++x) {
          if (test::near(window_.pixel(box->x0 + x, top + y), theme.on_accent, 40)) return true;
        }
      }
      return false;
    };
    EXPECT_FALSE(marked());
    ASSERT_TRUE(window_.click(tr("start.remember")));
    EXPECT_TRUE(window_.eventually([&] {
      bool remembered = false;
      window_.on_window([&](wl::App& app) { remembered = app.remember_password; });
      return remembered;
    }));
    EXPECT_TRUE(window_.eventually(marked)) << "no check mark in on_accent";
    window_.save_screenshot("start_page_form.png");
    ASSERT_TRUE(window_.click(tr("start.connect")));

    EXPECT_TRUE(window_.eventually([&] { return shared_->viewer_connected.load(); }))
        << "viewer status: " << shared_->viewer_status.get() << "\n" << host_.process->output();
    EXPECT_TRUE(relay_->wait_for([&](const std::vector<test::RelayRecord>& records) {
      for (const auto& r : records) {
        // The viewer's request for the partner, which the relay answers with the pairing.
        if (r.kind == test::RelayRecord::Kind::Text && r.data.find("connect") != std::string::npos &&
            r.data.find(partner) != std::string::npos) {
          return true;
        }
      }
      return false;
    }));
    Book book = Book::load();
    const Partner* entry = find_partner(book.entries, partner);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->count, 1u);
    ASSERT_TRUE(entry->secret);
    EXPECT_NE(*entry->secret, kHostPassword);  // sealed on disk
    EXPECT_EQ(book.password(partner), kHostPassword);
    window_.on_window([](wl::App& app) { app.end_session(); });
  });
  loop.reset();
}

}  // namespace
}  // namespace wl
