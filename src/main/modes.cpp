/*
 * Carries a command-line mode to the code that does its work, in three stages. run_early_mode()
 * answers the modes that need no host block with an exit code, run_host_block() puts the host
 * session and its helpers in the background, and run_late_mode() enters the foreground part. All
 * stages work on one StartupState, so the background tasks and the foreground see the same shared
 * host state.
 */
#include "main/modes.h"

#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "base/build_settings.h"
#include "datafiles/folders.h"
#include "hostside/relay_loop.h"
#include "hostside/session_handling.h"
#include "install/commands.h"
#include "main/console_host.h"
#include "main/console_viewer.h"
#include "main/meet_roles.h"
#include "main/selftest_modes.h"
#include "main/service_poll.h"
#include "main/sync_selftest.h"
#include "main/ui_selftest.h"
#include "main/window_start.h"
#include "selftest/input_selftest.h"
#include "service/agent.h"
#include "service/supervisor.h"
#include "shared/runtime.h"
#include "update/commands.h"
#include "update/service_runner.h"

namespace wl {

// std::_Exit runs no atexit handlers and no static destructors, so threads still running do not
// lose globals under their feet. It need not write out buffered output either, hence the flush of
// every stream first.
void end_process(int exit_code) {
  std::fflush(nullptr);
  std::_Exit(exit_code);
}

int report_not_available(Mode mode) {
  std::printf("%s: in dieser Version noch nicht verfuegbar\n", std::string(mode_option(mode)).c_str());
  std::fflush(stdout);
  return 1;
}

// A restart request counts only after the dispatcher ran successfully. A dispatcher that could not
// start is logged and gives 1, even if the runner has asked for a restart.
static int run_service_command() {
  update::spawn_service_update_runner();
  auto ran = run_service_dispatcher();
  // The update runner swapped the program: this code has the service manager start the new one.
  if (ran && service_restart_requested()) return service_restart_exit_code;
  if (ran) return 0;
  append_service_log("Dienst konnte nicht starten: " + ran.error_text());
  return 1;
}

static int print_version() {
  std::printf("%s %s\n", "Wendloop", build::version);
  std::fflush(stdout);
  return 0;
}

int run_early_mode(Mode mode, const Arguments& args, StartupState& startup) {
  if (mode == Mode::Version) return print_version();
  if (mode == Mode::ApplyUpdate) {
    return update::apply_update_command(args.text_value("--apply-update", 1), args.text_value("--apply-update", 2));
  }
  if (mode == Mode::Update) return update::update_command(args.has("--dry"));
  if (mode == Mode::Install) return install::install_command(args.has("--with-service"));
  if (mode == Mode::Uninstall) return install::uninstall_command(args.has("--all"));
  if (mode == Mode::Autostart) return install::autostart_console_command(args.value("--autostart"));
  if (mode == Mode::Service) return run_service_command();
  if (mode == Mode::InstallService) return install::service_setup_command(true);
  if (mode == Mode::UninstallService) return install::service_setup_command(false);
  if (mode == Mode::Status) return install::status_command();
  if (mode == Mode::SyncTest) return run_sync_selftest(args, startup.shared->relay_url);
  if (mode == Mode::UiTest) return run_ui_selftest(startup.shared);
  // Both calls return an empty optional for a mode they do not handle, which passes it on to the
  // next line. The test is on the optional, not on the code, so a handled mode that ends with 0
  // stops here too.
  if (auto code = run_selftest_mode(mode, args)) return *code;
  if (auto code = run_meeting_mode(mode, args)) return *code;
  return report_not_available(mode);
}

void run_host_block(const HostBlockPlan& plan, StartupState& startup) {
  if (plan.start_host()) {
    // co_spawn only queues the session, so this function goes on at once. The strand keeps the
    // handlers of the session from running at the same time, even if several threads serve the
    // runtime.
    boost::asio::co_spawn(boost::asio::make_strand(process_runtime()),
                          host_session_task(startup.identity, startup.shared, plan.agent,
                                            make_host_session_handling(startup.shared)),
                          end_process_on_task_failure);
  }
  if (plan.agent) {
    spawn_agent_state_thread(startup.shared);
    append_service_log("Agent laeuft: " + session_info_text());
    spawn_desktop_watcher();
  }
  if (plan.service_runs) startup.shared->set_host_status("Der Dienst betreibt den Host - auch am Anmeldebildschirm");
  if (plan.start_service_poll()) start_service_state_poll(startup.shared);
}

int run_late_mode(Mode mode, const Arguments& args, StartupState& startup) {
  // The cases without a return rely on their functions ending the process. If one of them came
  // back, control would run on into the next case.
  switch (mode) {
    case Mode::Headless: run_headless_host(startup.shared);
    case Mode::Connect: run_connect_viewer(args, startup.shared);
    case Mode::Ask: run_ask_viewer(args, startup.shared);
    case Mode::InputTest:
      input_selftest(startup.shared, args.text_value("--inputtest", 1), args.text_value("--inputtest", 2));
    case Mode::Window: return run_window_path(args, startup, default_window_start_steps());
    default: return report_not_available(mode);
  }
}

}  // namespace wl
