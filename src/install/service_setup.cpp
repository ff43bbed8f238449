/*
 * Installs and removes the program's systemd unit as root, with some steps carried out as the user
 * who asked for it. Installation first opens a shared machine folder, fills it from the user's own
 * folder, adds a session password if there is still none, and then writes, enables and starts the
 * unit. Removal stops the unit, waits until it has settled, then disables and deletes it. Both
 * directions also hand the automatic start over between the service and the user's autostart.
 */
#include "install/service_setup.h"

#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "crypto/identity.h"
#include "datafiles/folders.h"
#include "install/autostart.h"
#include "platform/system/acting_user.h"
#include "platform/system/service_manager.h"
#include "platform/system/system.h"

namespace wl::install {
namespace fs = std::filesystem;
namespace {

// Looked up by the same name in the user's folder and in the machine folder; a name missing in the
// user's folder is skipped.
constexpr std::array copied_user_files{"identity.txt", "password.txt", "partners.json", "name.txt", "noupdate"};
constexpr int stop_polls = 30;
constexpr auto stop_poll_interval = std::chrono::milliseconds(200);

// Everyone may create and change files in the machine folder, and files created there inherit
// read and write for everyone: the console user's agent must read what root or another user wrote.
Status share_machine_folder(const fs::path& folder) {
  // An explicit chmod is needed because the mode of a folder made by create_directories is cut
  // down by the umask.
  if (::chmod(folder.c_str(), 0777) != 0) return fail(folder.string() + ": " + os_error_text(errno));
  acl_t acl = acl_from_text("u::rwx,g::rwx,o::rwx");
  if (acl == nullptr) return fail("Zugriffsrechte: " + os_error_text(errno));
  int rc = acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, acl);
  // Kept before acl_free, which may itself change errno and so spoil the message below.
  int error = errno;
  acl_free(acl);
  if (rc != 0) return fail(folder.string() + ": Zugriffsrechte nicht gesetzt: " + os_error_text(error));
  return {};
}

// Runs as the requesting user: what that user may read goes over, nothing already there is replaced.
Status copy_user_files(const fs::path& machine) {
  // Success comes back in every case: a file that is missing, unreadable or over 1 MiB (1 << 20
  // bytes) is passed over and the next one is tried.
  auto user_folder = user_config_folder();
  std::error_code ec;
  // When both paths are the same folder there is nothing to copy. If the comparison itself fails,
  // for instance because the user has no folder yet, it yields false and the loop runs.
  if (fs::equivalent(user_folder, machine, ec)) return {};
  for (const char* name : copied_user_files) {
    auto source = user_folder / name;
    auto target = machine / name;
    // symlink_status looks at the link itself, so even a dangling link counts as present and is
    // left alone.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    auto content = read_file_capped(source, 1 << 20);
    if (!content) continue;
    (void)write_file_atomic(target, *content, FileMode::OwnerOnly);
  }
  return {};
}

// Has to run after copy_user_files: a password the user already had is then in place and is kept,
// whereas a generated one written first would block that copy.
Status ensure_session_password(const fs::path& machine) {
  std::error_code ec;
  auto file = machine / "password.txt";
  if (fs::exists(fs::symlink_status(file, ec))) return {};
  if (auto written = write_file_atomic(file, generate_session_password(), FileMode::OwnerOnly); !written) {
    return written;
  }
  // The console user's agent reads it: it belongs to the user who asked for the service.
  if (auto user = platform::requesting_user()) (void)::lchown(file.c_str(), *user, static_cast<gid_t>(-1));
  return {};
}

// Tells two failures apart: no exit code means systemctl could not be run at all, any other code
// than 0 is reported with the full command, such as "systemctl daemon-reload: Exit-Code 1".
Status systemctl_step(const std::vector<std::string>& arguments) {
  auto code = platform::run_systemctl(arguments);
  if (code == 0) return {};
  std::string what = "systemctl";
  for (const auto& word : arguments) what += " " + word;
  if (!code) return fail(what + ": nicht ausfuehrbar");
  return fail(what + ": Exit-Code " + std::to_string(*code));
}

}  // namespace

// The steps build on each other, and the first checked failure returns at once without undoing
// what was already done. Running it again keeps the files already in the machine folder but writes
// the unit anew.
Status install_service() {
  if (!platform::is_elevated()) return fail("Administrator-Rechte noetig");
  auto machine = machine_folder();
  if (!machine) return fail("ProgramData unbekannt");
  std::error_code ec;
  fs::create_directories(*machine, ec);
  if (ec) return fail(machine->string() + ": " + ec.message());
  if (auto shared = share_machine_folder(*machine); !shared) return shared;
  (void)platform::run_as_requesting_user([&] { return copy_user_files(*machine); });
  if (auto password = ensure_session_password(*machine); !password) return password;
  auto program = platform::running_program_path();
  if (!program) return fail("Programmpfad unbekannt");
  auto unit = platform::service_unit_path();
  // The error code is not looked at here, because a folder that could not be made shows up as a
  // failed write just below.
  fs::create_directories(unit.parent_path(), ec);
  if (auto written = write_file_atomic(unit, platform::service_unit_text(program->string())); !written) {
    return fail(unit.string() + ": " + written.error_text());
  }
  // systemd has to reread its units before it can enable the one just written.
  if (auto reloaded = systemctl_step({"daemon-reload"}); !reloaded) return reloaded;
  // The last step that can fail the installation; the results of the start and of the autostart
  // change below are discarded.
  if (auto enabled = systemctl_step({"enable", platform::service_unit_name}); !enabled) return enabled;
  (void)platform::run_systemctl({"start", platform::service_unit_name});
  (void)platform::run_as_requesting_user([] {
    // With no autostart there is nothing to switch off, and the log gets no line.
    if (!read_autostart()) return Status();
    (void)set_autostart(false);
    append_service_log("Autostart abgeschaltet - der Dienst startet Tarnovelle jetzt");
    return Status();
  });
  return {};
}

Status uninstall_service() {
  if (!platform::is_elevated()) return fail("Administrator-Rechte noetig");
  if (!service_is_installed()) return fail(platform::service_unit_path().string() + ": Dienst nicht installiert");
  (void)platform::run_systemctl({"stop", "--no-block", platform::service_unit_name});
  bool stopped = false;
  // The stop request above does not wait for its job, so the end is polled here: 30 queries with
  // 200 ms after each unsettled one give the 6 s limit.
  for (int poll = 0; poll < stop_polls && !stopped; ++poll) {
    // "deactivating" is not active yet still running: only a settled state counts as stopped, and a
    // failing query ends the waiting.
    auto state = platform::service_unit_state();
    // An unanswered query also sets stopped, which skips the SIGKILL below; only 30 unsettled
    // answers in a row lead to it.
    stopped = !state || *state == "inactive" || *state == "failed";
    if (!stopped) std::this_thread::sleep_for(stop_poll_interval);
  }
  if (!stopped) (void)platform::run_systemctl({"kill", "--signal=SIGKILL", platform::service_unit_name});
  (void)platform::run_systemctl({"disable", platform::service_unit_name});
  std::error_code ec;
  // Comes after disabling, so that systemctl still finds the unit file. A failure to delete
  // returns before the reload and before the user's autostart is switched on.
  fs::remove(platform::service_unit_path(), ec);
  if (ec) return fail(platform::service_unit_path().string() + ": " + ec.message());
  (void)platform::run_systemctl({"daemon-reload"});
  (void)platform::run_as_requesting_user([] {
    if (read_autostart()) return Status();
    (void)set_autostart(true);
    append_service_log("Autostart wieder eingeschaltet");
    return Status();
  });
  return {};
}

bool service_is_installed() { return platform::service_unit_installed(); }

bool service_is_running() { return platform::service_unit_active(); }

}  // namespace wl::install
