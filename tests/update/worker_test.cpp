/*
 * Runs the update worker and the install with scripted steps, so nothing is downloaded, swapped or
 * ended for real. WorkerRun gives update_worker_round a fixed check result and notes at which
 * period an install is attempted; InstallRun gives install_update_now steps that write their calls
 * into one list, so the order can be compared. Where a swap needs more rights, a shell script set
 * through TN_ELEVATOR takes the call and leaves its arguments in a file. The last test needs the
 * fixture's private folders, because the reopen flag and service.log are files on disk.
 */
#include "update/worker.h"

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

#include "platform/system/system.h"
#include "update/release.h"
#include "wire/wire_message.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;

// The expected texts give 0.29.4 as the running version, so the first release counts as an update
// and the second as current.
const ReleaseInfo newer{"0.30.0", "https://h/x", std::string(64, 'a'), 0, ""};
const ReleaseInfo same{"0.29.4", "https://h/x", std::string(64, 'a'), 0, ""};

// Accepts a message and drops it. Its mere presence in session_outbox is what counts as a running
// session.
class OpenOutbox : public SessionOutbox {
 public:
  bool push(WireMessage) override { return true; }
};

// A worker round with a scripted check and a recorded install; `on_period` runs at each tick.
struct WorkerRun {
  SharedHost shared = std::make_shared<SharedHostState>();
  Result<ReleaseInfo> answer = newer;
  std::vector<int> installs_at;  // the period (-1: right after the check) of each attempt
  // The info line as each install begins. It has to be copied at that moment, because the failure
  // text replaces it afterwards.
  std::vector<std::string> info_lines;
  std::function<void(int)> on_period = [](int) {};

  // `period` starts at -1 and is raised before the hook runs: an install with no wait before it
  // records -1, one after the first wait records 0. The worker decides how many periods a round
  // has. Each attempt fails, which also shows whether a failed release is tried again later in the
  // same round.
  void round(bool installs_itself) {
    int period = -1;
    WorkerSteps steps;
    steps.fetch = [&] { return answer; };
    steps.wait_one_period = [&] {
      ++period;
      on_period(period);
    };
    steps.install = [&](const ReleaseInfo& info) -> Status {
      installs_at.push_back(period);
      info_lines.push_back(shared->info_status.get());
      return fail("kein Platz fuer " + info.version);
    };
    update_worker_round(shared, installs_itself, steps);
  }
};

TEST(UpdateWorker, InstallsANewerReleaseRightAfterTheCheck) {
  WorkerRun run;
  run.round(true);
  EXPECT_EQ(run.installs_at, std::vector<int>{-1});
  EXPECT_EQ(run.info_lines, std::vector<std::string>{"Installiere Update 0.30.0 ..."});
  EXPECT_EQ(run.shared->info_status.get(), "Update fehlgeschlagen: kein Platz fuer 0.30.0");
  // A failed install does not withdraw the offer.
  ASSERT_TRUE(run.shared->update_offer.get());
  EXPECT_EQ(run.shared->update_offer.get()->version, "0.30.0");
}

// Each of the three signs must hold the install back by itself, so each gets its own round. All
// are cleared inside the wait of period 4, before the worker looks again; that is why 4 is
// recorded and not 5.
TEST(UpdateWorker, AViewerSessionKeepsItPendingUntilItEnds) {
  for (int sign = 0; sign < 3; ++sign) {
    WorkerRun run;
    if (sign == 0) run.shared->viewer_running = true;
    if (sign == 1) run.shared->viewer_connected = true;
    if (sign == 2) run.shared->session_outbox.set(std::make_shared<OpenOutbox>());
    run.on_period = [&](int period) {
      if (period == 4) {
        run.shared->viewer_running = false;
        run.shared->viewer_connected = false;
        run.shared->session_outbox.set(nullptr);
      }
    };
    run.round(true);
    EXPECT_EQ(run.installs_at, std::vector<int>{4}) << sign;  // the first tick after the session, once
  }
}

TEST(UpdateWorker, AutomaticUpdatesOffInstallNothing) {
  WorkerRun run;
  run.shared->auto_update = false;
  run.round(true);
  EXPECT_TRUE(run.installs_at.empty());
  EXPECT_EQ(run.shared->info_status.get(), "Update 0.30.0 verfuegbar (dieser Stand: 0.29.4)");
  EXPECT_TRUE(run.shared->update_offer.get());
}

// With `installs_itself` false the same newer release leads to a different info line and no
// install attempt.
TEST(UpdateWorker, WithTheServiceInstalledItOnlyReports) {
  WorkerRun run;
  run.round(false);
  EXPECT_TRUE(run.installs_at.empty());
  EXPECT_EQ(run.shared->info_status.get(), "Update 0.30.0 wird vom Dienst eingespielt (dieser Stand: 0.29.4)");
}

TEST(UpdateWorker, CurrentClearsTheOfferAndAFailedCheckKeepsIt) {
  WorkerRun current;
  current.shared->update_offer.set(newer);
  current.answer = same;
  current.shared->auto_update = false;
  current.round(true);
  EXPECT_FALSE(current.shared->update_offer.get());
  EXPECT_EQ(current.shared->info_status.get(), "Aktuell (v0.29.4)");

  // A release the settings page found is installed at the first tick even when the check fails.
  WorkerRun failed;
  failed.shared->update_offer.set(newer);
  failed.answer = fail("nicht erreichbar");
  std::string after_check;
  // The hook runs inside the first wait, before the install of that tick, so it still sees the
  // text of the failed check. The install then overwrites it.
  failed.on_period = [&](int period) {
    if (period == 0) after_check = failed.shared->info_status.get();
  };
  failed.round(true);
  EXPECT_EQ(after_check, "Update-Pruefung: nicht erreichbar");
  EXPECT_EQ(failed.installs_at, std::vector<int>{0});
}

// The install with recorded steps.
struct InstallRun {
  test::TempDir temp;
  std::vector<std::string> calls;
  // Empty means the swap worked. The flag in the failure decides what follows: true leads to the
  // elevated copy, false passes the error on.
  std::optional<SwapFailure> swap_answer;
  InstallSteps steps;

  // Starts from the real steps and replaces the five set below. The lambdas hold `this`, so the
  // object must stay where it was built for as long as its steps are used.
  InstallRun() {
    steps = real_install_steps();
    steps.download = [this](const ReleaseInfo&) -> Result<fs::path> { return temp / "tarnovelle-0.30.0"; };
    steps.program_path = [this]() -> std::optional<fs::path> { return temp / "wendloop"; };
    steps.swap = [this](const fs::path& from, const fs::path& to) {
      calls.push_back("swap " + from.filename().string() + " " + to.filename().string());
      return swap_answer;
    };
    steps.restart = [this](const fs::path& program) { calls.push_back("restart " + program.filename().string()); };
    // Returns instead of ending the process, so install_update_now carries on behind it and hands
    // back a result the test can ignore.
    steps.end_process = [this](std::chrono::milliseconds pause, int code) {
      calls.push_back("end " + std::to_string(pause.count()) + " " + std::to_string(code));
    };
  }

  // Makes a script that writes its arguments, one per line, to "elevated" and ends with
  // `exit_code`. If the script was not called, that file does not exist.
  fs::path elevator(int exit_code) {
    fs::path script = temp / "elevator";
    test::write_bytes(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (temp / "elevated").string() + "'\nexit " +
                                  std::to_string(exit_code) + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
  }
};

TEST(InstallNow, SwapsAndRestarts) {
  InstallRun run;
  auto result = install_update_now(newer, run.steps);
  // The recorded restart comes back, and the result is then a failure although swap and restart
  // both ran.
  EXPECT_FALSE(result);
  EXPECT_EQ(run.calls, (std::vector<std::string>{"swap tarnovelle-0.30.0 wendloop", "restart wendloop"}));
}

TEST(InstallNow, AProtectedFolderHandsOverToAnElevatedCopy) {
  InstallRun run;
  test::ScopedEnv env;
  env.set("TN_ELEVATOR", run.elevator(0).string());
  run.swap_answer = SwapFailure{"Umbenennen fehlgeschlagen: Keine Berechtigung", true};
  (void)install_update_now(newer, run.steps);
  // The elevated copy has taken over, so this process ends with code 0 after 300 ms and makes no
  // restart of its own.
  EXPECT_EQ(run.calls, (std::vector<std::string>{"swap tarnovelle-0.30.0 wendloop", "end 300 0"}));
  auto recorded = split(test::file_bytes(run.temp / "elevated"), '\n');
  ASSERT_GE(recorded.size(), 4u);
  // After the switch come the new program and then the one to replace, the same order as the
  // arguments of `swap`.
  EXPECT_EQ(recorded[1], "--apply-update");
  EXPECT_EQ(recorded[2], (run.temp / "tarnovelle-0.30.0").string());
  EXPECT_EQ(recorded[3], (run.temp / "wendloop").string());
}

// Goes through the worker round to show that the install's error text reaches the info line. The
// script's exit code 126 is taken as a refusal, so there is no "end" call and this process goes
// on.
TEST(InstallNow, ARefusedElevationShowsInTheInfoLine) {
  InstallRun run;
  test::ScopedEnv env;
  env.set("TN_ELEVATOR", run.elevator(126).string());
  run.swap_answer = SwapFailure{"Umbenennen fehlgeschlagen: Keine Berechtigung", true};
  WorkerRun worker;
  WorkerSteps steps;
  steps.fetch = [] { return Result<ReleaseInfo>(newer); };
  steps.wait_one_period = [] {};
  steps.install = [&](const ReleaseInfo& info) { return install_update_now(info, run.steps); };
  update_worker_round(worker.shared, true, steps);
  EXPECT_EQ(worker.shared->info_status.get(), std::string("Update fehlgeschlagen: ") + protected_folder_text);
  EXPECT_EQ(run.calls, std::vector<std::string>{"swap tarnovelle-0.30.0 wendloop"});
}

TEST(InstallNow, OtherFailuresPassThroughWithoutElevation) {
  InstallRun run;
  test::ScopedEnv env;
  // The script would succeed if it were called, so the absence of "elevated" proves that it was
  // not.
  env.set("TN_ELEVATOR", run.elevator(0).string());
  run.swap_answer = SwapFailure{"Ersetzen fehlgeschlagen: Kein Speicherplatz", false};
  auto result = install_update_now(newer, run.steps);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "Ersetzen fehlgeschlagen: Kein Speicherplatz");
  EXPECT_FALSE(fs::exists(run.temp / "elevated"));
}

TEST(InstallNow, ASecondInstallWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  InstallRun run;
  // `downloading` tells the test that the first install is under way; `release` lets its download
  // finish.
  std::promise<void> downloading, release;
  auto go_on = release.get_future().share();
  // Copied before the step is replaced; otherwise the new lambda would call itself.
  auto plain_download = run.steps.download;
  run.steps.download = [&](const ReleaseInfo& info) {
    downloading.set_value();
    go_on.wait();
    return plain_download(info);
  };
  auto first = std::async(std::launch::async, [&] { return install_update_now(newer, run.steps); });
  // Without this wait the second install could start first, and the wrong one would be refused.
  downloading.get_future().wait();
  InstallRun second;
  auto refused = install_update_now(newer, second.steps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "Ein Update wird bereits installiert");
  EXPECT_TRUE(second.calls.empty());
  release.set_value();
  (void)first.get();
  EXPECT_EQ(run.calls, (std::vector<std::string>{"swap tarnovelle-0.30.0 wendloop", "restart wendloop"}));
  // Once the first has returned, the next install runs again.
  InstallRun later;
  (void)install_update_now(newer, later.steps);
  EXPECT_EQ(later.calls, (std::vector<std::string>{"swap tarnovelle-0.30.0 wendloop", "restart wendloop"}));
}

class Reopen : public test::UpdateFixture {};

// The flag file is the whole request: the first call after it is written starts the running
// program's path and removes the file, so the second call finds nothing to do. Without the flag
// not even a log line is written.
TEST_F(Reopen, TheAgentStartsTheWindowOnceWhenAsked) {
  std::vector<fs::path> started;
  auto record = [&](const fs::path& program) {
    started.push_back(program);
    return true;
  };
  reopen_window_after_update(record);  // no flag: nothing
  EXPECT_TRUE(started.empty());
  EXPECT_FALSE(fs::exists(temp / "config" / "service.log"));
  test::write_bytes(machine() / "gui-neustart.flag", "1");
  reopen_window_after_update(record);
  reopen_window_after_update(record);
  EXPECT_EQ(started, std::vector<fs::path>{*platform::running_program_path()});
  EXPECT_FALSE(fs::exists(machine() / "gui-neustart.flag"));
  EXPECT_NE(test::file_bytes(temp / "config" / "service.log").find("Oberflaeche nach dem Update wieder geoeffnet"),
            std::string::npos);
}

}  // namespace
}  // namespace wl::update
