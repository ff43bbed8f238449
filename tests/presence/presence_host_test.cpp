// Presence of a real `wendloop --headless` host: it registers at the loopback relay (TLS), whose
// port also serves the fake web service, and the presence thread of this process sees it online
// under its name.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "presence/waits.h"
#include "presence/presence.h"
#include "support/process/child_process.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::FakeWebService;

constexpr const char* kHostName = "Werkstatt Büro";

// Joins the fake web service to the relay's port. The relay gets a pointer to it, so the service
// must outlive the relay.
test::TestRelayOptions relay_options(FakeWebService& web) {
  test::TestRelayOptions options;
  options.tls = true;
  options.web_service = &web;
  return options;
}

// The members are in order of dependence: web is built before the relay that points to it, and is
// destroyed after it.
struct PresenceOfARealHost : ::testing::Test {
  test::TempDir root;
  test::ScopedEnv env;
  FakeWebService web;
  test::TestRelay relay{relay_options(web)};
  std::unique_ptr<ChildProcess> host;
  std::string host_id;
  test::ManualClock clock;

  void SetUp() override {
    // For the presence thread, which runs in this process; the host gets the same certificate file
    // through its own environment below.
    env.set("TN_RELAY_CA", relay.ca_file().string());
    env.unset("TN_ALLOW_INSECURE_RELAY");  // the https path, as a real installation uses it
    env.set("TN_WEB_FRIST_SEK", "10");
    auto folder = root / "host";
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the name is fully written
    // before the host starts and can read it.
    std::ofstream(folder / "name.txt") << kHostName;
    host = std::make_unique<ChildProcess>(
        std::vector<std::string>{WENDLOOP_BINARY, "--headless"},
        std::map<std::string, std::string>{{"TN_RELAY", relay.url()},
                                           {"TN_RELAY_CA", relay.ca_file().string()},
                                           {"TN_CONFIG", folder.string()},
                                           {"HOME", folder.string()},
                                           {"TN_STUN", ""},
                                           {"TN_LOKAL_PROBE", "127.0.0.1:9"},
                                           {"TN_PROBE_ZIELE", "127.0.0.1:9"},
                                           {"TN_PASSWORD", "praesenz-pw"},
                                           {"TN_REGISTRY_DIR", (folder / "registry").string()},
                                           {"ProgramData", (folder / "programdata").string()}});
    // The host prints its ID in this line; waiting for it yields the number the tests ask for,
    // captured as the first group.
    auto id = host->wait_for_line(std::regex(R"(^ID (\d{9,10}) \| )"), 60s);
    ASSERT_TRUE(id) << host->output();
    host_id = (*id)[1];
  }

  std::size_t presence_requests() const { return web.requests_to(web.path("/online")).size(); }
};

TEST_F(PresenceOfARealHost, OnlineUnderItsNameWithinOneCycle) {
  // Must differ from the real host's ID, so the second value steps in should the host have been
  // given the first.
  const std::string unknown = host_id == "999999999" ? "888888888" : "999999999";
  auto state = std::make_shared<PresenceState>(relay.url());
  set_presence_ids(*state, {host_id, unknown});
  auto thread = PresenceThread::start(state, clock);
  // Waits on the ID that no host has: its entry can come only from an answered request, and that
  // one reply covers both IDs.
  ASSERT_TRUE(test::eventually([&] { return presence_of(*state, unknown).has_value(); }));
  EXPECT_EQ(presence_requests(), 1u) << "the clock did not move: one cycle";
  auto entry = presence_of(*state, host_id);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->online);
  EXPECT_EQ(entry->name, kHostName);
  EXPECT_FALSE(presence_of(*state, unknown)->online);
  EXPECT_TRUE(web.requests().at(0).tls);

  // Once the host has gone, the next cycle shows it offline.
  host->kill();
  ASSERT_TRUE(host->wait_exit(30s));
  // The relay may take a while to notice that the host is gone, so the clock keeps moving and
  // further cycles ask until the entry turns offline.
  ASSERT_TRUE(test::advance_until(clock, [&] {
    auto now = presence_of(*state, host_id);
    return now && !now->online;
  }));
}

TEST_F(PresenceOfARealHost, AsksTheFirst200OfALongListAndNothingForAnEmptyOne) {
  std::vector<std::string> ids;
  // IDs 500000000 to 500000249, so ids[199] is the last one asked and ids[200] the first one left
  // out.
  for (int i = 0; i < 250; ++i) ids.push_back(std::to_string(500000000 + i));
  ids[10] = host_id;
  ids[220] = host_id + "0";  // past the first 200: never asked
  auto state = std::make_shared<PresenceState>(relay.url());
  set_presence_ids(*state, ids);
  auto thread = PresenceThread::start(state, clock);
  ASSERT_TRUE(test::eventually([&] { return presence_of(*state, ids[199]).has_value(); }));
  EXPECT_TRUE(presence_of(*state, host_id)->online);
  EXPECT_EQ(presence_of(*state, ids[200]), std::nullopt);
  EXPECT_EQ(presence_of(*state, ids[220]), std::nullopt);
  auto query = web.requests_to(web.path("/online")).at(0).query;
  // 200 IDs are joined by 199 commas.
  EXPECT_EQ(std::count(query.begin(), query.end(), ','), 199) << query;

  set_presence_ids(*state, {});
  const auto asked = presence_requests();
  clock.advance(30s);  // six pauses' worth
  // The result is expected to be false: the call spends its full second of real time giving an
  // unwanted request the chance to appear.
  EXPECT_FALSE(test::eventually([&] { return presence_requests() > asked; }, 1s));
  EXPECT_TRUE(presence_of(*state, host_id)->online) << "entries stay";
}

}  // namespace
}  // namespace wl
