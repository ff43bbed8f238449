/*
 * Installs the program for the whole machine and removes it again. Installing swaps the program
 * file in with the service stopped, then writes the launchers, the uninstall entry and the URL
 * schemes, and at the end opens the installed copy. Uninstalling runs through its steps in turn,
 * collecting failures instead of stopping at the first. Steps that touch a user's own files run
 * through run_as_requesting_user, because the process itself may be elevated. Service access goes
 * through a ServiceControl, whose functions tests can replace.
 */
#include "install/installer.h"
#include "install/service_setup.h"
#include "platform/system/service_manager.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/build_settings.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "install/autostart.h"
#include "install/install_paths.h"
#include "link/desktop_entry.h"
#include "link/url_schemes.h"
#include "platform/system/acting_user.h"
#include "platform/system/desktop.h"
#include "platform/system/registry.h"
#include "platform/system/system.h"

extern char** environ;

namespace wl::install {
namespace fs = std::filesystem;
using platform::Hive;
namespace {

constexpr auto service_stop_settle = std::chrono::milliseconds(1200);
constexpr int numbered_set_aside_names = 11;

// Files the program keeps in its data folder (a TN_CONFIG folder may hold other people's files).
constexpr std::array own_data_files{
    "identity.txt", "name.txt", "password.txt", "passwords.json", "partners.json", "partners.json.tmp",
    "partners.bak.json", "appearance.json", "account.json", "state.json", "desktop.txt", "service.log",
    "inbox.txt", "noclip", "noupdate", "capture.log", "debug.log", "captest.txt", "deltatest.txt",
    "gputest.txt", "videotest.txt", "registry.json", "registry.json.lock", "update-now.flag",
    "updating.flag", "gui-laeuft.flag", "gui-neustart.flag"};

// Guards control_override, which service_control reads and set_service_control_for_tests writes.
std::mutex control_mutex;
ServiceControl control_override;

// The functions return nothing for stop, start and remove, so a failing systemctl call does not
// reach the caller. remove first checks that a service is installed.
ServiceControl real_service_control() {
  return ServiceControl{[] { return service_is_running(); },
                        [] { (void)platform::run_systemctl({"stop", platform::service_unit_name}); },
                        [] { (void)platform::run_systemctl({"start", platform::service_unit_name}); },
                        [] {
                          if (service_is_installed()) (void)uninstall_service();
                        }};
}

std::string shortcut_text(const fs::path& target, const std::string& description) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + std::string(app_name) + "\n"
         "Comment=" + description + "\n"
         "Exec=" + link::exec_argument(target.string()) + "\n"
         "Terminal=false\n"
         "Categories=Network;RemoteAccess;\n";
}

// Looks at the path itself, not at what a link leads to. A dangling symbolic link in the program's
// place therefore counts as existing and is moved aside instead of being written through.
bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Moves the installed file aside as <name>.old, else <name>.old1 ... .old11.
Status set_installed_file_aside(const fs::path& target) {
  for (int number = 0; number <= numbered_set_aside_names; ++number) {
    auto aside = set_aside_path(target, number);
    std::error_code ec;
    // The result of this removal does not matter: rename sets ec afresh. If the name is still
    // blocked, the rename fails and the loop tries the next number.
    fs::remove(aside, ec);
    fs::rename(target, aside, ec);
    if (!ec) return {};
  }
  return fail(target.string() + ": liess sich nicht beiseite legen - laeuft dort noch etwas?");
}

Status copy_program(const fs::path& running, const fs::path& target) {
  std::error_code ec;
  fs::copy_file(running, target, fs::copy_options::overwrite_existing, ec);
  // The mode is set explicitly, so it does not depend on how the setup file was stored. errno is
  // read straight after chmod, before another call can change it.
  if (!ec && ::chmod(target.c_str(), 0755) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) return fail("Kopieren nach " + target.string() + " fehlgeschlagen: " + ec.message());
  return {};
}

// Stops a running service for the swap and starts it again afterwards, also when the swap failed.
Status replace_installed_file(const fs::path& running, const fs::path& target) {
  auto control = service_control();
  bool was_running = control.is_running();
  if (was_running) {
    control.stop();
    std::this_thread::sleep_for(service_stop_settle);
  }
  // Linux refuses to write to a program file that is being executed but lets it be renamed. Moving
  // the old file away first therefore allows the copy even while an instance still runs from it.
  Status swapped = exists_no_follow(target) ? set_installed_file_aside(target) : Status();
  if (swapped) swapped = copy_program(running, target);
  // Depends on the state before the swap: a service that was not running is not started here.
  if (was_running) control.start();
  return swapped;
}

// Clears what earlier swaps left behind. The name is lowercased before the comparison, so
// Wendloop.old3 matches the prefix as well. Failures are ignored, and a folder that cannot be
// opened yields no entries.
void remove_set_aside_copies(const fs::path& folder) {
  std::string prefix = std::string(program_file_name) + ".old";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::error_code ignored;
    if (name.starts_with(prefix)) fs::remove(entry.path(), ignored);
  }
}

std::uint32_t size_in_kib(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // The shift rounds down to whole KiB: 3,500,000 bytes give 3417. The value is capped because the
  // registry number has 32 bits, and an unreadable file counts as 0.
  return ec ? 0 : static_cast<std::uint32_t>(std::min<std::uintmax_t>(size >> 10, 0xffffffffu));
}

Status write_uninstall_entry(const fs::path& target, std::uint32_t size_kib) {
  // The quotes keep a path with spaces together as one argument.
  const std::string quoted = "\"" + target.string() + "\" --uninstall";
  const std::array<std::pair<const char*, std::string>, 7> texts{{
      {"DisplayName", std::string(app_name) + " Fernwartung"},
      {"DisplayVersion", build::version},
      {"Publisher", "Qulmo"},
      {"DisplayIcon", target.string()},
      {"InstallLocation", program_folder().string()},
      {"UninstallString", quoted},
      {"QuietUninstallString", quoted + " --quiet"},
  }};
  for (const auto& [name, value] : texts) {
    // The first failed write ends the function; values written before it stay in the registry.
    if (auto written = platform::registry_write_string(Hive::LocalMachine, uninstall_key, name, value); !written) {
      return written;
    }
  }
  const std::array<std::pair<const char*, std::uint32_t>, 3> numbers{{
      {"NoModify", 1}, {"NoRepair", 1}, {"EstimatedSize", size_kib}}};
  for (const auto& [name, value] : numbers) {
    if (auto written = platform::registry_write_dword(Hive::LocalMachine, uninstall_key, name, value); !written) {
      return written;
    }
  }
  return platform::registry_write_string(Hive::LocalMachine, uninstall_key, "URLInfoAbout", build::homepage);
}

// The desktop launcher belongs to the public desktop when there is one, else to the requesting user.
Status on_desktop(const std::function<Status()>& step) {
  if (env_text("PUBLIC")) return step();
  return platform::run_as_requesting_user(step);
}

// Returns the child's pid, or -1 when it could not be started. posix_spawn does not search PATH,
// so argv[0] has to be a path. The pointers in args lead into the strings of argv, which must live
// until the call returns. A detached child gets a session of its own, so it does not hang on the
// installer's terminal.
pid_t spawn(const std::vector<std::string>& argv, bool detached) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// A start failure and the child's exit status are both dropped; callers learn no more than that
// the child is no longer running.
void run_and_wait(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv, false);
  if (pid < 0) return;
  int status = 0;
  // waitpid can be interrupted by a signal before the child ends; EINTR then means wait again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Opens the installed program for the user who installed it, when there is a display to open on.
void start_installed_program(const fs::path& target) {
  if (!env_text("DISPLAY") && !env_text("WAYLAND_DISPLAY")) return;
  (void)platform::run_as_requesting_user([&]() -> Status {
    if (spawn({target.string()}, true) < 0) return fail("Start fehlgeschlagen");
    return {};
  });
}

// Answers whether a folder is too general to be deleted: the root, the home folder, /home or
// /root. The path is resolved first, so /home/x/.. is recognised as /home. A path that cannot be
// resolved also counts as guarded, which errs on the side of keeping it.
bool is_guarded_folder(const fs::path& folder) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(folder, ec);
  if (ec || canonical == canonical.root_path()) return true;
  if (auto home = env_text("HOME")) {
    std::error_code ec2;
    if (fs::weakly_canonical(*home, ec2) == canonical) return true;
  }
  return canonical == "/home" || canonical == "/root";
}

// Records a failed step under its label and lets the caller go on; a successful one leaves no
// trace.
void note(std::vector<std::string>& failures, const char* what, const Status& step) {
  if (!step) failures.push_back(std::string(what) + ": " + step.error_text());
}

// fs::remove reports a missing file through its return value, not through ec, so a file that is
// already gone is a success.
Status remove_file_quietly_missing(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail(file.string() + ": " + ec.message());
  return {};
}

Status remove_program_files() {
  auto target = installed_exe_path();
  Status outcome = remove_file_quietly_missing(target);
  // Both removals are tried, and the first error is the one kept: old replaces outcome only while
  // outcome is still good.
  if (auto old = remove_file_quietly_missing(set_aside_path(target, 0)); !old && outcome) outcome = old;
  std::error_code ec;
  // The folder goes only when it is empty, so files that someone else put there survive.
  if (fs::is_directory(program_folder(), ec) && fs::is_empty(program_folder(), ec)) fs::remove(program_folder(), ec);
  return outcome;
}

}  // namespace

// Merges field by field: a test that sets just is_running still gets the real stop, start and
// remove. The result is a copy, so its functions run after the lock is released and a slow service
// call does not hold the mutex.
ServiceControl service_control() {
  std::lock_guard guard(control_mutex);
  auto real = real_service_control();
  return ServiceControl{control_override.is_running ? control_override.is_running : real.is_running,
                        control_override.stop ? control_override.stop : real.stop,
                        control_override.start ? control_override.start : real.start,
                        control_override.remove ? control_override.remove : real.remove};
}

void set_service_control_for_tests(ServiceControl control) {
  std::lock_guard guard(control_mutex);
  control_override = std::move(control);
}

// The mode can be set only once the file exists. If chmod fails, the error is returned and the
// written launcher stays in place.
Status create_shortcut(const fs::path& link, const fs::path& target, const std::string& description) {
  if (auto written = link::write_entry_file(link, shortcut_text(target, description)); !written) return written;
  if (::chmod(link.c_str(), 0755) != 0) return fail(link.string() + ": " + os_error_text(errno));
  return {};
}

// Can be run again over an existing installation: the file is swapped and the entries are written
// anew. A failure in the folder, the swap, the menu entry or the uninstall entry ends it and
// leaves the earlier steps done. The desktop launcher and the URL schemes are extras whose failure
// is ignored.
Status install_program(bool with_service) {
  auto running = platform::running_program_path();
  if (!running) return fail("Programmpfad unbekannt");
  const auto folder = program_folder();
  const auto target = installed_exe_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(folder.string() + ": " + ec.message());
  // Decides two things. When the installed copy itself runs the command, the swap would move its
  // own source aside before copying it, and the unlink at the end would delete the installation.
  const bool installer_is_installed_copy = same_path(*running, target);
  if (!installer_is_installed_copy) {
    if (auto replaced = replace_installed_file(*running, target); !replaced) return replaced;
  }
  remove_set_aside_copies(folder);
  // Measured after the swap, so the uninstall entry shows the size of the new file.
  const auto size_kib = size_in_kib(target);
  if (auto menu = create_shortcut(start_menu_shortcut_path(), target, std::string(app_name) + program_description_suffix);
      !menu) {
    return menu;
  }
  (void)on_desktop([&] { return create_shortcut(desktop_shortcut_path(), target, app_name); });
  if (auto entry = write_uninstall_entry(target, size_kib); !entry) return entry;
  (void)link::register_url_schemes(target, true);
  // The installed copy is started for this, not the setup file. The installer waits for it to
  // finish, but its exit code does not change the result here.
  if (with_service) run_and_wait({target.string(), "--install-service"});
  std::printf("installiert nach %s\n", folder.string().c_str());
  std::fflush(stdout);
  start_installed_program(target);
  // Linux removes a running file safely: the setup file goes now, no helper needed.
  if (!installer_is_installed_copy) ::unlink(running->c_str());
  return {};
}

// Deletes a folder whole only when its name is one of the program's own and no setting chose it;
// otherwise it removes the listed files. With TN_CONFIG=/srv/shared holding name.txt and notes.md,
// name.txt goes while notes.md and the folder stay. A missing folder is a success.
Status remove_data_folder(const fs::path& folder, bool chosen_by_setting) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return {};
  // symlink_status does not follow links, so a symbolic link to a folder is refused here and its
  // target is left alone.
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return fail(folder.string() + ": kein Ordner");
  auto name = folder.filename().string();
  bool own_folder = !chosen_by_setting && (name == app_name || name == product_word);
  if (own_folder && !is_guarded_folder(folder)) {
    fs::remove_all(folder, ec);
    if (ec) return fail(folder.string() + ": " + ec.message());
    return {};
  }
  Status outcome;
  for (const char* file : own_data_files) {
    // The loop goes on after a failure and keeps the first error for the caller.
    if (auto removed = remove_file_quietly_missing(folder / file); !removed && outcome) outcome = removed;
  }
  if (!is_guarded_folder(folder) && fs::is_empty(folder, ec)) fs::remove(folder, ec);
  return outcome;
}

std::vector<std::string> uninstall(bool all) {
  std::vector<std::string> failures;
  auto control = service_control();
  // The service comes first, so that it is asked to stop before its registration and the program
  // file disappear.
  control.stop();
  control.remove();
  // Run as the requesting user because the autostart path depends on the user; an elevated process
  // would otherwise look in its own configuration folder.
  note(failures, "Autostart", platform::run_as_requesting_user([] { return set_autostart(false); }));
  note(failures, "Startmenue-Eintrag", link::remove_entry_file(start_menu_shortcut_path()));
  note(failures, "Desktop-Verknuepfung", on_desktop([] { return link::remove_entry_file(desktop_shortcut_path()); }));
  note(failures, "Deinstallations-Eintrag", platform::registry_delete_tree(Hive::LocalMachine, uninstall_key));
  note(failures, "URL-Schemata", link::remove_url_schemes(link::SchemeRoot::Machine));
  note(failures, "URL-Schemata des Benutzers",
       platform::run_as_requesting_user([] { return link::remove_url_schemes(link::SchemeRoot::User); }));
  if (all) {
    note(failures, "Datenordner", platform::run_as_requesting_user([] {
           auto folder = config_folder();
           auto machine = machine_folder();
           if (machine && folder == *machine) return Status();  // removed with the machine folder below
           // A TN_CONFIG made up of blanks does not count as a choice, so the folder is then
           // judged by its name alone.
           bool chosen = env_text("TN_CONFIG").has_value() && !is_blank(*env_text("TN_CONFIG"));
           return remove_data_folder(folder, chosen);
         }));
    // Runs with the process's own rights, not the requesting user's. Passing false lets the folder
    // be deleted whole if its name is one of the program's own.
    if (auto machine = machine_folder()) note(failures, "Maschinenordner", remove_data_folder(*machine, false));
    note(failures, "Maschinenidentitaet", platform::registry_delete_tree(Hive::LocalMachine, machine_identity_key));
  }
  // The program file goes last, after the entries that point to it.
  note(failures, "Programmdatei", remove_program_files());
  return failures;
}

}  // namespace wl::install
