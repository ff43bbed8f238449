/*
 * Turns the results of the install, autostart and service functions into console text and an exit
 * code. The work itself happens in those functions; here each command calls one, prints what came
 * back and flushes. The status command is split in two: status_lines builds the text for a given
 * time, and status_command supplies the clock and prints it.
 */
#include "install/commands.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "install/autostart.h"
#include "install/installer.h"
#include "install/service_setup.h"
#include "base/build_settings.h"
#include "datafiles/agent_state.h"
#include "datafiles/folders.h"
#include "platform/system/service_manager.h"

namespace wl::install {

// The message stays readable before a console that was opened for the command closes.
constexpr auto failure_pause = std::chrono::seconds(5);

int install_command(bool with_service) {
  auto installed = install_program(with_service);
  if (installed) return 0;
  std::fprintf(stderr, "Installation fehlgeschlagen: %s\n", installed.error_text().c_str());
  // Flushed before the pause, so that the message is visible while the console waits.
  std::fflush(stderr);
  std::this_thread::sleep_for(failure_pause);
  return 1;
}

int uninstall_command(bool all) {
  auto failures = uninstall(all);
  // The uninstall steps do not stop at a failure, so several lines may appear; one is enough for
  // exit code 1.
  for (const auto& failure : failures) std::printf("FAIL: %s\n", failure.c_str());
  if (failures.empty()) std::printf("deinstalliert\n");
  std::fflush(stdout);
  return failures.empty() ? 0 : 1;
}

int autostart_console_command(const std::optional<std::string>& argument) {
  auto outcome = autostart_command_run(argument);
  std::fputs(outcome.lines.c_str(), stdout);
  std::fflush(stdout);
  return outcome.failed ? 1 : 0;
}

int service_setup_command(bool install) {
  if (!platform::is_elevated()) {
    std::printf("Administrator-Rechte anfordern...\n");
    std::fflush(stdout);
    auto asked = platform::run_elevated({install ? "--install-service" : "--uninstall-service"});
    if (asked) std::printf("Windows fragt jetzt nach der Bestaetigung.\n");
    else std::printf("FAIL: %s\n", asked.error_text().c_str());
    std::fflush(stdout);
    // This exit code tells whether the elevation request could be made. install_service and
    // uninstall_service are not called in this process, so their result is not part of it.
    return asked ? 0 : 1;
  }
  auto done = install ? install_service() : uninstall_service();
  if (done) std::printf("%s\n", install ? "Dienst installiert und gestartet." : "Dienst gestoppt und entfernt.");
  else std::printf("FAIL: %s\n", done.error_text().c_str());
  std::fflush(stdout);
  return done ? 0 : 1;
}

std::string status_lines(std::uint64_t now_s) {
  auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  std::string lines = "Version:    " + std::string(build::version) + "\n";
  lines += "Config:     " + config_folder().string() + "\n";
  lines += "Autostart:  " + read_autostart().value_or("aus") + "\n";
  lines += "Dienst:     installiert=" + flag(service_is_installed()) + " laeuft=" + flag(service_is_running()) + "\n";
  auto agent = load_agent_state();
  if (!agent) return lines + "Agent:      nichts veroeffentlicht\n";
  // An agent time ahead of the clock gives age 0. With now 100 and a stamp of 130, the unsigned
  // subtraction would otherwise wrap to a huge number.
  std::uint64_t age = now_s > agent->at ? now_s - agent->at : 0;
  return lines + "Agent:      ID " + agent->id + " Passwort " + agent->password + " (vor " + std::to_string(age) +
         " s, Desktop " + agent->desktop + ")\n";
}

int status_command() {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which becomes 0 instead of wrapping in
  // the cast.
  std::fputs(status_lines(now < 0 ? 0 : static_cast<std::uint64_t>(now)).c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace wl::install
