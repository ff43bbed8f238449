/*
 * Carries out the two console update commands. `update_command` asks the relay for its release,
 * downloads it if it is newer and replaces the running program. `apply_update_command` puts a file
 * that is already on disk in the target's place, then restarts the service and opens the program
 * for the requesting user. Progress goes to stdout line by line, and the return value is the exit
 * code.
 */
#include "update/commands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "base/env.h"
#include "base/version_order.h"
#include "platform/system/acting_user.h"
#include "platform/system/service_manager.h"
#include "update/download.h"
#include "update/release.h"
#include "update/swap.h"
#include "update/worker.h"

namespace wl::update {
namespace fs = std::filesystem;

namespace {

// Together these bound the wait: 600 ms at the start plus 10 times 400 ms after failed tries, so
// 4.6 s of pauses before `apply_update_command` gives up.
constexpr int apply_tries = 10;
constexpr auto apply_first_pause = std::chrono::milliseconds(600);
constexpr auto apply_retry_pause = std::chrono::milliseconds(400);
constexpr auto apply_failure_pause = std::chrono::seconds(4);
constexpr auto service_restart_pause = std::chrono::milliseconds(800);

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Output to a pipe or file is buffered in blocks; without the flush a reader would see the
  // progress lines only late.
  std::fflush(stdout);
}

int print_failure(const std::string& error) {
  print_line("FAIL: " + error);
  return 1;
}

// Opens the updated program for the user who asked for the update, in that user's session.
void open_for_requesting_user(const fs::path& target) {
  (void)platform::run_as_requesting_user([&]() -> Status {
    // Filled in only when absent. The user ID is read inside the callback, not before it: ID 1000
    // gives "/run/user/1000".
    if (!env_text("XDG_RUNTIME_DIR")) env_set("XDG_RUNTIME_DIR", "/run/user/" + std::to_string(::getuid()));
    if (!start_window(target)) return fail("Start fehlgeschlagen");
    return {};
  });
}

}  // namespace

int update_command(bool dry) {
  remove_update_leftovers();
  print_line("lokal: " + own_version());
  auto info = fetch_release_info();
  if (!info) return print_failure(info.error_text());
  print_line("relay: " + info->version + " (" + std::to_string(info->size) + " Bytes, " + info->sha256.substr(0, 12) +
             "...)");
  // Nothing newer is a normal result with exit code 0, not a failure.
  if (!version_is_newer(info->version, own_version())) {
    print_line("schon aktuell");
    return 0;
  }
  print_line("installiere...");
  auto downloaded = download_update(*info);
  if (!downloaded) return print_failure(downloaded.error_text());
  print_line("geladen + Pruefsumme ok: " + downloaded->string());
  // By now the download has passed its checks and the trial run; a dry run leaves out just the
  // replacement and deletes the file.
  if (dry) {
    ::unlink(downloaded->c_str());
    print_line("DRY: nicht ersetzt");
    return 0;
  }
  auto replaced = replace_running_program(*downloaded);
  if (!replaced) return print_failure(replaced.error_text());
  print_line("UPDATE OK -> " + replaced->string());
  return 0;
}

int apply_update_command(const std::string& incoming, const std::string& target) {
  std::this_thread::sleep_for(apply_first_pause);
  std::optional<SwapFailure> failed;
  for (int attempt = 0; attempt < apply_tries; ++attempt) {
    // Equal paths never reach `replace_program_file`; they count as a failed try with their own
    // message.
    failed = incoming == target ? SwapFailure{"Ersetzen fehlgeschlagen: neue Datei und Ziel sind gleich"}
                                : replace_program_file(incoming, target);
    if (!failed) break;
    std::this_thread::sleep_for(apply_retry_pause);
  }
  // Empty after a successful try, else the reason of the last one.
  if (failed) {
    std::fprintf(stderr, "Update fehlgeschlagen: %s\n", failed->text.c_str());
    std::fflush(stderr);
    std::this_thread::sleep_for(apply_failure_pause);
    return 1;
  }
  (void)platform::run_systemctl({"stop", platform::service_unit_name});
  // The results of stop and start are both ignored: the file is already replaced, so a service
  // that does not react leaves the exit code at 0.
  std::this_thread::sleep_for(service_restart_pause);
  (void)platform::run_systemctl({"start", platform::service_unit_name});
  open_for_requesting_user(target);
  print_line("Update eingespielt: " + target);
  return 0;
}

}  // namespace wl::update
