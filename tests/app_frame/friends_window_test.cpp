// The friends page in a real window under a private X server, used as a person uses it: xdotool
// clicks where the page laid its widgets out and types into them. The other device is a headless host
// of the program with its own folder and identity, registered at the test relay; the stateful fake
// friends service on the relay's port carries the request and the acceptance between the two.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>

#include "freunde/friends_state.h"
#include "meet/meet_api.h"
#include "partners/book.h"
#include "support/meetserver/meet_server.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/window_harness.h"
#include "support/webservice/fake_friends.h"
#include "support/webservice/fake_web_service.h"
#include "texts/texts.h"
#include "theme/theme.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

constexpr char kTitle[] = "Wendloop Freunde";
const std::string kSecretA(64, 'a');
const std::string kSecretB(64, 'b');

struct Seen {
  Page page = Page::Start;
  std::string notice;
  std::string status;
  std::optional<std::string> prompt;
};

void write_identity_file(const std::filesystem::path& folder, const std::string& identity) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "identity.txt") << identity;
}

class FriendsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!window_.ready()) GTEST_SKIP() << window_.why();
    relay_ = std::make_unique<test::TestRelay>(test::TestRelayOptions{.web_service = &web_});
    friends_.set_online_source([this] { return relay_->online_hosts(); });
    common_ = test::loopback_relay_env(relay_->url());
    common_["TN_MEET"] = meet_.base();
    for (auto& [key, value] : common_) env_.set(key, value);
    env_.set("TN_CONFIG", (root_ / "a").string());
    env_.set("TN_REGISTRY_DIR", (root_ / "a" / "registry").string());
    write_identity_file(root_ / "a", kSecretA);
    id_a_ = relay_->id_for(kSecretA);
    friends_.add_device(kSecretA, id_a_, "PC-A");
    shared_ = std::make_shared<SharedHostState>();
    shared_->relay_url = relay_->url();
  }

  // The other device: a headless host with its own folder and identity; its ID.
  std::string start_other() {
    write_identity_file(root_ / "b", kSecretB);
    host_ = window_.start_headless_host(root_ / "b", common_);
    friends_.add_device(kSecretB, host_.id, "PC-B");
    return host_.id;
  }

  Seen seen() {
    return window_.read<Seen>([](wl::App& app) {
      return Seen{app.page, app.friends_notice, app.status_text, app.password_prompt};
    });
  }

  test::WindowHarness window_{{.title = kTitle, .width = 1100, .height = 720}};
  test::FakeWebService web_;
  test::FakeFriends friends_{web_};
  test::MeetServer meet_;
  std::unique_ptr<test::TestRelay> relay_;
  std::map<std::string, std::string> common_;
  test::TempDir root_;
  test::ScopedEnv env_;
  SharedHost shared_;
  std::string id_a_;
  test::HeadlessHost host_;
};

TEST_F(FriendsWindow, TypedIdAndEnterBefriendTheOtherDeviceWhichThenConnectsAndMeets) {
  const std::string id_b = start_other();
  ASSERT_FALSE(id_b.empty());
  window_.run(shared_, [&] {
    Theme theme = current_theme();
    window_.on_window([](wl::App& app) { app.page = Page::Friends; });
    ASSERT_TRUE(window_.click("add-friend"));
    window_.type(format_id(id_b));
    window_.key("Return");
    ASSERT_TRUE(window_.eventually([&] { return friends_.open_requests() == 1; })) << seen().notice;
    EXPECT_TRUE(window_.eventually([&] { return seen().notice.starts_with("Anfrage an " + format_id(id_b)); }))
        << seen().notice;

    // The other device accepts (its worker, with its own credential).
    FriendWorkerInput accept{{relay_->url(), kSecretB, "", "PC-B"}, id_a_, "PC-A",
                             std::make_shared<FriendEventQueue>(), std::make_shared<std::atomic<bool>>(false), {}};
    auto events = accept.results;
    accept_request_thread(std::move(accept));
    ASSERT_EQ(events->snapshot().size(), 1u);
    ASSERT_EQ(events->snapshot()[0].kind, 3) << events->snapshot()[0].text;
    ASSERT_TRUE(friends_.are_friends(id_a_, id_b));

    // After this window's next sync the friend's card stands with its online dot in accent.
    auto card = window_.rect("friend-card#0", 60s);
    ASSERT_TRUE(card);
    EXPECT_TRUE(window_.eventually([&] {
      auto c = window_.rect("friend-card#0");
      return c && test::near(window_.pixel(c->x0 + 12 + 4, c->y0 + 8 + 9), theme.accent);
    })) << "no accent dot";

    ASSERT_TRUE(window_.click("Meeting#0"));
    ASSERT_TRUE(window_.eventually([&] { return seen().page == Page::Meetings; })) << seen().notice;
    std::vector<Meeting> mine = load_my_meetings();
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(mine.front().titel, "Mit PC-B");
    EXPECT_TRUE(window_.eventually([&] { return window_.clipboard() == meeting_invitation_text(mine.front()); }))
        << window_.clipboard();

    window_.on_window([](wl::App& app) { app.page = Page::Friends; });
    ASSERT_TRUE(window_.click("Fernwartung#0"));
    ASSERT_TRUE(window_.eventually([&] { return seen().page == Page::Start; }));
    EXPECT_EQ(seen().status, tr_fmt("link.control", format_id(id_b)));
    EXPECT_EQ(seen().prompt, std::optional<std::string>(id_b));
  });
}

}  // namespace
}  // namespace wl
