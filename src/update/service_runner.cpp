/*
 * Runs the service's unattended updates in a loop on a detached thread. Each pass takes a pending
 * request flag or waits for the next due time, then runner_check fetches the record, installs a
 * newer release and hands over to the restarted service. Clock, waiting, network, swap and process
 * control go through RunnerSteps, so the logic can run with other steps; the flag files are
 * accessed directly. The loop ends only after an installation.
 */
#include "update/service_runner.h"

#include <unistd.h>

#include <ctime>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/version_order.h"
#include "datafiles/folders.h"
#include "platform/system/system.h"
#include "service/supervisor.h"
#include "update/download.h"
#include "update/flags.h"
#include "update/processes.h"
#include "update/release.h"

namespace wl::update {
namespace fs = std::filesystem;

namespace {

// Fills swapped_target only after the swap has succeeded; on an error it stays empty and the
// caller must not use it.
Status install(const ReleaseInfo& info, const RunnerSteps& steps, fs::path& swapped_target) {
  auto downloaded = steps.download(info);
  if (!downloaded) return downloaded.error();
  auto program = steps.program_path();
  if (!program) return fail("Programmpfad unbekannt");
  if (auto failed = steps.swap(*downloaded, *program)) return fail(failed->text);
  swapped_target = *program;
  return {};
}

}  // namespace

RunnerSteps real_runner_steps() {
  RunnerSteps steps;
  steps.fetch = fetch_release_info;
  steps.download = [](const ReleaseInfo& info) { return download_update(info); };
  steps.program_path = platform::running_program_path;
  steps.swap = replace_program_file;
  steps.updates_allowed = updates_enabled;
  steps.log = [](std::string_view line) { append_service_log(line); };
  steps.now_s = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  steps.wait_look_period = [] { std::this_thread::sleep_for(update_period(runner_look_period)); };
  // The service runs the swapped-out file too, so its own pid is spared; otherwise it would end
  // itself before hand_over.
  steps.end_other_processes = [](const fs::path& set_aside) { end_processes_running(set_aside, ::getpid()); };
  steps.hand_over = request_service_restart;
  return steps;
}

CheckOutcome runner_check(bool forced, const RunnerSteps& steps) {
  auto info = steps.fetch();
  if (!info || !version_is_newer(info->version, own_version())) return CheckOutcome::nothing;
  // A forced check skips only this test; the release must still be newer than the running version.
  if (!forced && !steps.updates_allowed()) return CheckOutcome::nothing;
  steps.log("Update " + info->version + " gefunden");
  // Removed again below if the installation fails. After a success it stays until the restarted
  // service clears it in spawn_service_update_runner.
  write_flag(updating_flag, "1");
  fs::path target;
  if (auto installed = install(*info, steps, target); !installed) {
    steps.log("Update fehlgeschlagen: " + installed.error_text());
    remove_flag(updating_flag);
    return CheckOutcome::failed;
  }
  steps.log("Update eingespielt - alle Teile starten neu");
  if (window_counts_as_open(steps.now_s())) {
    write_flag(reopen_flag, "1");
    steps.log("Oberflaeche war offen - wird neu geoeffnet");
  }
  // The target name now belongs to the new file. The old inode, which the other processes still
  // run, is found under the set-aside name, so that is the path to search by.
  steps.end_other_processes(set_aside_path_of(target));
  steps.hand_over();
  return CheckOutcome::installed;
}

void service_update_runner(const RunnerSteps& steps) {
  std::int64_t due = steps.now_s();
  for (;;) {
    bool forced = take_flag(update_now_flag);
    if (forced || steps.now_s() >= due) {
      if (runner_check(forced, steps) == CheckOutcome::installed) return;
      // The interval counts from the end of the check: one that starts at 1000 and ends at 1040
      // makes the next due at 2840. A failed check waits just as long unless the flag asks sooner.
      due = steps.now_s() + runner_check_interval_s;
    }
    steps.wait_look_period();
  }
}

void spawn_service_update_runner() {
  remove_update_leftovers();
  // Must come before the thread starts, or it could delete the flag that the runner's first check
  // has just written.
  remove_flag(updating_flag);
  std::thread([] { service_update_runner(); }).detach();
}

}  // namespace wl::update
