// Targets, display names, lookups, the local accept with its cap, decline, the event queue and the
// display order.
#include <gtest/gtest.h>

#include "freunde/friend_error.h"
#include "freunde/friends_fixture.h"
#include "freunde/friends_state.h"
#include "freunde/targets.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using json = nlohmann::json;

// The prefix picks the rule. After "@" letters become lower case and other characters such as the
// umlaut's bytes are dropped; after "k:" case is kept but a dot goes; anything else is reduced to
// digits, including "K:" with a capital. Numbers are valid with 9 or 10 digits.
TEST(FriendTarget, NormalisesValidatesAndDisplays) {
  struct Case {
    std::string typed, normalised;
    bool valid;
    std::string shown;
  } cases[] = {
      {"497 628 420", "497628420", true, "497 628 420"},
      {" 1-234-567-890 ", "1234567890", true, "1 234 567 890"},
      {"12345678", "12345678", false, "12345678"},
      {"12345678901", "12345678901", false, "12345678901"},
      {"", "", false, ""},
      {"   ", "", false, ""},
      {"keine Ziffern", "", false, ""},
      {"@  Anna.M\xC3\xBCller ", "@anna.mller", true, "@anna.mller"},
      {"@", "", false, ""},
      {"@ \xC3\xBC!", "", false, ""},
      {"k:AbC-d_e.f", "k:AbC-d_ef", true, "dieser Kontakt"},
      {"k:.", "", false, ""},
      {"K:123456789", "123456789", true, "123 456 789"},
      {"@anna.mller", "@anna.mller", true, "@anna.mller"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_friend_target(c.typed), c.normalised) << c.typed;
    // Normalising twice must change nothing, so stored and freshly typed targets can go through
    // the same functions.
    EXPECT_EQ(normalize_friend_target(c.normalised), c.normalised) << c.typed;
    EXPECT_EQ(is_valid_friend_target(c.typed), c.valid) << c.typed;
    // Valid numbers are grouped in threes from the right, so ten digits start with a single one.
    // Invalid numbers are shown without groups.
    EXPECT_EQ(friend_target_display(c.typed), c.shown) << c.typed;
  }
}

// Each form of target is compared with its own field only: "@" with the handle in any case, "k:"
// with the person in exact case, digits with the ID. An empty target matches nothing, even where
// the ID is empty too.
TEST(FriendTarget, Matches) {
  EXPECT_TRUE(friend_target_matches("@anna", "", "", "AnNa"));
  EXPECT_FALSE(friend_target_matches("@anna", "", "anna", ""));
  EXPECT_TRUE(friend_target_matches("k:Ab", "", "Ab", ""));
  EXPECT_FALSE(friend_target_matches("k:Ab", "", "ab", ""));
  EXPECT_FALSE(friend_target_matches("k:Ab", "Ab", "", "Ab"));
  EXPECT_TRUE(friend_target_matches("123", "123", "", ""));
  EXPECT_FALSE(friend_target_matches("", "", "", ""));
  EXPECT_FALSE(friend_target_matches("123", "", "", ""));
}

TEST(FriendTarget, DisplayNamesAndKeys) {
  Freund f;
  f.tnid = "497628420";
  EXPECT_EQ(friend_display_name(f), "497 628 420");
  f.handle = "anna";
  EXPECT_EQ(friend_display_name(f), "@anna");
  // A name of blanks counts as no name, so the handle is shown again. A name with other characters
  // is returned with its blanks untouched.
  f.name = "  ";
  EXPECT_EQ(friend_display_name(f), "@anna");
  f.name = " Anna ";
  EXPECT_EQ(friend_display_name(f), " Anna ");
  // The ID comes before the person and the person before the handle. The results carry the
  // prefixes that targets use, so a key can be passed on as a target.
  EXPECT_EQ(friend_key("1", "p", "h"), "1");
  EXPECT_EQ(friend_key("", "p", "h"), "k:p");
  EXPECT_EQ(friend_key("", "", "h"), "@h");
  EXPECT_EQ(friend_key("", "", ""), "");
  // The literal is split because a hex escape takes in all hex digits that follow, and the 2 would
  // become part of \xA3.
  EXPECT_EQ(ascii_digits("a1\xD9\xA3" "2"), "12");  // an Arabic-Indic digit is dropped
}

// Anna has a second device, and Carl has a request in each direction. The outgoing one stands
// first, so a lookup that ignored the direction would return the wrong entry.
Buch book_of_anna() {
  Buch b;
  Freund anna;
  anna.tnid = "111111111";
  anna.name = "Anna";
  anna.geraete.push_back({"222222222", "Laptop", false, 0});
  b.freunde.push_back(anna);
  Anfrage in{"333333333", "Carl", 5, RequestDirection::eingehend, "Hallo", true, "pc", "carl", "relay"};
  Anfrage out = in;
  out.richtung = RequestDirection::ausgehend;
  b.anfragen = {out, in};
  return b;
}

TEST(FriendLookup, FindsFriendsByDeviceAndNamesFromTheBook) {
  Buch b = book_of_anna();
  // The number belongs to Anna's laptop, not to her own entry, and still leads to her.
  auto found = find_friend(b.freunde, "222 222 222");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Anna");
  EXPECT_FALSE(find_friend(b.freunde, ""));
  EXPECT_EQ(book_display_name(b, "222222222"), "Anna");
  // Carl is no friend yet; his name comes from the request, found by the handle in any case.
  EXPECT_EQ(book_display_name(b, "@CARL"), "Carl");
  // Nobody in the book has this ID, so its grouped digits serve as the name.
  EXPECT_EQ(book_display_name(b, "444444444"), "444 444 444");
  EXPECT_EQ(book_display_name(b, ""), "");
  auto in = find_request(b.anfragen, "333333333", RequestDirection::eingehend);
  EXPECT_TRUE(in.found);
  EXPECT_EQ(in.index, 1u);
}

TEST(AcceptIncoming, Cases) {
  Buch b = book_of_anna();
  auto known = b.accept_incoming("@nobody");
  EXPECT_EQ(known.error_text(), "Von dieser ID liegt keine Anfrage vor");
  // A refused accept has to leave the book exactly as it was.
  EXPECT_EQ(b, book_of_anna());

  // Somebody who is already a friend, here found by a device, is returned without any request and
  // without a change.
  auto existing = b.accept_incoming("222222222");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->name, "Anna");
  EXPECT_EQ(b, book_of_anna());

  auto carl = b.accept_incoming("k:pc");
  ASSERT_TRUE(carl) << carl.error_text();
  EXPECT_TRUE(b.anfragen.empty());  // the outgoing one to the same person went too
  ASSERT_EQ(b.freunde.size(), 2u);
  EXPECT_EQ(b.freunde[1], *carl);
  EXPECT_EQ(carl->tnid, "333333333");
  EXPECT_EQ(carl->quelle, "relay");
  EXPECT_TRUE(carl->online);
  EXPECT_EQ(carl->gesehen, 0u);
  // The time is set on accepting, and accept_incoming() takes no clock to step, so only a lower
  // bound can be checked.
  EXPECT_GT(carl->seit, 1'600'000'000u);
  EXPECT_EQ(b.version, 1u);
}

TEST(AcceptIncoming, AtFiveHundredFriendsIsRefusedAndKeepsTheRequest) {
  Buch b = book_of_anna();
  // Fills the list up to the limit with copies of Anna. Carl is not among them, so the call cannot
  // end early as "already a friend".
  b.freunde.resize(kMaxFriends, b.freunde[0]);
  const Buch before = b;
  auto refused = b.accept_incoming("333333333");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "Die Freundesliste ist voll - hoechstens 500 Freunde");
  // The limit is checked before the request is taken out; otherwise a refusal would lose the
  // request.
  EXPECT_EQ(b, before);
}

// Of 25 events the oldest four are dropped, which leaves 5 to 25. drain() hands over the events
// and empties the queue, while snapshot(), used elsewhere, leaves them in it.
TEST(FriendEvents, QueueKeepsTheNewestTwentyOne) {
  FriendEventQueue queue;
  for (int i = 1; i <= 25; ++i) push_friend_event(queue, {1, std::to_string(i)});
  auto events = queue.drain();
  ASSERT_EQ(events.size(), 21u);
  EXPECT_EQ(events.front().text, "5");
  EXPECT_EQ(events.back().text, "25");
  EXPECT_TRUE(queue.drain().empty());
}

struct StateTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  test::SteppedClock clock;
  test::RecordedRelay relay{clock};
  StateTest() { env.set("TN_CONFIG", dir.path().string()); }
  // Hands the book over through its file: it is saved first, and the new state loads it from
  // there. TN_CONFIG must therefore already point to the temporary folder.
  std::unique_ptr<FriendsState> state_with(const Buch& b) {
    b.save();
    FriendsSetup s;
    s.relay_address = "wss://relay.invalid/ws";
    s.device_credential = "c";
    s.device_name = "n";
    s.clock = &clock;
    s.post = relay.post();
    return std::make_unique<FriendsState>(s);
  }
  // Polls in real time for up to 3000 times 10 ms, about 30 s, because the worker runs on its own
  // thread and the stepped clock says nothing about its progress.
  static bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
};

TEST_F(StateTest, FriendsSortedOnlineFirstThenByLowerCasedName) {
  Buch b;
  auto add = [&](std::string name, bool online) {
    Freund f;
    f.tnid = std::to_string(b.freunde.size() + 1);
    f.name = std::move(name);
    f.online = online;
    b.freunde.push_back(f);
  };
  add("bert", false);
  add("\xC3\x84gidius", false);  // Ä: after every ASCII letter in byte order of the lower case
  add("Berta", false);
  add("zora", true);
  add("anna", false);
  add("Bert", false);  // equal to "bert" in lower case: keeps book order
  add("Anton", true);
  auto state = state_with(b);
  std::vector<std::string> names;
  for (const auto& f : state->friends_sorted()) names.push_back(f.name);
  // Online friends come first although "zora" is last by name, and within each group upper and
  // lower case are mixed.
  EXPECT_EQ(names, (std::vector<std::string>{"Anton", "zora", "anna", "bert", "Bert", "Berta", "\xC3\x84gidius"}));
}

TEST_F(StateTest, IncomingRequestsInBookOrder) {
  auto state = state_with(book_of_anna());
  auto incoming = state->incoming_requests();
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].richtung, RequestDirection::eingehend);
}

TEST_F(StateTest, DeclineRemovesBothDirectionsAndSendsOneCall) {
  auto state = state_with(book_of_anna());
  ASSERT_TRUE(start_decline_worker(*state, "333 333 333"));
  // Checked before waiting for the worker: the decline changes the book and its file at once and
  // does not depend on the relay's reply.
  EXPECT_TRUE(state->book().anfragen.empty());
  EXPECT_TRUE(Buch::load().anfragen.empty());
  // The raised flag is taken as the sign that the worker is through; its call and its event have
  // to be there by then.
  ASSERT_TRUE(wait_until([&] { return state->sync_now()->load(); }));
  auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "ablehnen");
  EXPECT_EQ(calls[0].body.value("von", ""), "333333333");
  // The name comes from the request, although that is already gone from the book.
  EXPECT_EQ(state->results()->snapshot(), (std::vector<FriendEvent>{{4, "Carl"}}));

  EXPECT_EQ(start_decline_worker(*state, "333333333").error_text(), "Von dieser ID liegt keine Anfrage vor");
  EXPECT_EQ(start_decline_worker(*state, "").error_text(), "Von dieser ID liegt keine Anfrage vor");
  // Both refusals above end before a worker starts, so the count stays at one.
  EXPECT_EQ(relay.calls().size(), 1u);
}

// The worker's reply table: refusals inside a 200 are failures; {} and a plain ok are success.
TEST_F(StateTest, WorkerRepliesThatRefuseAreFailures) {
  auto state = state_with(Buch{});
  struct Case {
    json reply;
    FriendEvent event;
  } cases[] = {
      {json::object(), {3, "Anna"}},
      {{{"ok", true}}, {3, "Anna"}},
      {{{"ok", true}, {"error", ""}}, {3, "Anna"}},
      {{{"ok", false}, {"error", "Keine Anfrage"}}, {6, "Keine Anfrage"}},
      {{{"ok", true}, {"error", "Schon erledigt"}}, {6, "Schon erledigt"}},
      {{{"ok", false}}, {6, "Relay lehnt ab"}},
  };
  for (const auto& c : cases) {
    relay.answer(c.reply);
    // Left over from the row before, a set flag would hide a worker that no longer raises it.
    state->sync_now()->store(false);
    // Run directly on the test's thread, so its event can be read without waiting.
    accept_request_thread(worker_input(*state, "111111111", "Anna"));
    EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{c.event})) << c.reply.dump();
    // Holds for refused requests as well: the next sync then brings the book back in line with the
    // relay.
    EXPECT_TRUE(state->sync_now()->load());
  }
}

// Only the JSON value true means that the friendship exists at once (kind 2). false, the string
// "true" and a missing field all mean that the request was merely sent (kind 1).
TEST_F(StateTest, RequestWorkerTellsAcceptedFromAsked) {
  auto state = state_with(Buch{});
  struct Case {
    json reply;
    int kind;
  } cases[] = {
      {{{"ok", true}, {"angenommen", true}}, 2},
      {{{"ok", true}, {"angenommen", false}}, 1},
      {{{"ok", true}, {"angenommen", "true"}}, 1},
      {json::object(), 1},
  };
  for (const auto& c : cases) {
    relay.answer(c.reply);
    send_friend_request_thread(worker_input(*state, "497 628 420", "Hallo"));
    EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{{c.kind, "497 628 420"}})) << c.reply.dump();
  }
  auto body = relay.calls().back().body;
  // The event shows the grouped number, while the body carries the normalised digits.
  EXPECT_EQ(body, (json{{"secret", "c"}, {"name", "n"}, {"an", "497628420"}, {"nachricht", "Hallo"}}));
  relay.fail_with("Nicht gefunden");
  remove_friend_thread(worker_input(*state, "@Anna", "Anna"));
  // A handle also travels under the key "tnid", in lower case.
  EXPECT_EQ(relay.calls().back().body.value("tnid", ""), "@anna");
  EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{{6, "Nicht gefunden"}}));
}

}  // namespace
}  // namespace wl
