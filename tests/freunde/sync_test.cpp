// One sync: how the relay's answer becomes the book, when the file is written, and which answers are
// failures that leave the book alone.
#include <gtest/gtest.h>

#include "base/files.h"
#include "freunde/friends_state.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"
#include "freunde/friends_fixture.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Fields in extra win over the two defaults, and further ones are added.
json friend_entry(const std::string& tnid, json extra = json::object()) {
  json f = {{"tnid", tnid}, {"name", "F" + tnid}};
  f.update(extra);
  return f;
}
// The sync requires "richtung" in each request, even though the list an entry stands in decides
// the direction.
json request_entry(const std::string& tnid, const char* direction) {
  return {{"tnid", tnid}, {"richtung", direction}};
}

// Calls sync() directly on the test's thread, without the loop, so the book and the events can be
// checked as soon as it returns.
struct SyncTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  test::SteppedClock clock;
  test::RecordedRelay relay{clock};
  // A pointer, because the state may be built only after the constructor has set TN_CONFIG; the
  // book file then belongs to the temporary folder.
  std::unique_ptr<FriendsState> state;

  SyncTest() {
    env.set("TN_CONFIG", dir.path().string());
    state = std::make_unique<FriendsState>(setup());
  }
  FriendsSetup setup() {
    FriendsSetup s;
    s.relay_address = "wss://relay.invalid/tn/ws";
    s.device_credential = std::string(64, 'a');
    s.device_name = "Rechner";
    s.clock = &clock;
    s.post = relay.post();
    return s;
  }
  Buch sync_with(json answer) {
    relay.answer(std::move(answer));
    state->sync();
    return state->book();
  }
  bool file_written() const { return fs::exists(dir / "freunde.json"); }
  // Removing the file makes the next write visible: if it is there again after a sync, that sync
  // wrote it.
  void forget_file() { fs::remove(dir / "freunde.json"); }
  FriendEvent last_event() const {
    auto events = state->results()->snapshot();
    return events.empty() ? FriendEvent{-1, "keins"} : events.back();
  }
};

// An ID is reduced to its digits, and an entry stays only if an ID, a person or a handle is left.
// "a-12b3" becomes "123", "abc" goes, and "zz" survives through its handle with an empty ID.
// Devices have no other key, so "x" and "-" go while "1 2" becomes "12".
TEST_F(SyncTest, IdsKeepOnlyTheirDigitsAndEntriesWithoutKeyGo) {
  Buch b = sync_with({{"ok", true},
                      {"tnid", "497 628 420"},
                      {"konto", "anna"},
                      {"freunde",
                       {friend_entry("a-12b3", {{"geraete", {{{"tnid", "x"}}, {{"tnid", "1 2"}}}}}),
                        friend_entry("abc"), friend_entry("", {{"person", "p7"}}),
                        friend_entry("zz", {{"geraete", {{{"tnid", "-"}}}}, {"handle", "h"}})}},
                      {"eingehend", {request_entry("x", "eingehend"), request_entry("9", "ausgehend")}},
                      {"ausgehend", {request_entry("8", "eingehend")}},
                      {"blockiert", {{{"tnid", "q"}}, {{"tnid", ""}, {"person", ""}}, {{"handle", "h2"}}}}});
  EXPECT_EQ(b.tnid, "497628420");
  EXPECT_EQ(b.konto, "anna");
  EXPECT_EQ(b.version, 1u);
  ASSERT_EQ(b.freunde.size(), 3u);
  EXPECT_EQ(b.freunde[0].tnid, "123");
  ASSERT_EQ(b.freunde[0].geraete.size(), 1u);
  EXPECT_EQ(b.freunde[0].geraete[0].tnid, "12");
  EXPECT_EQ(b.freunde[1].person, "p7");
  EXPECT_EQ(b.freunde[2].tnid, "");
  EXPECT_TRUE(b.freunde[2].geraete.empty());
  ASSERT_EQ(b.anfragen.size(), 2u);
  EXPECT_EQ(b.anfragen[0].tnid, "9");
  EXPECT_EQ(b.anfragen[0].richtung, RequestDirection::eingehend);  // the list decides, not the entry
  EXPECT_EQ(b.anfragen[1].richtung, RequestDirection::ausgehend);
  // "q" has no digits and the second entry only empty strings, which leaves the one with a handle.
  ASSERT_EQ(b.blockiert.size(), 1u);
  EXPECT_EQ(b.blockiert[0].handle, "h2");
  EXPECT_TRUE(file_written());
  EXPECT_TRUE(state->relay_reached());
  // The last two numbers are the friends and the requests that were kept, not those the relay
  // sent.
  EXPECT_EQ(last_event(), (FriendEvent{0, "", 3, 2}));
}

// Lists keep their first entries. The limit of 200 holds for both kinds of request together,
// incoming ones first: 150 incoming leave room for 50 of the 100 outgoing, so the last one kept is
// 3049.
TEST_F(SyncTest, ListsAreCutToTheirLimits) {
  json many = {{"ok", true}, {"freunde", json::array()}, {"eingehend", json::array()}, {"ausgehend", json::array()}};
  for (int i = 0; i < 600; ++i) many["freunde"].push_back(friend_entry(std::to_string(1000 + i)));
  for (int i = 0; i < 150; ++i) many["eingehend"].push_back(request_entry(std::to_string(2000 + i), "eingehend"));
  for (int i = 0; i < 100; ++i) many["ausgehend"].push_back(request_entry(std::to_string(3000 + i), "ausgehend"));
  Buch b = sync_with(many);
  ASSERT_EQ(b.freunde.size(), 500u);
  EXPECT_EQ(b.freunde.front().tnid, "1000");
  EXPECT_EQ(b.freunde.back().tnid, "1499");
  ASSERT_EQ(b.anfragen.size(), 200u);
  EXPECT_EQ(b.anfragen[149].tnid, "2149");
  EXPECT_EQ(b.anfragen[150].tnid, "3000");
  EXPECT_EQ(b.anfragen[199].tnid, "3049");
}

// Neither the time in "stand" nor the own ID counts as a change of content. Without that rule each
// timed sync would write the file again.
TEST_F(SyncTest, WritesOnlyWhenTheContentChanged) {
  const json base = {{"ok", true}, {"tnid", "111"}, {"freunde", {friend_entry("5")}}};
  sync_with(base);
  ASSERT_TRUE(file_written());
  const std::uint64_t first_stand = state->book().stand;
  const std::string first_text = read_file(dir / "freunde.json").value();

  forget_file();
  // Moves the time so that "stand" differs and would cause a write if it were compared.
  clock.advance(std::chrono::seconds(30));
  Buch same = sync_with(base);
  EXPECT_FALSE(file_written());  // the same answer twice: one write
  EXPECT_EQ(same.stand, first_stand + 30);  // in memory the time moves on

  json other_id = base;
  other_id["tnid"] = "222";
  EXPECT_EQ(sync_with(other_id).tnid, "222");
  EXPECT_FALSE(file_written());  // the own ID alone is no change worth a write

  // Built on other_id, so the online flag is the only difference from the answer before.
  json online = other_id;
  online["freunde"][0]["online"] = true;
  sync_with(online);
  EXPECT_TRUE(file_written());
  EXPECT_NE(read_file(dir / "freunde.json").value(), first_text);
}

// A failure must touch neither the book in memory nor the file. The cases run on one state, so
// each also starts from the book that the failure before it left alone.
TEST_F(SyncTest, AnswersThatAreNotOkAreFailuresAndKeepTheBook) {
  sync_with({{"ok", true}, {"freunde", {friend_entry("5")}}});
  const Buch kept = state->book();
  const std::string kept_text = read_file(dir / "freunde.json").value();
  struct Case {
    const char* what;
    json answer;
    std::string text;  // a prefix when it ends with ": "
  } cases[] = {
      {"ok false with error", {{"ok", false}, {"error", "Konto gesperrt"}}, "Konto gesperrt"},
      {"ok false", {{"ok", false}}, "Antwort unverstaendlich: ok fehlt"},
      {"empty object", json::object(), "Antwort unverstaendlich: ok fehlt"},
      {"request without richtung", {{"ok", true}, {"eingehend", {{{"tnid", "1"}}}}}, "Antwort unverstaendlich: "},
      {"not an object", json("text"), "Antwort unverstaendlich: "},
  };
  for (const auto& c : cases) {
    sync_with(c.answer);
    EXPECT_EQ(state->book(), kept) << c.what;
    EXPECT_EQ(read_file(dir / "freunde.json").value(), kept_text) << c.what;
    EXPECT_FALSE(state->relay_reached()) << c.what;
    FriendEvent e = last_event();
    EXPECT_EQ(e.kind, 6) << c.what;
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(e.text.starts_with(c.text)) << c.what << ": " << e.text;
    } else {
      EXPECT_EQ(e.text, c.text) << c.what;
    }
    // The text has to name the missing field, so that the cause can be found from the event alone.
    if (std::string(c.what) == "request without richtung") {
      EXPECT_NE(e.text.find("richtung"), std::string::npos) << e.text;
    }
  }
}

// "ok": true without any list is a valid answer and means that the lists are empty. The "ok" field
// is what tells it from {}, which is a failure.
TEST_F(SyncTest, ARealEmptyAnswerStillReplaces) {
  sync_with({{"ok", true}, {"freunde", {friend_entry("5")}}});
  Buch b = sync_with({{"ok", true}});
  EXPECT_TRUE(b.freunde.empty());
  // Read back from the file: emptying the list is a change of content and has to be written too.
  EXPECT_EQ(Buch::load().freunde.size(), 0u);
  EXPECT_EQ(last_event(), (FriendEvent{0, "", 0, 0}));
}

TEST_F(SyncTest, RelayFailureIsOneEventAndTheBookStays) {
  sync_with({{"ok", true}, {"freunde", {friend_entry("5")}}});
  relay.fail_with("Relay nicht erreichbar: keine Verbindung");
  // The first sync has already left its own event, so only the difference counts.
  const std::size_t before = state->results()->snapshot().size();
  state->sync();
  EXPECT_EQ(state->book().freunde.size(), 1u);
  EXPECT_FALSE(state->relay_reached());
  EXPECT_EQ(state->results()->snapshot().size(), before + 1);
  EXPECT_EQ(last_event(), (FriendEvent{6, "Relay nicht erreichbar: keine Verbindung"}));
  // The time is kept in whole seconds of the setup's clock, and a failed sync leaves it set as
  // well.
  EXPECT_EQ(state->last_sync(), static_cast<std::uint64_t>(clock.unix_millis() / 1000));
}

TEST_F(SyncTest, SendsExactlyTheCredentials) {
  state->sync();
  auto calls = relay.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "stand");
  // Compares the whole object: a state without an account sends no "token" key, and nothing else
  // may slip in.
  EXPECT_EQ(calls[0].body, (json{{"secret", std::string(64, 'a')}, {"name", "Rechner"}}));
}

// The post stops inside the call until the test sets open, which keeps the first sync running for
// as long as needed. inside tells the test that this point is reached; gate guards the flags and
// the counter.
TEST_F(SyncTest, ASecondSyncWhileOneRunsDoesNothing) {
  std::mutex gate;
  std::condition_variable changed;
  bool inside = false, open = false;
  int calls = 0;
  FriendsSetup s = setup();
  s.post = [&](std::string_view, std::string_view, json) -> Result<json> {
    std::unique_lock lock(gate);
    ++calls;
    inside = true;
    changed.notify_all();
    // Waiting gives the mutex back, so the test can take it while the call is held here.
    changed.wait(lock, [&] { return open; });
    return json{{"ok", true}};
  };
  FriendsState blocking(s);
  std::thread first([&] { blocking.sync(); });
  {
    std::unique_lock lock(gate);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return inside; }));
  }
  // A second call to the relay would wait for open, which is set only below. The test gets past
  // this line only if sync() neither posts nor waits for the first one.
  blocking.sync();  // returns at once
  {
    std::lock_guard lock(gate);
    EXPECT_EQ(calls, 1);
    open = true;
  }
  changed.notify_all();
  first.join();
  EXPECT_EQ(calls, 1);
  // The skipped sync leaves no event, not even a failure.
  EXPECT_EQ(blocking.results()->snapshot().size(), 1u);
}

// The whole path over HTTP: a 200 that is not JSON reaches the sync as {} and must not wipe the book.
TEST_F(SyncTest, NonJsonOkOverHttpKeepsTheBook) {
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  env.set("TN_WEB_FRIST_SEK", "5");
  test::FakeWebService web;
  // The two replies to the same path are served in order, one for each sync: first a real book,
  // then the page that is no JSON.
  web.script(web.path("/freunde/stand"), test::WebReply::json(200, R"({"ok":true,"freunde":[{"tnid":"5"}]})"));
  web.script(web.path("/freunde/stand"), test::WebReply::json(200, "<html>wartung</html>"));
  FriendsSetup s = setup();
  s.relay_address = web.relay_url();
  // Without a post of its own the state uses the real web call, which is what this test is about.
  s.post = nullptr;
  FriendsState over_http(s);
  over_http.sync();
  ASSERT_EQ(over_http.book().freunde.size(), 1u);
  over_http.sync();
  EXPECT_EQ(over_http.book().freunde.size(), 1u);
  EXPECT_EQ(Buch::load().freunde.size(), 1u);
  // The web call turns the page into {} and reports success; the sync then finds no "ok" and makes
  // it a failure of kind 6.
  EXPECT_EQ(over_http.results()->snapshot().back(), (FriendEvent{6, "Antwort unverstaendlich: ok fehlt"}));
}

}  // namespace
}  // namespace wl
