/*
 * Keeps the program up to date from a detached thread: a round fetches the release info, sets or
 * clears the offer in the shared host state, and then waits through its periods, in which a still
 * pending offer may be installed. An install downloads, swaps the program file and restarts, or
 * passes the swap to an elevated copy when the folder refuses. Both paths call the outside world
 * through step structs and report to the user through the shared info status. Beside that, one
 * thread writes a heartbeat flag, and a reopen flag brings the window back.
 */
#include "update/worker.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/env.h"
#include "base/version_order.h"
#include "datafiles/folders.h"
#include "platform/system/service_manager.h"
#include "platform/system/system.h"
#include "update/download.h"
#include "update/flags.h"
#include "update/release.h"

namespace wl::update {
namespace fs = std::filesystem;

namespace {

// _Exit runs neither destructors nor exit handlers, so nothing is torn down under threads that
// still run; it need not flush stdio either, hence the flush by hand before it.
void pause_then_exit(std::chrono::milliseconds pause, int code) {
  std::this_thread::sleep_for(pause);
  std::fflush(nullptr);
  std::_Exit(code);
}

// One attempt; nothing happens while automatic updates are off or a viewer session runs.
void try_install(const SharedHost& shared, const ReleaseInfo& info, const WorkerSteps& steps) {
  // Both conditions are read afresh, so a viewer that came after the caller's own look still stops
  // the install.
  if (!shared->auto_update.load() || !no_viewer_session(*shared)) return;
  shared->set_info_status("Installiere Update " + info.version + " ...");
  auto installed = steps.install(info);
  // A success would have ended the process, so "unbekannt" only covers a step that came back
  // without an error.
  shared->set_info_status("Update fehlgeschlagen: " + (installed ? std::string("unbekannt") : installed.error_text()));
}

// Looks for the socket of the user's systemd without connecting to it; start_window therefore
// still checks how systemd-run ended.
bool user_manager_reachable() {
  auto runtime = env_text("XDG_RUNTIME_DIR");
  if (!runtime || runtime->empty()) return false;
  struct stat st {};
  return ::stat((fs::path(*runtime) / "systemd/private").c_str(), &st) == 0;
}

}  // namespace

InstallSteps real_install_steps() {
  InstallSteps steps;
  steps.download = [](const ReleaseInfo& info) { return download_update(info); };
  steps.program_path = platform::running_program_path;
  steps.swap = replace_program_file;
  steps.restart = restart_program;
  steps.run_elevated = platform::run_elevated;
  steps.end_process = pause_then_exit;
  return steps;
}

Status install_update_now(const ReleaseInfo& info, const InstallSteps& steps) {
  // One install at a time per process: a second click or the automatic install meanwhile would
  // download into the same file and swap the program twice.
  static std::atomic<bool> installing{false};
  // exchange reads and sets in one step, so of two threads arriving together one is refused. The
  // refusal returns before `done` exists and so cannot clear the flag of the install that is
  // running.
  if (installing.exchange(true)) return fail("Ein Update wird bereits installiert");
  struct Done {
    ~Done() { installing = false; }
  } done;
  auto downloaded = steps.download(info);
  if (!downloaded) return downloaded.error();
  auto program = steps.program_path();
  if (!program) return fail("Programmpfad unbekannt");
  auto failed = steps.swap(*downloaded, *program);
  if (!failed) {
    steps.restart(*program);
    return fail("Neustart fehlgeschlagen");
  }
  // Administrator rights only help against a refusing folder; other failures end here with their
  // own text.
  if (!failed->access_denied) return fail(failed->text);
  // The program folder is protected: an elevated copy of the program does the swap.
  auto elevated = steps.run_elevated({"--apply-update", downloaded->string(), program->string()});
  if (!elevated) return fail(protected_folder_text);
  // The real step exits after 300 ms, so the error below is reached only with a replaced step that
  // returns.
  steps.end_process(std::chrono::milliseconds(300), 0);
  return fail("Uebergabe an das Update fehlgeschlagen");
}

void install_update_thread(const ReleaseInfo& info, const SharedHost& shared) {
  auto installed = install_update_now(info);
  shared->set_info_status("Update fehlgeschlagen: " + (installed ? std::string("unbekannt") : installed.error_text()));
}

// One sign of a session is enough. The answer holds for the moment only, which is why it is asked
// for again right before an install.
bool no_viewer_session(const SharedHostState& shared) {
  bool outbox_open = shared.session_outbox.get() != nullptr;
  return !outbox_open && !shared.viewer_connected.load() && !shared.viewer_running.load();
}

WorkerSteps real_worker_steps() {
  WorkerSteps steps;
  steps.fetch = fetch_release_info;
  steps.wait_one_period = [] { std::this_thread::sleep_for(update_period(check_period)); };
  steps.install = [](const ReleaseInfo& info) { return install_update_now(info); };
  return steps;
}

void update_worker_round(const SharedHost& shared, bool installs_itself, const WorkerSteps& steps) {
  const std::string own = own_version();
  bool attempted = false;
  auto checked = steps.fetch();
  if (!checked) {
    // An offer from an earlier round stays set after a failed check, so the periods below can
    // still install it.
    shared->set_info_status("Update-Pruefung: " + checked.error_text());
  } else if (!version_is_newer(checked->version, own)) {
    // Clears an offer left by an earlier round; otherwise the periods below would pick it up and
    // install it.
    shared->update_offer.set(std::nullopt);
    shared->set_info_status("Aktuell (v" + own + ")");
  } else {
    shared->update_offer.set(*checked);
    if (!installs_itself) {
      shared->set_info_status("Update " + checked->version + " wird vom Dienst eingespielt (dieser Stand: " + own + ")");
    } else {
      shared->set_info_status("Update " + checked->version + " verfuegbar (dieser Stand: " + own + ")");
      // Records that the conditions held, not how the install ended: a failed install is not
      // repeated before the next round. If a viewer is connected now and gone by the fourth wait,
      // the install is tried after that wait and the other 26 only pass.
      attempted = shared->auto_update.load() && no_viewer_session(*shared);
      try_install(shared, *checked, steps);
    }
  }
  for (int period = 0; period < periods_per_check; ++period) {
    // Waits even when there is nothing to install, because update_worker repeats the rounds with
    // no pause of its own and would otherwise fetch without a break.
    steps.wait_one_period();
    if (!installs_itself || attempted) continue;
    auto pending = shared->update_offer.get();
    if (!pending) continue;
    attempted = shared->auto_update.load() && no_viewer_session(*shared);
    try_install(shared, *pending, steps);
  }
}

void update_worker(const SharedHost& shared, bool installs_itself) {
  const WorkerSteps steps = real_worker_steps();
  for (;;) update_worker_round(shared, installs_itself, steps);
}

void spawn_update_worker(const SharedHost& shared, bool installs_itself) {
  // Cleans up before the thread starts, so that the ".new" file of an install by this worker
  // cannot be deleted.
  remove_update_leftovers();
  // std::thread copies `shared`, so the detached thread does not depend on the caller's reference.
  std::thread(update_worker, shared, installs_itself).detach();
}

void write_heartbeat(std::int64_t now_s) { write_flag(heartbeat_flag, std::to_string(now_s)); }

void spawn_gui_heartbeat() {
  std::thread([] {
    for (;;) {
      // Writes before the first sleep, so the flag is fresh from the start and not only after 15
      // seconds.
      write_heartbeat(static_cast<std::int64_t>(std::time(nullptr)));
      std::this_thread::sleep_for(heartbeat_period);
    }
  }).detach();
}

bool start_window(const fs::path& program) {
  // A non-zero exit code or none at all both fail the comparison and lead to the direct start.
  if (user_manager_reachable() &&
      run_and_wait({"systemd-run", "--user", "--quiet", "--collect", program.string()}) == 0) {
    return true;
  }
  return start_detached({program.string()});
}

void reopen_window_after_update(const std::function<bool(const fs::path&)>& start) {
  if (!machine_folder() || !flag_exists(reopen_flag)) return;
  // Removed before the start, so one request leads to at most one attempt, even if that attempt
  // fails.
  remove_flag(reopen_flag);
  auto program = platform::running_program_path();
  if (!program) return;
  (void)start(*program);
  append_service_log("Oberflaeche nach dem Update wieder geoeffnet");
}

}  // namespace wl::update
