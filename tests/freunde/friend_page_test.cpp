// The friends page's plain parts: what a row shows, the notices of result events, and the add-friend,
// accept and remove actions on a book fixture with a recorded relay.
#include <gtest/gtest.h>

#include <functional>

#include "base/files.h"
#include "base/text.h"
#include "freunde/friend_error.h"
#include "freunde/friend_rows.h"
#include "freunde/friends_state.h"
#include "freunde/records.h"
#include "friends_fixture.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// Milliseconds since the epoch, fixed so that texts such as "vor 2 Std." come out the same on
// every run.
constexpr std::int64_t kNow = 1'750'000'000'000;

// seen is in milliseconds like kNow; left at 0 for an offline friend, the row says "noch nie".
Freund friend_with(std::string tnid, std::string name, bool online, std::uint64_t seen = 0) {
  Freund f;
  f.tnid = std::move(tnid);
  f.name = std::move(name);
  f.online = online;
  f.gesehen = seen;
  return f;
}

TEST(FriendRow, Table) {
  // Marked online but without a tnid: the row then shows the handle and offers no connection,
  // since there is no PC to reach.
  Freund no_id = friend_with("", "Anna", true);
  no_id.handle = "anna";
  Freund three = friend_with("497628420", "Bert", true);
  // Three devices give "+2 PC", the ones besides the number already shown. Nine digits are grouped
  // 3-3-3 and ten digits 1-3-3-3, while the five-digit id stays ungrouped.
  three.geraete = {{"497628420", "Buero", true, 0}, {"1234567890", "Laptop", false, 0}, {"12345", "Alt", false, 0}};
  Freund handle_name = friend_with("497628420", "@carla", false, static_cast<std::uint64_t>(kNow - 2 * 3'600'000));
  handle_name.handle = "carla";
  // A name made of blanks counts as no name, so the title falls back to the handle.
  Freund nameless = friend_with("", "  ", false);
  nameless.handle = "dora";
  Freund odd_id = friend_with("12345", "Emil", false);

  struct Case {
    Freund f;
    std::string title, details;
    std::vector<std::string> lines;
    bool can_connect;
  } cases[] = {
      {no_id, "Anna", "@anna · kein Tarnovelle-PC", {}, false},
      {three, "Bert", "497 628 420 +2 PC · online",
       {"497 628 420  Buero  (online)", "1 234 567 890  Laptop", "12345  Alt"}, true},
      {friend_with("497628420", "Fritz", false), "Fritz", "497 628 420 · noch nie", {}, false},
      {handle_name, "@carla", "497 628 420 · vor 2 Std.", {}, false},
      {nameless, "@dora", "@dora · kein Tarnovelle-PC", {}, false},
      {odd_id, "Emil", "12345 · noch nie", {}, false},
  };
  for (const auto& c : cases) {
    FriendRow row = friend_row(c.f, kNow);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.details, c.details) << c.title;
    EXPECT_EQ(row.device_lines, c.lines) << c.title;
    EXPECT_EQ(row.can_connect, c.can_connect) << c.title;
    EXPECT_EQ(row.online, c.f.online);
  }
}

TEST(FriendRow, RequestMessageCutAtNinetyCodePoints) {
  std::string ninety;
  // 45 rounds of two characters make 90 code points but 270 bytes, so a limit counted in bytes
  // would cut this text although it must pass whole.
  for (int i = 0; i < 45; ++i) ninety += "ä😀";  // two- and four-byte sequences
  EXPECT_EQ(shown_request_message(ninety), ninety);
  std::string ninety_one = ninety + "ü";
  std::string shown = shown_request_message(ninety_one);
  // The ellipsis counts towards the ninety: of 91 code points the first 89 stay and "…" is the
  // ninetieth. Dropping the whole four-byte emoji keeps the result valid UTF-8.
  std::string expected = ninety.substr(0, ninety.size() - std::string("😀").size()) + "…";
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(is_valid_utf8(shown));
  EXPECT_EQ(shown_request_message(""), "");
}

TEST(FriendRow, RequestTexts) {
  Anfrage a;
  a.tnid = "497628420";
  EXPECT_EQ(incoming_request_title(a), "497 628 420 möchte dein Freund sein");
  // Characters that a printf-style formatter would act on must come out as typed, so the name may
  // not be used as a format string.
  a.name = "%s%n##x";
  EXPECT_EQ(outgoing_request_text(a), "an %s%n##x – wartet auf Zustimmung");
}

TEST(FriendNotice, KindsAndOrder) {
  struct Case {
    int kind;
    std::optional<std::string> notice;
  } cases[] = {
      {0, std::nullopt},
      {1, "Anfrage an X ist raus."},
      {2, "X hatte dich auch gefragt - ihr seid jetzt Freunde."},
      {3, "X ist jetzt dein Freund."},
      {4, "Anfrage von X abgelehnt."},
      {5, "X entfernt."},
      {6, "X"},
      {7, std::nullopt},
  };
  // Kind 6 passes its text through as it is, while 1 to 5 build a sentence around it. Kinds 0 and
  // 7 give no notice.
  for (const auto& c : cases) EXPECT_EQ(friend_event_notice({c.kind, "X"}), c.notice) << c.kind;

  std::string notice = "vorher";
  apply_friend_events({{0, "", 3, 1}}, notice);
  EXPECT_EQ(notice, "vorher");
  // The last event that has a notice wins: "B" replaces "Relay weg", and the silent kind 0 after
  // it does not clear the line.
  apply_friend_events({{1, "A"}, {6, "Relay weg"}, {3, "B"}, {0, "", 1, 0}}, notice);
  EXPECT_EQ(notice, "B ist jetzt dein Freund.");
}

// A friends state on a book fixture whose workers run when the test says so.
struct FriendActions : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  test::SteppedClock clock;
  test::RecordedRelay relay{clock};
  test::QueuedThreads started;
  // Declared last and therefore released first: the state's setup points to clock, relay and
  // started, which have to outlive it.
  std::shared_ptr<FriendsState> state;

  // TN_CONFIG is set before the state starts so that the book's files land in the test folder. The
  // slot is local, and the state member keeps the object alive after it goes. The start helper
  // empties the thread queue, so whatever is in started later came from an action of the test.
  void build(bool with_account) {
    env.set("TN_CONFIG", dir.path().string());
    std::optional<Session> session;
    if (with_account) session = Session{"anna", "tok", 0};
    std::shared_ptr<FriendsState> slot;
    state = test::start_recorded_friends(slot, session, clock, relay, started, "Mein PC!");
  }
  // Changes the book in memory and on disk in one with_book call, so a test starts with both
  // equal.
  void set_book(const Buch& book) {
    state->with_book([&](Buch& b) {
      b = book;
      b.save();
    });
  }
  std::string file_text() { return read_file(friends_path()).value_or(""); }
  void run_workers() { started.run_all(); }
};

// One entry for each relation send_request must tell apart: own id 1…, a friend 2… with a second
// device 2333333333, blocked 4…, asked by us 5…, asking us 6…. The id 777777777 is left out on
// purpose of the book and serves the tests as a stranger.
Buch fixture_book() {
  Buch b;
  b.tnid = "111111111";
  Freund f = friend_with("222222222", "Bert", true);
  f.geraete = {{"222222222", "PC", true, 0}, {"2333333333", "Laptop", false, 0}};
  b.freunde.push_back(f);
  b.blockiert.push_back({"444444444", 0, "", "", ""});
  Anfrage out;
  out.tnid = "555555555";
  out.richtung = RequestDirection::ausgehend;
  b.anfragen.push_back(out);
  Anfrage in;
  in.tnid = "666666666";
  in.name = "Frida";
  in.richtung = RequestDirection::eingehend;
  b.anfragen.push_back(in);
  return b;
}

// Numbers are checked against the book without an account, whereas "@" and "k:" targets need one.
// A bare "@" stays invalid even with an account.
TEST_F(FriendActions, SendRequestRefusals) {
  struct Case {
    bool account;
    std::string input;
    FriendError error;
  } cases[] = {
      {false, "", FriendError::InvalidTarget},
      {false, "12345", FriendError::InvalidTarget},
      {false, "111 111 111", FriendError::OwnId},
      {false, "222222222", FriendError::AlreadyFriends},
      {false, "2 333 333 333", FriendError::AlreadyFriends},  // one of a friend's devices
      {false, "444444444", FriendError::Blocked},
      {false, "555-555-555", FriendError::AlreadyAsked},
      {false, "@x", FriendError::NeedsAccount},
      {false, "@user123456789", FriendError::NeedsAccount},
      {false, "k:ab1234567890", FriendError::NeedsAccount},
      {true, "@", FriendError::InvalidTarget},
  };
  for (const auto& c : cases) {
    // Each row gets a new state and a fresh book, so no row depends on the one before. The relay
    // is shared by the rows, which is why a single check after the loop covers them all.
    build(c.account);
    set_book(fixture_book());
    std::string before = file_text();
    auto sent = state->send_request(c.input);
    ASSERT_FALSE(sent) << c.input;
    EXPECT_EQ(sent.error_text(), friend_error_text(c.error)) << c.input;
    EXPECT_EQ(state->book(), fixture_book()) << c.input;
    EXPECT_EQ(file_text(), before) << c.input;
    EXPECT_TRUE(started.empty()) << c.input;
  }
  EXPECT_TRUE(relay.calls().empty());
}

TEST_F(FriendActions, NewRequestIsSavedAndSent) {
  build(false);
  set_book(fixture_book());
  // Blanks around and inside the number are accepted: it is stored as 777777777 and shown in
  // groups of three.
  auto sent = state->send_request(" 777 777 777 ");
  ASSERT_TRUE(sent) << sent.error_text();
  EXPECT_EQ(*sent, "Anfrage an 777 777 777 unterwegs - sie gilt erst, wenn er zustimmt.");
  Buch saved = Buch::load();
  ASSERT_EQ(saved.anfragen.size(), 3u);
  const Anfrage& a = saved.anfragen.back();
  EXPECT_EQ(a.tnid, "777777777");
  // The request carries the device name given to build(), "Mein PC!", without its exclamation
  // mark.
  EXPECT_EQ(a.name, "Mein PC");
  EXPECT_EQ(a.richtung, RequestDirection::ausgehend);
  // wann is in seconds, the clock in milliseconds: 1,750,000,000,000 becomes 1,750,000,000.
  EXPECT_EQ(a.wann, static_cast<std::uint64_t>(clock.unix_millis() / 1000));
  EXPECT_EQ(saved.version, 1u);
  // send_request saves the book and queues a worker; the relay is called and the event appears
  // once that worker runs.
  ASSERT_EQ(started.size(), 1u);
  run_workers();
  auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "anfragen");
  EXPECT_EQ(calls[0].body["an"], "777777777");
  EXPECT_EQ(calls[0].body["nachricht"], "");
  EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{{1, "777 777 777"}}));
}

TEST_F(FriendActions, AccountTargetsPassWithAccount) {
  build(true);
  auto sent = state->send_request("@Anna");
  ASSERT_TRUE(sent) << sent.error_text();
  EXPECT_EQ(*sent, "Anfrage an @anna unterwegs - sie gilt erst, wenn er zustimmt.");
  // The handle is stored without "@" and in lower case; a "k:" target goes into person without its
  // prefix.
  EXPECT_EQ(state->book().anfragen.at(0).handle, "anna");
  ASSERT_TRUE(state->send_request("k:ref_1"));
  EXPECT_EQ(state->book().anfragen.at(1).person, "ref_1");
}

TEST_F(FriendActions, RequestFromSomeoneWhoAskedAcceptsLocallyAndStillAsks) {
  build(false);
  set_book(fixture_book());
  // Must be set before run_workers(). "angenommen" in the answer turns the event from kind 1 into
  // kind 2.
  relay.answer({{"ok", true}, {"angenommen", true}});
  auto sent = state->send_request("666666666");
  ASSERT_TRUE(sent) << sent.error_text();
  EXPECT_EQ(*sent, "Anfrage an 666 666 666 unterwegs - sie gilt erst, wenn er zustimmt.");
  Buch saved = Buch::load();
  ASSERT_EQ(saved.freunde.size(), 2u);
  EXPECT_EQ(saved.freunde[1].name, "Frida");
  // Frida's request became a friendship and no outgoing one was added, so of two requests the one
  // to 555555555 is left.
  EXPECT_EQ(saved.anfragen.size(), 1u);
  run_workers();
  ASSERT_EQ(relay.calls().size(), 1u);
  EXPECT_EQ(relay.calls()[0].action, "anfragen");
  EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{{2, "666 666 666"}}));
}

TEST_F(FriendActions, TwoHundredOpenRequestsRefuseTheNextLocally) {
  build(false);
  Buch full;
  // Ids 300000000 to 300000199 fill the list to its limit of 200; request 201 is refused before
  // anything is written or queued.
  for (int i = 0; i < 200; ++i) {
    Anfrage a;
    a.tnid = std::to_string(300000000 + i);
    a.richtung = RequestDirection::ausgehend;
    full.anfragen.push_back(a);
  }
  set_book(full);
  std::string before = file_text();
  auto sent = state->send_request("777777777");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error_text(), friend_error_text(FriendError::RequestsFull));
  EXPECT_EQ(state->book(), full);
  EXPECT_EQ(file_text(), before);
  EXPECT_TRUE(started.empty());
}

TEST_F(FriendActions, AcceptAndRemove) {
  build(false);
  set_book(fixture_book());
  // Frida comes first although the outgoing request stands before hers in the book:
  // incoming_requests() leaves that one out.
  Anfrage in = state->incoming_requests().at(0);
  auto accepted = state->accept_request(in);
  ASSERT_TRUE(accepted) << accepted.error_text();
  EXPECT_EQ(*accepted, "Frida ist jetzt dein Freund.");
  EXPECT_EQ(Buch::load().freunde.size(), 2u);
  run_workers();

  // A second entry owning Bert's device goes with him.
  state->with_book([](Buch& b) {
    Freund copy = friend_with("", "Bert alt", false);
    copy.geraete = {{"222222222", "PC", false, 0}};
    b.freunde.push_back(copy);
  });
  // A copy taken before the removal, so the same friend can be removed a second time below.
  Freund bert = state->book().freunde.at(0);
  ASSERT_TRUE(state->remove_friend(bert));
  Buch saved = Buch::load();
  ASSERT_EQ(saved.freunde.size(), 1u);
  EXPECT_EQ(saved.freunde[0].name, "Frida");
  // The second removal fails and queues no worker, which is why two relay calls are expected
  // further down and not three.
  auto gone = state->remove_friend(bert);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error_text(), friend_error_text(FriendError::NotAFriend));
  relay.answer({{"ok", true}});
  run_workers();
  auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, "annehmen");
  EXPECT_EQ(calls[0].body["von"], "666666666");
  EXPECT_EQ(calls[1].action, "entfernen");
  EXPECT_EQ(calls[1].body["tnid"], "222222222");
  EXPECT_EQ(state->results()->drain(), (std::vector<FriendEvent>{{3, "Frida"}, {5, "Bert"}}));
}

}  // namespace
}  // namespace wl
