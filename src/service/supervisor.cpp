/*
 * Keeps one agent process running in seat0's active graphical session and replaces it when the
 * session or the desktop changes or the agent ends. The supervision loop compares what is wanted
 * now with the record of the last launch; on a difference it ends the old agent, plans the new
 * launch as root, forks, and drops to the user's account in the child. A second thread turns stop
 * signals and logind's session changes into atomic flags, which the loop polls. The agent takes
 * part through desktop.txt: it writes the desktop it wants and exits, and the next cycle launches
 * it there.
 */
#include "service/supervisor.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "platform/system/system.h"
#include "service/agent.h"

extern char** environ;

namespace wl {
namespace fs = std::filesystem;
namespace {

constexpr auto launch_spacing = std::chrono::seconds(3);
constexpr int wait_ticks = 20;
constexpr auto wait_tick = std::chrono::milliseconds(100);
constexpr std::size_t cookie_cap = 64 * 1024;
constexpr std::size_t desktop_txt_cap = 256;

// Set by the control thread or request_service_restart and polled by the loop. A stop is final,
// while a wake is consumed by the wait it cuts short.
std::atomic<bool> stop_requested{false};
std::atomic<bool> wake_requested{false};
std::atomic<bool> restart_requested{false};

struct ConsoleSession {
  std::string id;
  uid_t uid = 0;
  std::string display;
  std::string session_class;
};

// Wraps the sd-login getters that hand out an allocated string: copies it, frees it, and gives
// none on an error or a null.
std::optional<std::string> session_text(int (*query)(const char*, char**), const std::string& session) {
  char* value = nullptr;
  if (query(session.c_str(), &value) < 0 || value == nullptr) return std::nullopt;
  std::string text = value;
  std::free(value);
  return text;
}

// seat0's active session, when it has an X display.
std::optional<ConsoleSession> console_session() {
  char* session = nullptr;
  uid_t uid = 0;
  if (sd_seat_get_active("seat0", &session, &uid) < 0 || session == nullptr) return std::nullopt;
  ConsoleSession found{session, uid, "", ""};
  std::free(session);
  auto display = session_text(sd_session_get_display, found.id);
  if (!display || display->empty()) return std::nullopt;
  found.display = *display;
  found.session_class = session_text(sd_session_get_class, found.id).value_or("");
  return found;
}

// desktop.txt as the loop reads it: a file longer than the cap names no desktop at all, rather
// than its first bytes.
std::optional<std::string> read_desktop_txt() {
  // Asks for one byte more than the cap so that a longer file shows: 256 bytes pass, 257 are too
  // many.
  auto text = read_file_capped(desktop_txt_path(), desktop_txt_cap + 1);
  if (text && text->size() > desktop_txt_cap) return std::nullopt;
  return text;
}

bool is_sign_in_desktop(const std::string& desktop) {
  std::string lower;
  for (char c : desktop) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "winlogon";
}

// The -auth file of the display's X server: the first Xorg, X or Xvfb in /proc serving that display.
Result<std::string> x_server_authority(const std::string& display) {
  std::optional<std::string> first_any;
  bool found_server = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto cmdline = read_file_capped(entry.path() / "cmdline", 8192);
    if (!cmdline || cmdline->empty()) continue;
    // The command line is NUL-separated, so the text up to the first NUL is the program;
    // "/usr/lib/xorg/Xorg" followed by ":0" gives "Xorg".
    std::string program = fs::path(cmdline->substr(0, cmdline->find('\0'))).filename().string();
    if (program != "Xorg" && program != "X" && program != "Xvfb") continue;
    auto arguments = split(*cmdline, '\0');
    bool serves_display = false;
    // Compares whole arguments, so a search for ":1" does not match a server on ":10".
    for (const auto& argument : arguments) serves_display = serves_display || argument == display;
    if (!serves_display) continue;
    found_server = true;
    // A matching server without -auth does not end the search; it only decides which of the two
    // errors is reported afterwards.
    if (auto authority = x_authority_of(*cmdline)) return *authority;
  }
  if (!found_server) return fail("kein X-Server fuer " + display + " gefunden");
  return fail("X-Server fuer " + display + " ohne -auth");
}

struct LaunchPlan {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user_name;
  std::string home;
  std::string shell;
  std::string authority_file;  // the X server's cookie file (read by root before the drop)
  std::string cookie;          // a copy for a user, who may not read the server's file
  std::string display;
  std::string desktop;
};

Result<LaunchPlan> plan_launch(const ConsoleSession& session, const std::string& desktop) {
  // Either sign is enough for root: a desktop.txt naming Winlogon while the session's class is
  // "user", as well as a greeter session for which the file still says "Default".
  bool sign_in = is_sign_in_desktop(desktop) || session.session_class != "user";
  uid_t uid = sign_in ? 0 : session.uid;
  std::vector<char> buffer(16384);
  passwd record{};
  passwd* found = nullptr;
  // An unknown uid returns 0 with a null result, so both are checked. The record's strings point
  // into buffer and are copied into the plan before it goes away.
  if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return fail("Benutzer " + std::to_string(uid) + " unbekannt");
  }
  auto authority = x_server_authority(session.display);
  if (!authority) return authority.error();
  LaunchPlan plan{uid, found->pw_gid, found->pw_name, found->pw_dir ? found->pw_dir : "", found->pw_shell ? found->pw_shell : "",
                  *authority, "", session.display, desktop};
  if (plan.home.empty()) plan.home = "/";
  if (uid != 0) {
    // Must happen here, while the process is still root; after the drop the child could not open
    // the file.
    auto cookie = read_file_capped(*authority, cookie_cap);
    if (!cookie) return fail(*authority + ": X-Berechtigung nicht lesbar");
    plan.cookie = std::move(*cookie);
  }
  return plan;
}

// The agent's environment: the user's own fields and the service's system settings, nothing else.
std::vector<std::string> agent_environment(const LaunchPlan& plan, const std::string& authority) {
  std::vector<std::string> env{"HOME=" + plan.home, "USER=" + plan.user_name, "LOGNAME=" + plan.user_name,
                               "SHELL=" + (plan.shell.empty() ? std::string("/bin/sh") : plan.shell),
                               "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                               "DISPLAY=" + plan.display, "XAUTHORITY=" + authority,
                               "TN_AGENT_DESKTOP=" + plan.desktop};
  std::string runtime = "/run/user/" + std::to_string(plan.uid);
  std::error_code ec;
  // Offered only when they exist, so that the agent is not pointed at a runtime folder or session
  // bus that is not there.
  if (fs::is_directory(runtime, ec)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (fs::exists(runtime + "/bus", ec)) env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool system_setting = text.starts_with("TN_") || text.starts_with("ProgramData=") ||
                          text.starts_with("ProgramFiles=") || text.starts_with("ProgramW6432=") ||
                          text.starts_with("LANG=");
    // The plan has already set TN_AGENT_DESKTOP; passing on the service's own value would put the
    // name in the list twice.
    if (system_setting && !text.starts_with("TN_AGENT_DESKTOP=")) env.emplace_back(text);
  }
  return env;
}

// In the child, after the drop: the cookie copy only this user can read.
std::optional<std::string> write_private_cookie(const LaunchPlan& plan) {
  std::string folder = "/run/user/" + std::to_string(plan.uid);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) folder = "/tmp";
  std::string name = folder + "/wendloop-xauth-XXXXXX";
  // mkstemp fills in the X's in place and creates the file for its owner alone. The owner is the
  // calling user, so this must run after the drop.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return std::nullopt;
  // A short write counts as a failure, since a truncated cookie would not open the display.
  bool ok = ::write(fd, plan.cookie.data(), plan.cookie.size()) == static_cast<ssize_t>(plan.cookie.size());
  ::close(fd);
  if (!ok) return std::nullopt;
  return name;
}

// Does not return: either execve replaces the process or give_up sends errno through the pipe and
// exits. The new session makes the child leader of its own process group, which is what lets
// end_agent kill it together with its children.
[[noreturn]] void run_agent_child(const LaunchPlan& plan, const std::string& program, int report_fd) {
  auto give_up = [&](int error) {
    (void)!::write(report_fd, &error, sizeof error);
    ::_exit(127);
  };
  ::setsid();
  if (plan.uid != 0) {
    // Groups first, then gid, then uid: once the uid is dropped, the process no longer has the
    // right to change the others.
    if (::initgroups(plan.user_name.c_str(), plan.gid) != 0) give_up(errno);
    if (::setgid(plan.gid) != 0 || ::setuid(plan.uid) != 0) give_up(errno);
    // Has to fail. If root can be regained, the drop was not complete and the agent is not
    // started.
    if (::setuid(0) == 0) give_up(EPERM);
  }
  std::string authority = plan.authority_file;
  if (plan.uid != 0) {
    auto copy = write_private_cookie(plan);
    // A short write can leave errno at 0, which the parent would receive as an error without a
    // cause, so EIO takes its place.
    if (!copy) give_up(errno ? errno : EIO);
    authority = *copy;
  }
  auto env_words = agent_environment(plan, authority);
  std::vector<char*> env;
  // These pointers reach into env_words, which must stay alive and unchanged until execve.
  for (auto& word : env_words) env.push_back(word.data());
  env.push_back(nullptr);
  std::string a0 = program, a1 = "--tray", a2 = "--agent";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  if (::chdir(plan.home.c_str()) != 0) (void)!::chdir("/");
  // The signal mask survives exec, so it is emptied to keep the agent from starting with signals
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program.c_str(), argv, env.data());
  give_up(errno);
}

// Forks the agent; the pipe tells whether the exec happened (EOF) or why it did not.
Result<pid_t> launch_agent(const LaunchPlan& plan) {
  auto program = platform::running_program_path();
  if (!program) return fail("Programmpfad unbekannt");
  int report[2];
  // Close-on-exec carries the success signal: a successful exec closes the child's write end and
  // the read below returns 0, while a failure delivers one int. The parent closes its own write
  // end before reading, or the end of file would never come.
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  pid_t pid = ::fork();
  if (pid < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(os_error_text(error));
  }
  if (pid == 0) {
    ::close(report[0]);
    run_agent_child(plan, program->string(), report[1]);
  }
  ::close(report[1]);
  int error = 0;
  ssize_t got = 0;
  do got = ::read(report[0], &error, sizeof error);
  while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) {
    // Reaps the failed child at once; its pid is not returned, so nobody else would wait for it.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(error));
  }
  return pid;
}

void end_agent(std::atomic<pid_t>& agent) {
  // Taking the pid out first means that a second call finds 0 and signals nothing. The wait below
  // returns only once the old agent is gone, so two never run side by side.
  pid_t pid = agent.exchange(0);
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool agent_ended(const std::atomic<pid_t>& agent) {
  pid_t pid = agent.load();
  if (pid <= 0) return true;
  int status = 0;
  // 0 means still running. The pid means it has ended and is now reaped, and -1, no such child,
  // counts as ended too. The exit status is not looked at: any ending leads to a new launch.
  return ::waitpid(pid, &status, WNOHANG) != 0;
}

// What the running agent was launched for; a difference in either field means a new launch.
struct LaunchRecord {
  std::string session;
  std::string desktop;
};

class Supervisor {
 public:
  void run() {
    // Dated back 10 s so that the first cycle is not held up by the 3 s spacing.
    last_start_ = std::chrono::steady_clock::now() - std::chrono::seconds(10);
    while (!stop_requested.load()) {
      cycle();
      wait();
    }
    end_agent(agent_);
  }

 private:
  void cycle() {
    auto session = console_session();
    if (!session) {
      if (record_) {
        end_agent(agent_);
        record_.reset();
      }
      return;
    }
    auto desktop = chosen_desktop(read_desktop_txt());
    bool ended = agent_ended(agent_);
    // Must be cleared before end_agent runs below, which would otherwise signal a pid the kernel
    // may have given to another process.
    if (ended && agent_.load() > 0) agent_.store(0);  // reaped by agent_ended
    if (record_ && record_->session == session->id && record_->desktop == desktop && !ended) return;
    auto now = std::chrono::steady_clock::now();
    // Leaves before end_agent, so an agent on the old desktop keeps running until its replacement
    // may start. If an agent launched at 0 s ends at 1 s, the cycle at about 2 s does nothing and
    // the one at about 4 s launches again.
    if (now - last_start_ < launch_spacing) return;
    // Set before the attempt, so failed launches are spaced as well.
    last_start_ = now;
    end_agent(agent_);
    auto plan = plan_launch(*session, desktop);
    Result<pid_t> launched = plan ? launch_agent(*plan) : Result<pid_t>(plan.error());
    if (!launched) {
      append_service_log("Agent-Start fehlgeschlagen: " + launched.error_text());
      // Without a record the next cycle cannot take the desktop for served and tries again.
      record_.reset();
      return;
    }
    agent_.store(*launched);
    append_service_log("Agent gestartet: pid " + std::to_string(*launched) + " in Sitzung " + session->id + " auf " +
                       desktop);
    record_ = LaunchRecord{session->id, desktop};
  }

  // Lasts at most 20 ticks of 100 ms, so a change in desktop.txt, which sends no wake, is noticed
  // within about 2 s.
  void wait() {
    for (int tick = 0; tick < wait_ticks; ++tick) {
      if (stop_requested.load() || wake_requested.exchange(false)) return;
      std::this_thread::sleep_for(wait_tick);
    }
  }

  std::atomic<pid_t> agent_{0};
  std::optional<LaunchRecord> record_;
  std::chrono::steady_clock::time_point last_start_;
};

// Start-up threads exist before the service does, so a blocked mask plus signalfd would leave
// SIGTERM to one of them; a handler that writes to a pipe works whichever thread takes it.
int stop_pipe[2] = {-1, -1};

// Only writes a byte, as write is among the few calls allowed in a signal handler; the pipe is
// non-blocking, so a full one cannot hang it.
void on_stop_signal(int) {
  char byte = 1;
  (void)!::write(stop_pipe[1], &byte, 1);
}

// The dispatcher's thread: SIGTERM (stop, shutdown) through the stop pipe, session changes through
// sd-login's monitor.
void watch_controls(int signal_fd) {
  sd_login_monitor* monitor = nullptr;
  // Without a monitor the service still works: session changes are then found by the loop's
  // regular cycle.
  if (sd_login_monitor_new(nullptr, &monitor) < 0) monitor = nullptr;
  while (!stop_requested.load()) {
    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {monitor ? sd_login_monitor_get_fd(monitor) : -1, POLLIN, 0}};
    // The 1 s timeout lets this thread see a stop requested through request_service_restart, which
    // writes nothing to the pipe.
    if (::poll(fds, monitor ? 2 : 1, 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char byte = 0;
      if (::read(signal_fd, &byte, 1) == 1) {
        stop_requested.store(true);
        sd_notify(0, "STOPPING=1");
      }
    }
    if (monitor && (fds[1].revents & POLLIN)) {
      // Without the flush the descriptor would stay readable and poll would return at once, over
      // and over.
      sd_login_monitor_flush(monitor);
      wake_requested.store(true);
    }
  }
  if (monitor) sd_login_monitor_unref(monitor);
}

}  // namespace

std::string chosen_desktop(const std::optional<std::string>& desktop_txt) {
  if (!desktop_txt) return "Default";
  // Trimming lets a final newline pass: "Winlogon" with a line break gives "Winlogon", while "a/b"
  // gives "Default".
  std::string name = trimmed(*desktop_txt);
  if (name.empty()) return "Default";
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return "Default";
  }
  return name;
}

std::optional<std::string> x_authority_of(std::string_view cmdline) {
  auto arguments = split(cmdline, '\0');
  // Stops one short of the end, so a final -auth without a value gives none instead of reading
  // past the list.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] == "-auth" && !arguments[i + 1].empty()) return arguments[i + 1];
  }
  return std::nullopt;
}

void request_service_restart() {
  // Set before the stop flag, so that whoever sees the supervision end already finds the restart
  // request.
  restart_requested.store(true);
  stop_requested.store(true);
  wake_requested.store(true);
}

bool service_restart_requested() { return restart_requested.load(); }

Status run_service_dispatcher() {
  if (!env_text("NOTIFY_SOCKET")) return fail("nicht vom Dienst-Manager gestartet (NOTIFY_SOCKET fehlt)");
  // The pipe must exist before the handlers are installed, since they write to it.
  if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return fail("handler konnte nicht registriert werden: " + os_error_text(errno));
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
    return fail("handler konnte nicht registriert werden: " + os_error_text(errno));
  }
  int signal_fd = stop_pipe[0];
  std::thread dispatcher(watch_controls, signal_fd);
  append_service_log("Dienst startet");
  sd_notify(0, "READY=1");
  Supervisor().run();
  // run returns only after a stop was requested, so the control thread leaves its loop too, at the
  // latest after one poll timeout.
  dispatcher.join();
  append_service_log("Dienst beendet");
  return {};
}

}  // namespace wl
