/*
 * Checks how the command line selects a mode, and how the window learns of a host that runs in the
 * agent. A mode is looked up before and after the host block, and the plan in between decides
 * whether this process hosts or polls. The agent publishes its ID and password as a record that
 * apply_agent_state copies into the shared state while it is fresh. Times are passed in as
 * numbers, so no test waits for a clock.
 */
#include <gtest/gtest.h>

#include "main/arguments.h"
#include "main/dispatch.h"

namespace wl {
namespace {

// Puts the program name in front as the first argument, where a real command line has it.
Arguments args_of(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "wendloop");
  return Arguments(std::move(rest));
}

// Passed as function pointers to answer the question whether a service is running, so the plan
// does not depend on the machine.
bool no_service() { return false; }
bool service() { return true; }

TEST(Dispatch, FirstMatchingRowWins) {
  // An empty early value means that nothing was chosen before the host block and the late mode
  // decides. The late lookup does not know the early options and answers Window for them.
  struct Case { std::vector<std::string> args; std::optional<Mode> early; Mode late; };
  // Where two options compete, the order of the dispatch table decides and not that of the
  // arguments: --uninstall-service is given first, yet --install-service wins.
  const Case cases[] = {
      {{"--install", "--uninstall"}, Mode::Install, Mode::Window},
      {{"--uninstall", "--version"}, Mode::Uninstall, Mode::Window},
      {{"-V"}, Mode::Version, Mode::Window},
      {{"--audioloop", "--audiodev"}, Mode::AudioDev, Mode::Window},  // --audiodev is looked at first
      {{"--status", "--service"}, Mode::Service, Mode::Window},
      {{"--uninstall-service", "--install-service"}, Mode::InstallService, Mode::Window},
      {{"--deltatest", "--monitors"}, Mode::Monitors, Mode::Window},
      {{"--Install"}, std::nullopt, Mode::Window},  // letter case counts
      {{"--install=1"}, std::nullopt, Mode::Window},
      {{"--headless", "--connect", "123"}, std::nullopt, Mode::Headless},
      {{"--ask", "123", "--connect", "987"}, std::nullopt, Mode::Connect},
      {{"--inputtest", "1", "--ask", "2"}, std::nullopt, Mode::Ask},
      {{"--with-service"}, std::nullopt, Mode::Window},  // "then" options do nothing alone
      {{}, std::nullopt, Mode::Window},
  };
  for (const auto& c : cases) {
    auto a = args_of(c.args);
    EXPECT_EQ(mode_before_host_block(a), c.early) << ::testing::PrintToString(c.args);
    EXPECT_EQ(mode_after_host_block(a), c.late) << ::testing::PrintToString(c.args);
  }
}

TEST(Dispatch, ValuesFollowTheFirstOccurrence) {
  auto a = args_of({"--connect", "123456789", "--game"});
  // Positions count from the option itself, so 1 is the argument right after it. Whatever stands
  // there is taken, even another option.
  EXPECT_EQ(a.text_value("--connect", 1), "123456789");
  EXPECT_EQ(a.text_value("--connect", 2), "--game");  // the password is the text "--game"
  EXPECT_TRUE(a.has("--game"));
  // Position 3 lies behind the last argument, so the default 10 is returned.
  EXPECT_EQ(a.number_value<std::uint64_t>("--connect", 3, 10), 10u);
  auto b = args_of({"--ask", "123", "--connect", "987"});
  EXPECT_EQ(b.text_value("--connect", 1), "987");
  EXPECT_EQ(b.value("--connect", 2), std::nullopt);
  auto twice = args_of({"--gputest", "5", "--gputest", "9"});
  EXPECT_EQ(twice.number_value<std::uint32_t>("--gputest", 1, 60), 5u);
}

TEST(Dispatch, NumericValues) {
  struct Case { const char* text; std::uint32_t expected; };
  // Text that is not entirely a number gives the default 60. So does 4294967296, which is one more
  // than 32 bits can hold; it does not wrap to 0.
  const Case cases[] = {{"+10", 10}, {"10", 10}, {"-5", 60}, {"abc", 60}, {"", 60}, {" 7", 60},
                        {"4294967295", 4294967295u}, {"4294967296", 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(args_of({"--gputest", c.text}).number_value<std::uint32_t>("--gputest", 1, 60), c.expected) << c.text;
  }
  // The range follows the requested type: 255 is the largest value that fits, and 256 gives the
  // default.
  EXPECT_EQ(args_of({"--monitor", "256"}).number_value<std::uint8_t>("--monitor", 1, 0), 0);
  EXPECT_EQ(args_of({"--monitor", "255"}).number_value<std::uint8_t>("--monitor", 1, 0), 255);
}

TEST(Dispatch, HostBlockPlan) {
  struct Case { std::vector<std::string> args; bool (*service)(); bool host; bool poll; bool agent; };
  // Only the window polls for a service, and it hosts only if there is none. The agent hosts even
  // beside a running service, and the viewer modes do neither.
  const Case cases[] = {
      {{}, no_service, true, true, false},
      {{}, service, false, true, false},  // beside a running service: no host of its own
      {{"--agent", "--headless"}, service, true, false, true},
      {{"--headless", "--connect", "123"}, no_service, false, false, false},
      {{"--inputtest", "1"}, no_service, false, false, false},
      {{"--ask", "1"}, service, false, false, false},
  };
  for (const auto& c : cases) {
    auto plan = plan_host_block(args_of(c.args), c.service);
    EXPECT_EQ(plan.start_host(), c.host) << ::testing::PrintToString(c.args);
    EXPECT_EQ(plan.start_service_poll(), c.poll) << ::testing::PrintToString(c.args);
    EXPECT_EQ(plan.agent, c.agent);
  }
}

}  // namespace
}  // namespace wl

#include "main/service_poll.h"

namespace wl {

TEST(ServiceStatePoll, FreshRecordsWithIdAreCopied) {
  const std::int64_t now = 1'800'000'000;
  struct Case { std::optional<Published> record; std::int64_t now; bool copied; };
  // The limit is an age below 90 seconds: 89 is copied, 90 is not.
  const Case cases[] = {
      {Published{"111222333", "pw1", now - 89, "D"}, now, true},
      {Published{"111222333", "pw1", now - 90, "D"}, now, false},
      {Published{"111222333", "pw1", now + 100, "D"}, now, true},  // future: age 0
      {Published{"", "pw1", now, "D"}, now, false},
      {Published{"111222333", "pw1", 5, "D"}, -1, true},  // clock before 1970: only the id counts
      {std::nullopt, now, false},
  };
  for (const auto& c : cases) {
    // Each row starts with old values, so a refused record must leave all of them as they were.
    SharedHostState shared;
    shared.own_id.set("old");
    shared.session_password.set("oldpw");
    EXPECT_EQ(apply_agent_state(shared, c.record, c.now), c.copied);
    EXPECT_EQ(shared.own_id.get(), c.copied ? "111222333" : "old");
    EXPECT_EQ(shared.session_password.get(), c.copied ? "pw1" : "oldpw");
    EXPECT_EQ(shared.agent_hosts.load(), c.copied);
  }
}

}  // namespace wl

#include "base/files.h"
#include <algorithm>

#include "datafiles/agent_state.h"
#include "datafiles/folders.h"
#include "service/agent.h"
#include "support/tempenv/temp_env.h"

namespace wl {

TEST(AgentStateThread, WritesOnChangeAndOncePerMinute) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  folders.env.unset("TN_DESKTOP");
  SharedHostState shared;
  shared.session_password.set("pw");
  const std::uint64_t minute = 1'800'000'040;  // second 40 of its minute
  AgentStateMemo memo;
  // The memo keeps the ID and password of the last write; it must stay empty here, or the first
  // real write could be taken for a repetition.
  publish_agent_state_once(shared, memo, minute);  // no ID: nothing published
  EXPECT_EQ(memo.signature, "");
  EXPECT_FALSE(load_agent_state().has_value());
  shared.own_id.set("123456789");
  publish_agent_state_once(shared, memo, minute);
  EXPECT_EQ(memo.signature, "123456789|pw");
  auto first = load_agent_state();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->at, minute);
  EXPECT_EQ(first->desktop, "");
  publish_agent_state_once(shared, memo, minute + 3);  // unchanged, second 43: no write
  EXPECT_EQ(load_agent_state()->at, minute);
  // Only 21 seconds have passed since the last write, so it is the start of the minute that causes
  // this one and not the 55 s refresh.
  publish_agent_state_once(shared, memo, minute + 21);  // second 1 of the next minute
  EXPECT_EQ(load_agent_state()->at, minute + 21);
  // A changed password is written at once, here at second 5, outside the first seconds of the
  // minute.
  shared.session_password.set("neu");
  publish_agent_state_once(shared, memo, minute + 25);
  EXPECT_EQ(memo.signature, "123456789|neu");
  EXPECT_EQ(load_agent_state()->password, "neu");
}

// A loop that runs late (here every 4 s from second 43) never lands on seconds 0 to 2 of a minute;
// the 55-s refresh still keeps the record younger than the 90 s the window accepts.
TEST(AgentStateThread, RewritesFiftyFiveSecondsAfterTheLastWriteWhenTheMinuteSecondsAreMissed) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  SharedHostState shared;
  shared.own_id.set("123456789");
  shared.session_password.set("pw");
  const std::uint64_t start = 1'800'000'043;  // second 43 of its minute
  AgentStateMemo memo;
  publish_agent_state_once(shared, memo, start);
  std::uint64_t oldest_age = 0;
  // 60 is divisible by 4, so the steps 47, 51, 55, 59, 3 repeat in each minute and second 3 is the
  // lowest one reached.
  for (std::uint64_t now = start + 4; now < start + 600; now += 4) {
    ASSERT_GE(now % 60, 3u);
    publish_agent_state_once(shared, memo, now);
    // Read after the call, so a record that was just renewed counts with age 0.
    oldest_age = std::max(oldest_age, now - load_agent_state()->at);
  }
  EXPECT_LT(oldest_age, 90u);
  // A refresh can come at most one step of 4 s late, which sets this tighter limit.
  EXPECT_LE(oldest_age, agent_state_refresh_s + 4);
}

TEST(DesktopWatcher, MovesLikeTheInputDesktopTable) {
  struct Case {
    std::string own;
    // Holds either the name of the desktop that has the input or the error number from asking for
    // it.
    std::variant<std::string, int> input;
    std::optional<std::string> moved;
  };
  const Case cases[] = {
      {"Default", std::string("Default"), std::nullopt},
      {"Default", std::string("default"), std::nullopt},  // case alone is no move
      {"Default", std::string(""), std::nullopt},
      {"Default", std::string("Winlogon"), std::string("Winlogon")},
      {"Winlogon", std::string("Default"), std::string("Default")},
      {"Default", 5, std::string("Winlogon")},    // locked: access denied
      {"Winlogon", 5, std::nullopt},
      {"winlogon", 5, std::nullopt},
      {"Default", 61, std::nullopt},              // any other error: keep waiting
  };
  // Error 5 counts as being on Winlogon, so it moves a watcher from Default but leaves one that is
  // already there, in any letter case.
  for (const auto& c : cases) EXPECT_EQ(desktop_move(c.own, c.input), c.moved) << c.own;
}

}  // namespace wl
