/*
 * Runs single update checks and the service's repeating check loop with fake steps in place of
 * network, swap, clock and process handling. The fixture's lambdas read its fields when they are
 * called and append to log and events, so a test sets the answers first, runs the check and then
 * compares what was recorded and in which order. The flags are real files in the fixture's
 * machine() folder. Time is the field now, which moves only in the wait step, so hours pass
 * without sleeping.
 */
#include "update/service_runner.h"

#include <gtest/gtest.h>

#include "update/flags.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;

const ReleaseInfo newer{"0.30.0", "https://h/x", std::string(64, 'a'), 0, ""};

class Runner : public test::UpdateFixture {
 protected:
  std::int64_t now = 1'800'000'000;
  std::vector<std::string> log;
  std::vector<std::string> events;
  Result<ReleaseInfo> answer = newer;
  std::optional<SwapFailure> swap_answer;
  bool allowed = true;
  int checks = 0;

  RunnerSteps steps() {
    RunnerSteps s;
    s.fetch = [this] {
      ++checks;
      return answer;
    };
    s.download = [this](const ReleaseInfo&) -> Result<fs::path> {
      // Notes whether updating.flag already exists when the download begins; the tests expect the
      // runner to set it before this step.
      events.push_back(fs::exists(machine() / updating_flag) ? "download with updating.flag" : "download");
      return temp / "tarnovelle-0.30.0";
    };
    s.program_path = [this]() -> std::optional<fs::path> { return temp / "wendloop"; };
    s.swap = [this](const fs::path&, const fs::path&) { return swap_answer; };
    s.updates_allowed = [this] { return allowed; };
    s.log = [this](std::string_view line) { log.emplace_back(line); };
    s.now_s = [this] { return now; };
    s.wait_look_period = [this] { now += 10; };
    // Keeping only the file name lets a test expect "end wendloop.old" without knowing the temp
    // folder.
    s.end_other_processes = [this](const fs::path& set_aside) { events.push_back("end " + set_aside.filename().string()); };
    s.hand_over = [this] { events.push_back("hand over"); };
    return s;
  }
};

TEST_F(Runner, UpdateNowBeatsTheNoupdateMarker) {
  allowed = false;
  test::write_bytes(machine() / update_now_flag, "1");
  // take_flag consumes the file and its result becomes the first argument, which here outweighs
  // updates_allowed returning false.
  EXPECT_EQ(runner_check(take_flag(update_now_flag), steps()), CheckOutcome::installed);
  EXPECT_FALSE(fs::exists(machine() / update_now_flag));
}

TEST_F(Runner, NoupdateAloneInstallsNothingAndLogsNothing) {
  allowed = false;
  EXPECT_EQ(runner_check(false, steps()), CheckOutcome::nothing);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(events.empty());
}

TEST_F(Runner, ASuccessLogsInOrderAsksForTheWindowAndHandsOver) {
  // A heartbeat 30 s old counts as an open window, which is what leads to the third log line and
  // to reopen_flag.
  write_flag(heartbeat_flag, std::to_string(now - 30));
  EXPECT_EQ(runner_check(false, steps()), CheckOutcome::installed);
  EXPECT_EQ(log, (std::vector<std::string>{"Update 0.30.0 gefunden", "Update eingespielt - alle Teile starten neu",
                                           "Oberflaeche war offen - wird neu geoeffnet"}));
  EXPECT_EQ(events, (std::vector<std::string>{"download with updating.flag", "end wendloop.old", "hand over"}));
  EXPECT_TRUE(fs::exists(machine() / reopen_flag));
  EXPECT_TRUE(fs::exists(machine() / updating_flag));  // the new service's start removes it
}

TEST_F(Runner, AClosedWindowIsNotReopened) {
  // At 91 s the heartbeat is just too old, so the install goes through with two log lines and no
  // request to reopen.
  write_flag(heartbeat_flag, std::to_string(now - 91));
  EXPECT_EQ(runner_check(false, steps()), CheckOutcome::installed);
  EXPECT_EQ(log.size(), 2u);
  EXPECT_FALSE(fs::exists(machine() / reopen_flag));
}

TEST_F(Runner, AFailedInstallIsLoggedAndTheMarkerRemoved) {
  swap_answer = SwapFailure{"Ersetzen fehlgeschlagen: Kein Speicherplatz", false};
  EXPECT_EQ(runner_check(false, steps()), CheckOutcome::failed);
  EXPECT_EQ(log, (std::vector<std::string>{"Update 0.30.0 gefunden",
                                           "Update fehlgeschlagen: Ersetzen fehlgeschlagen: Kein Speicherplatz"}));
  EXPECT_FALSE(fs::exists(machine() / updating_flag));
  EXPECT_EQ(events, std::vector<std::string>{"download with updating.flag"});
}

TEST_F(Runner, ChecksAtOnceThenEveryHalfHourAndOnRequest) {
  answer = ReleaseInfo{"0.29.4", "", "", 0, ""};
  auto s = steps();
  int looks = 0;
  // Replaces the fixture's wait step, so that events can be placed at a given look; each look is
  // worth 10 s.
  s.wait_look_period = [&] {
    now += 10;
    ++looks;
    if (looks == 50) test::write_bytes(machine() / update_now_flag, "1");  // a request in between
    if (looks == 400) answer = newer;                                      // a release appears
  };
  service_update_runner(s);  // returns after the hand-over
  // Checks: at start, on the request (look 50), at 1800 s after that (look 230), at look 410.
  EXPECT_EQ(checks, 4);
  // The release appears at look 400 but is only seen at the next due check: 230 looks plus 1800 s
  // / 10 s gives 410.
  EXPECT_EQ(looks, 410);
  EXPECT_EQ(events.back(), "hand over");
}

TEST_F(Runner, AFailedCheckIsSilent) {
  answer = fail("nicht erreichbar");
  // Even a requested check, with true as first argument, leaves no log line when the fetch fails.
  EXPECT_EQ(runner_check(true, steps()), CheckOutcome::nothing);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace wl::update
