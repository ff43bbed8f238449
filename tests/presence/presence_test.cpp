// Presence: the reply reader, the request, one cycle against the scripted fake, and the thread on an
// injected clock.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "presence/waits.h"
#include "presence/presence.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::FakeWebService;
using test::WebReply;

using test::advance_until;
using test::ManualClock;

// An expected nullopt means that the whole reply must be refused. Objects may also come as arrays
// with their fields in order. A repeated ID is allowed and the later entry replaces the earlier
// one entirely, so online falls back to false when only the second name is given; a repeated
// field, or a repeated "ids", is refused.
TEST(OnlineReply, ReadingTable) {
  using Map = PresenceMap;
  struct Case {
    const char* what;
    std::string body;
    std::optional<Map> expected;
  } cases[] = {
      {"only online", R"({"ids":{"1":{"online":true}}})", Map{{"1", {true, "", 0}}}},
      {"all fields", R"({"ids":{"1":{"online":false,"name":"Büro","seen":9}}})", Map{{"1", {false, "Büro", 9}}}},
      {"unknown keys", R"({"v":[{"x":1}],"ids":{"1":{"neu":{"a":1},"online":true}}})", Map{{"1", {true, "", 0}}}},
      {"presence as array", R"({"ids":{"1":[true,"PC",5],"2":[true]}})", Map{{"1", {true, "PC", 5}}, {"2", {true, "", 0}}}},
      {"reply as array", R"([{"1":{"online":true}}])", Map{{"1", {true, "", 0}}}},
      {"later ID wins", R"({"ids":{"1":{"online":true},"1":{"name":"B"}}})", Map{{"1", {false, "B", 0}}}},
      {"later ID wins in the array form", R"([{"1":{"online":true},"1":{}}])", Map{{"1", {false, "", 0}}}},
      {"no IDs", R"({"ids":{}})", Map{}},
      {"ids missing", R"({"id":{}})", std::nullopt},
      {"ids not an object", R"({"ids":[]})", std::nullopt},
      {"ids twice", R"({"ids":{},"ids":{}})", std::nullopt},
      {"key twice in a presence", R"({"ids":{"1":{"online":true,"online":false}}})", std::nullopt},
      {"presence array too long", R"({"ids":{"1":[true,"a",1,2]}})", std::nullopt},
      {"empty array", "[]", std::nullopt},
      {"two-element array", R"([{},{}])", std::nullopt},
      {"null name", R"({"ids":{"1":{"name":null}}})", std::nullopt},
      {"online as text", R"({"ids":{"1":{"online":"ja"}}})", std::nullopt},
      {"negative seen", R"({"ids":{"1":{"seen":-1}}})", std::nullopt},
      {"fractional seen", R"({"ids":{"1":{"seen":1.5}}})", std::nullopt},
      {"trailing text", R"({"ids":{}} {})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"ids\":{}}", std::nullopt},
      {"not JSON", "online", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_online_reply(c.body);
    if (!c.expected) {
      EXPECT_FALSE(read.ok()) << c.what;
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.error_text();
    EXPECT_EQ(*read, *c.expected) << c.what;
  }
}

TEST(PresenceUrl, AsksTheFirst200IdsEachEncoded) {
  // No IDs means no address at all, which is how a cycle knows that there is nothing to ask.
  EXPECT_EQ(presence_url("wss://relay.example/tn/ws", {}), std::nullopt);
  // wss becomes https, and the last path part "ws" gives way to "online" while "/tn" before it is
  // kept.
  EXPECT_EQ(presence_url("wss://relay.example/tn/ws", {"123456789", "1234567890"}),
            "https://relay.example/tn/online?ids=123456789,1234567890");
  // A comma inside an ID becomes %2C, so the plain commas in the query only ever separate IDs.
  // Here the address has no "ws" part, and "online" goes straight after the slash.
  EXPECT_EQ(presence_url("ws://relay.example/", {"a&b", "x#y", "1 2", "a,b"}),
            "http://relay.example/online?ids=a%26b,x%23y,1%202,a%2Cb");
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back(std::to_string(100000000 + i));
  auto url = presence_url("ws://h/ws", many);
  ASSERT_TRUE(url);
  // Counting starts at 100000000, so 100000199 is the 200th ID and 100000200 the first beyond the
  // limit.
  EXPECT_NE(url->find(",100000199"), std::string::npos);
  EXPECT_EQ(url->find("100000200"), std::string::npos);
  EXPECT_TRUE(url->ends_with("100000199"));
}

struct PresenceCycleTest : ::testing::Test {
  test::ScopedEnv env;
  FakeWebService web;
  // Takes its address from web, which must therefore be declared first.
  PresenceState state{web.relay_url()};
  PresenceCycleTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.unset("TN_RELAY_CA");
    // A short limit, so that the replies that hang end after a second and do not hold up the
    // tests.
    env.set("TN_WEB_FRIST_SEK", "1");
    // Unless a test scripts a reply, the service knows one host; other IDs asked for come back as
    // offline.
    web.set_online_source([] { return std::map<std::string, std::string>{{"111111111", "Werkstatt"}}; });
  }
};

TEST_F(PresenceCycleTest, TakesTheAnswersAndKeepsEntriesNotAnswered) {
  set_presence_ids(state, {"111111111", "222222222"});
  presence_cycle(state);
  EXPECT_EQ(presence_of(state, "111111111")->name, "Werkstatt");
  EXPECT_TRUE(presence_of(state, "111111111")->online);
  EXPECT_FALSE(presence_of(state, "222222222")->online);
  // An ID that was not asked for has no entry, which is different from an entry that says offline.
  EXPECT_EQ(presence_of(state, "333333333"), std::nullopt);

  // Scripted for the next request, and it leaves out the first ID although that was asked for as
  // well.
  web.script(web.path("/online"), WebReply::json(200, R"({"ids":{"222222222":{"online":true,"name":"X"}}})"));
  presence_cycle(state);
  EXPECT_EQ(presence_of(state, "222222222"), (Presence{true, "X", 0}));
  EXPECT_EQ(presence_of(state, "111111111")->name, "Werkstatt") << "not in the reply: kept";

  set_presence_ids(state, {});
  // The number of requests so far, taken after the list was emptied, so an extra request by the
  // next cycle would show.
  auto asked = web.requests().size();
  presence_cycle(state);
  EXPECT_EQ(web.requests().size(), asked) << "an empty list sends no request";
  EXPECT_TRUE(presence_of(state, "111111111")) << "entries stay while nothing is asked";
}

TEST_F(PresenceCycleTest, BadRepliesLeaveTheMapAsItWas) {
  set_presence_ids(state, {"111111111"});
  presence_cycle(state);
  // A copy of the map after one good cycle, against which each bad reply is measured.
  const auto before = state.presence_entries.get();
  ASSERT_EQ(before.size(), 1u);
  WebReply hang;
  hang.hang = true;
  WebReply cut = WebReply::json(200, R"({"ids":{"111111111":{"online":false}}})");
  // The connection closes after 90 bytes, so a reply that starts as a good 200 never arrives in
  // full.
  cut.close_after_bytes = 90;
  // Would turn the known host offline and clear its name. Bad replies carrying it would therefore
  // leave a visible trace if they were taken even in part.
  const std::string change = R"("111111111":{"online":false})";
  WebReply bad[] = {
      WebReply::json(500, ""),
      WebReply::json(404, R"({"ids":{)" + change + "}}"),
      WebReply::json(200, "kein JSON"),
      WebReply::json(200, R"({"idz":{)" + change + "}}"),
      WebReply::json(200, R"({"ids":{"111111111":{"online":0}}})"),
      WebReply::json(200, R"({"ids":{"111111111":{"online":false,"online":false}}})"),
      WebReply::json(200, R"({"ids":{)" + change + "}} x"),
      WebReply::json(200, R"({"ids":{)" + change + R"(,"x":")" + std::string(11 * 1024 * 1024, 'a') + "\"}}"),
      cut,
      hang,
  };
  for (const auto& reply : bad) {
    web.script(web.path("/online"), reply);
    // One cycle for each scripted reply. The hanging one returns too, because the limit set in the
    // fixture ends its request.
    presence_cycle(state);
    EXPECT_EQ(state.presence_entries.get(), before) << reply.status << " " << reply.body.substr(0, 60);
  }
}

TEST_F(PresenceCycleTest, IdsWithSpecialCharactersAreAskedAsThemselves) {
  // Characters that would change the query if sent as they are: "&ids=9" would begin a second
  // parameter, "#" would end the query, and the comma would split one ID into two.
  const std::vector<std::string> ids = {"12 34", "a&ids=9", "x#y", "Büro,1", "123456789"};
  web.set_online_source([&] {
    std::map<std::string, std::string> hosts;
    for (const auto& id : ids) hosts[id] = "Name " + id;
    return hosts;
  });
  set_presence_ids(state, ids);
  presence_cycle(state);
  for (const auto& id : ids) {
    auto entry = presence_of(state, id);
    ASSERT_TRUE(entry) << id;
    EXPECT_TRUE(entry->online) << id;
    EXPECT_EQ(entry->name, "Name " + id);
  }
  ASSERT_EQ(web.requests().size(), 1u);
  // The umlaut is encoded as its two UTF-8 bytes, C3 and BC, and all five IDs travel in a single
  // request.
  EXPECT_EQ(web.requests()[0].query, "ids=12%2034,a%26ids%3D9,x%23y,B%C3%BCro%2C1,123456789");
}

TEST_F(PresenceCycleTest, ThreadAsksAtMostOncePer5SecondsOfItsClock) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<std::int64_t> asked_at;  // clock time of each request
  web.add_handler(web.path("/online"), [&](const test::WebRequest&) {
    // The handler runs outside the test's own thread, so the list of times is written and read
    // under the mutex.
    std::lock_guard guard(mutex);
    asked_at.push_back(clock.now_ms());
    return WebReply::json(200, R"({"ids":{"111111111":{"online":true}}})");
  });
  auto shared = std::make_shared<PresenceState>(web.relay_url());
  set_presence_ids(*shared, {"111111111"});
  auto thread = PresenceThread::start(shared, clock);
  ASSERT_TRUE(thread);
  // The first start marked the record as served, so a second one is refused with a null pointer.
  EXPECT_EQ(PresenceThread::start(shared, clock), nullptr) << "one thread per record";
  ASSERT_TRUE(web.wait_for([](const auto& r) { return r.size() == 1; })) << "the first cycle runs at once";
  // Three requests give two gaps to measure. The clock moves in steps of 250 ms, so a gap may
  // exceed 5000 ms a little but must never fall below it.
  ASSERT_TRUE(advance_until(clock, [&] { return web.requests().size() >= 3; }));
  // Stops the thread first, so that no further cycle is started while the times are checked.
  thread.reset();
  std::lock_guard guard(mutex);
  for (std::size_t i = 1; i < asked_at.size(); ++i) EXPECT_GE(asked_at[i] - asked_at[i - 1], 5000) << i;
  EXPECT_EQ(presence_of(*shared, "111111111"), (Presence{true, "", 0}));
}

TEST_F(PresenceCycleTest, ASilentServiceHoldsTheThreadOnlyUntilTheLimit) {
  ManualClock clock;
  auto shared = std::make_shared<PresenceState>(web.relay_url());
  set_presence_ids(*shared, {"111111111"});
  WebReply hang;
  hang.hang = true;
  // Only the first request hangs; the one after it is answered by the fixture's online source and
  // fills the entry.
  web.script(web.path("/online"), hang);
  auto thread = PresenceThread::start(shared, clock);
  // The request must be under way before the clock moves, or the test would not cover a cycle that
  // is stuck.
  ASSERT_TRUE(web.wait_for([](const auto& r) { return r.size() == 1; }));
  // The 1 s limit ends the silent request; the next cycle then asks again.
  ASSERT_TRUE(advance_until(clock, [&] { return web.requests().size() >= 2; }));
  EXPECT_TRUE(test::eventually([&] { return presence_of(*shared, "111111111").has_value(); }));
}

TEST_F(PresenceCycleTest, TheOwnerStopsTheThreadEvenDuringARequest) {
  env.unset("TN_WEB_FRIST_SEK");  // the full 30 s limit: the stop must not wait for it
  auto shared = std::make_shared<PresenceState>(web.relay_url());
  set_presence_ids(*shared, {"111111111"});
  WebReply hang;
  hang.hang = true;
  web.script(web.path("/online"), hang);
  // Without a clock argument the thread does not depend on the test to move time.
  auto thread = PresenceThread::start(shared);
  // Makes sure that the stop below falls in the middle of the hanging request and not before it.
  ASSERT_TRUE(web.wait_for([](const auto& r) { return r.size() == 1; }));
  auto started = std::chrono::steady_clock::now();
  thread.reset();
  // Well below the 30 s limit, so passing means the request was broken off, with room left for a
  // slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(shared->started.load()) << "the record stays served: no second thread";
}

}  // namespace
}  // namespace wl
