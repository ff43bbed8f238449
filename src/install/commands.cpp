#include "install/commands.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "install/autostart.h"
#include "install/installer.h"

namespace wl::install {

// The message stays readable before a console that was opened for the command closes.
constexpr auto failure_pause = std::chrono::seconds(5);

int install_command(bool with_service) {
  auto installed = install_program(with_service);
  if (installed) return 0;
  std::fprintf(stderr, "Installation fehlgeschlagen: %s\n", installed.error_text().c_str());
  std::fflush(stderr);
  std::this_thread::sleep_for(failure_pause);
  return 1;
}

int uninstall_command(bool all) {
  auto failures = uninstall(all);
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

}  // namespace wl::install
