// The friends road: A types B's number into its friends page and sends a request; B's rail shows the
// request, B accepts it on its friends page with a click; A's friend row turns online; A's
// "Fernwartung" on that row, B's password typed into the prompt, and A's session window shows B's
// screen. The relay's port also serves the stateful friends service, which knows every device that
// registered and counts a friend online while the relay holds its host connection.
#include <thread>

#include "freunde/friends_state.h"
#include "partners/book.h"
#include "roads/road_fixture.h"
#include "shared/runtime.h"
#include "support/webservice/fake_friends.h"
#include "support/webservice/fake_web_service.h"
#include "support/window_harness.h"
#include "theme/theme.h"

namespace wl::test {
namespace {

using namespace std::chrono_literals;

// Where the friends page and the password prompt lay their widgets out, learned from a twin.
struct FriendsLayout {
  WidgetRect rail_friends, add_friend, accept, friend_card, remote, prompt_password;
};

// The twin's friends state: a book the test fills, no sync thread and no workers, so nothing but
// the test changes what the page shows.
std::shared_ptr<FriendsState> still_friends_state(const std::string& relay_url, const std::string& name) {
  FriendsSetup setup;
  setup.relay_address = relay_url;
  setup.device_credential = std::string(64, 'f');
  setup.device_name = name;
  setup.start_thread = [](std::function<void()>) { return true; };
  return std::make_shared<FriendsState>(std::move(setup));
}

// The friend card's presence dot: 4 points right of and 9 below the card's content corner.
WidgetRect presence_dot(const WidgetRect& card) {
  return {card.x0 + 12.0f, card.y0 + 13.0f, card.x0 + 21.0f, card.y0 + 22.0f};
}

// The pixels of the area, once two looks 300 ms apart agree (a frame never half drawn).
std::vector<std::uint8_t> settled_pixels(const Side& side, const WidgetRect& area) {
  std::vector<std::uint8_t> now;
  eventually([&] {
    auto before = side.pixels(area);
    std::this_thread::sleep_for(300ms);
    now = side.pixels(area);
    return now == before;
  });
  return now;
}

// The rail's friends entry clicked; true once the page's number field stands where the start page
// showed something else.
bool open_friends_page(const Side& side, const FriendsLayout& layout) {
  const auto before = settled_pixels(side, layout.add_friend);
  side.click(layout.rail_friends);
  return eventually([&] {
    const auto now = side.pixels(layout.add_friend);
    return now != before && shows_colour(now, current_theme().input);
  });
}

class FriendsRoad : public RoadTest {
 protected:
  void SetUp() override {
    friends_ = std::make_unique<FakeFriends>(web_);
    FakeFriends* friends = friends_.get();
    auto relay = std::make_unique<TestRelay>(TestRelayOptions{
        .web_service = &web_,
        .on_register = [friends](const std::string& secret, const std::string& id, const std::string& name) {
          friends->add_device(secret, id, name);
        }});
    friends_->set_online_source([relay = relay.get()] { return relay->online_hosts(); });
    // B is the one reached here.
    start_road(std::move(relay), b_);
  }

  void TearDown() override {
    RoadTest::TearDown();
    // The relay asks the friends service and the service must outlive the relay.
    if (friends_) friends_->set_online_source(nullptr);
    relay_.reset();
  }

  // The friends page of the side's window in the states the road passes: empty, with one incoming
  // request from the partner, with the partner as an online friend after a request went out; then
  // the start page with the password prompt for the partner.
  FriendsLayout learn_friends_layout(const Side& side, const std::string& partner_id) {
    FriendsLayout layout;
    WindowHarness twin(twin_options(side, "Wendloop Zwilling Freunde " + side.name));
    EXPECT_TRUE(twin.ready()) << twin.why();
    if (!twin.ready()) return layout;
    auto shared = twin_host_state(side);
    auto state = still_friends_state(relay_->url(), side.name);
    auto learned = [&](const std::string& name, WidgetRect& into) {
      auto r = twin.rect(name);
      EXPECT_TRUE(r) << "the twin laid out no " << name;
      if (r) into = *r;
    };
    twin.run(
        shared,
        [&] {
          learned("nav:nav.friends", layout.rail_friends);
          learned("add-friend", layout.add_friend);
          twin.on_window([&](App&) {
            state->with_book([&](Buch& book) {
              Anfrage request;
              request.tnid = partner_id;
              request.richtung = RequestDirection::eingehend;
              book.anfragen = {request};
            });
          });
          learned("Annehmen#0", layout.accept);
          twin.on_window([&](App& app) {
            state->with_book([&](Buch& book) {
              book.anfragen.clear();
              Freund partner;
              partner.tnid = partner_id;
              partner.online = true;
              book.freunde = {partner};
            });
            app.friends_notice = "Anfrage an " + format_id(partner_id) + " ist raus.";
          });
          learned("Fernwartung#0", layout.remote);
          learned("friend-card#0", layout.friend_card);
          twin.on_window([&](App& app) {
            app.page = Page::Start;
            app.password_prompt = partner_id;
          });
          // The prompt sizes itself unseen first; its later frames hold where it stays.
          for (int frame = 0; frame < 5; ++frame) twin.on_window([](App&) {});
          learned("prompt-password", layout.prompt_password);
          twin.on_window([](App& app) { app.password_prompt.reset(); });
        },
        [&](App& app) {
          app.friends = state;
          app.page = Page::Friends;
        });
    return layout;
  }

  FakeWebService web_;
  std::unique_ptr<FakeFriends> friends_;
};

TEST_F(FriendsRoad, RequestByNumberAcceptedByClickThenOnlineAndASessionFromTheFriendsPage) {
  const FriendsLayout at_a = learn_friends_layout(a_, b_.id);
  const FriendsLayout at_b = learn_friends_layout(b_, a_.id);
  ASSERT_FALSE(HasFailure());
  const Theme theme = current_theme();
  const Rgba badge{0xef, 0x44, 0x44, 0xff};

  // A: the rail's friends entry, B's number typed into the field, Enter.
  ASSERT_TRUE(open_friends_page(a_, at_a)) << "A's friends page shows no number field";
  const auto a_before = settled_pixels(a_, presence_dot(at_a.friend_card));
  EXPECT_FALSE(shows_colour(a_before, theme.accent)) << "A shows an online friend before any request";
  a_.click(at_a.add_friend);
  a_.type(format_id(b_.id));
  a_.xdotool("key Return");
  ASSERT_TRUE(eventually([&] { return friends_->open_requests() == 1; })) << "A's request never reached the service";
  a_.save_screen("friends-request");

  // B: the request shows as the badge on its rail; on its friends page a click accepts it.
  ASSERT_FALSE(shows_colour(b_.pixels(at_b.rail_friends), badge)) << "B's rail shows a request before any";
  ASSERT_TRUE(eventually([&] { return shows_colour(b_.pixels(at_b.rail_friends), badge); }))
      << "B's rail never shows the request";
  ASSERT_TRUE(open_friends_page(b_, at_b)) << "B's friends page does not open";
  settled_pixels(b_, at_b.accept);
  b_.save_screen("friends-incoming");
  b_.click(at_b.accept);
  ASSERT_TRUE(eventually([&] { return friends_->are_friends(a_.id, b_.id); })) << "B's acceptance never arrived";
  EXPECT_TRUE(eventually([&] { return !shows_colour(b_.pixels(at_b.rail_friends), badge); }))
      << "B's rail keeps the request";

  // A: after its next sync the row of B stands with its presence dot in the accent colour.
  ASSERT_TRUE(eventually([&] { return shows_colour(a_.pixels(presence_dot(at_a.friend_card)), theme.accent); }))
      << "A never shows B online";
  a_.save_screen("friends-online");

  // A: "Fernwartung" on B's row opens the password prompt; B's password and Enter connect.
  a_.xdotool("mousemove 1300 500");
  const auto before_remote = settled_pixels(a_, at_a.prompt_password);
  a_.click(at_a.remote);
  ASSERT_TRUE(eventually([&] {
    return shows_colour(a_.pixels(at_a.prompt_password), theme.input) &&
           settled_pixels(a_, at_a.prompt_password) != before_remote;
  })) << "A shows no password prompt";
  a_.click(at_a.prompt_password);
  a_.type(b_.password);
  a_.xdotool("key Return");
  std::optional<unsigned long> session;
  EXPECT_TRUE(eventually([&] {
    return (session = a_.window_named("Wendloop - Sitzung - " + format_id(b_.id))).has_value() &&
           pattern_in(a_, a_.geometry(*session));
  })) << "A's session window never shows B's screen";
  a_.save_screen("friends-session");
}

}  // namespace
}  // namespace wl::test
