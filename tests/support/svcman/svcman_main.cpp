// svcman: a small stand-in for systemd, called with systemctl's argv (point TN_SYSTEMCTL at it).
//
// State lives in $SVCMAN_DIR:
//   calls        every argv, one line each
//   environment  KEY=VALUE lines: the manager's default environment (systemd's DefaultEnvironment)
//   events       "<CLOCK_MONOTONIC ms> <what>": start, notify, exit, restart, stop of the service
//   state        inactive | activating | active | deactivating | failed
//   main.pid     the service's main process while it runs
//   journal      the service's standard output and error
//
// "start" forks a manager that runs the unit's ExecStart (read from
// <TN_SYSTEM_ROOT>/etc/systemd/system/<unit>) in a new session with only PATH, the default
// environment and NOTIFY_SOCKET; a notify unit becomes active on READY=1. The manager restarts the
// service after RestartSec when Restart=on-failure and it failed (or it ended with a code of
// RestartForceExitStatus; SuccessExitStatus codes count as clean), stops it with SIGTERM to the main
// process and, after TimeoutStopSec, SIGKILL. "stop" asks the manager; "kill" signals the main process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace {

// An unset or empty SVCMAN_DIR gives /run/svcman. The forked manager inherits the variable, so it
// works in the same folder as the command that started it.
fs::path state_dir() {
  const char* dir = std::getenv("SVCMAN_DIR");
  return dir && *dir ? fs::path(dir) : fs::path("/run/svcman");
}

// The monotonic clock doesn't jump when the wall clock is set, so deadlines built on it hold. 12 s
// and 345678901 ns give 12345.
long long monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The temporary stream closes at the semicolon, so the line is in the file on return. Append mode
// keeps lines from the manager and from other svcman calls one after another.
void append_line(const fs::path& file, const std::string& line) {
  std::ofstream(file, std::ios::app) << line << '\n';
}

void event(const std::string& what) { append_line(state_dir() / "events", std::to_string(monotonic_ms()) + " " + what); }

// Writes a sibling file and renames it over the target, so a reader sees either the old text or
// the new one, not a half-written file. start() relies on this when it polls "state".
void write_replacing(const fs::path& file, const std::string& text) {
  fs::path temp = file;
  temp += ".tmp";
  std::ofstream(temp, std::ios::trunc) << text;
  fs::rename(temp, file);
}

// A missing file reads as an empty string; pid_in() turns that into 0 and current_state() into
// "inactive".
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void set_state(const std::string& state) {
  write_replacing(state_dir() / "state", state);
  event("state " + state);
}

std::string current_state() {
  std::string state = read_text(state_dir() / "state");
  return state.empty() ? "inactive" : state;
}

// Signal 0 only tests for existence, and EPERM means that the process exists under another user.
// The check for pid > 0 matters because kill() takes 0 and negative numbers as process groups.
bool alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

pid_t pid_in(const fs::path& file) {
  std::string text = read_text(file);
  return text.empty() ? 0 : static_cast<pid_t>(std::atol(text.c_str()));
}

// --- the unit file ---

struct Unit {
  std::vector<std::string> exec_start;
  std::string type = "simple";
  bool restart_on_failure = false;
  int restart_sec = 0;
  // Whole seconds, like restart_sec; used when the unit has no TimeoutStopSec line.
  int timeout_stop_sec = 90;
  std::vector<int> restart_force_codes;  // RestartForceExitStatus: restart whatever Restart= says
  std::vector<int> success_codes;        // SuccessExitStatus: these codes count as a clean end
};

std::vector<int> exit_codes_of(const std::string& value) {
  std::vector<int> codes;
  std::istringstream words(value);
  for (std::string word; words >> word;) codes.push_back(std::atoi(word.c_str()));
  return codes;
}

// ExecStart's words: double quotes group, a backslash escapes the next character.
std::vector<std::string> command_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from word.empty() so that an empty quoted argument survives: a "" b
  // gives three words, the middle one empty.
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Comes before the quote test, so \" puts a literal quote into the word, inside quotes too. A
    // backslash at the very end of the line has nothing to escape and is kept.
    if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // The last word has no blank after it to push it.
  if (in_word) words.push_back(word);
  return words;
}

fs::path unit_path(const std::string& name) {
  const char* root = std::getenv("TN_SYSTEM_ROOT");
  return fs::path(root && *root ? root : "/") / "etc/systemd/system" / name;
}

// Gives nullopt for a missing file and also for one without a command in ExecStart; start()
// reports both as not found. Section headers are not looked at, and a repeated key replaces the
// earlier value.
std::optional<Unit> read_unit(const std::string& name) {
  std::ifstream in(unit_path(name));
  if (!in) return std::nullopt;
  Unit unit;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    // Splits at the first '=', so ExecStart=/bin/x --mode=a keeps "--mode=a" whole in the value.
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "ExecStart") unit.exec_start = command_words(value);
    if (key == "Type") unit.type = value;
    if (key == "Restart") unit.restart_on_failure = value == "on-failure";
    if (key == "RestartSec") unit.restart_sec = std::atoi(value.c_str());
    if (key == "TimeoutStopSec") unit.timeout_stop_sec = std::atoi(value.c_str());
    if (key == "RestartForceExitStatus") unit.restart_force_codes = exit_codes_of(value);
    if (key == "SuccessExitStatus") unit.success_codes = exit_codes_of(value);
  }
  if (unit.exec_start.empty()) return std::nullopt;
  return unit;
}

// --- the manager ---

class Manager {
 public:
  explicit Manager(Unit unit) : unit_(std::move(unit)) {}

  // One pass of the loop is one life of the service: start it, supervise it to its end, then
  // decide on a restart. It runs in the detached process made by start(), and the result becomes
  // that process's exit code.
  int run() {
    if (!open_channels()) return 1;
    for (;;) {
      if (!start_main()) {
        set_state("failed");
        return 1;
      }
      bool failed = supervise();
      // A requested stop outranks both restart reasons. A forced restart needs neither a failure
      // nor Restart=on-failure.
      if (stopping_ || !(forced_restart_ || (failed && unit_.restart_on_failure))) break;
      set_state("activating");
      event("restart in " + std::to_string(unit_.restart_sec) + " s");
      // False means that a stop came during the pause; stopping_ is then set, so the state below
      // becomes "inactive" even though the last run failed.
      if (!pause_ms(unit_.restart_sec * 1000LL)) break;
    }
    set_state(last_failed_ && !stopping_ ? "failed" : "inactive");
    fs::remove(state_dir() / "main.pid");
    return 0;
  }

 private:
  // The signals must be blocked before the first fork: an unblocked SIGTERM would end the manager
  // instead of reaching signal_fd_, and an early SIGCHLD would be lost.
  bool open_channels() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &mask, nullptr);
    signal_fd_ = ::signalfd(-1, &mask, SFD_CLOEXEC);
    // A socket file left by an earlier manager would make bind() fail, so it is removed first.
    socket_path_ = (state_dir() / "notify").string();
    ::unlink(socket_path_.c_str());
    notify_fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Must come before the strcpy; >= leaves room for the terminating zero.
    if (socket_path_.size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socket_path_.c_str());
    // Makes the kernel attach the sender's credentials to each message, from which take_notify()
    // reads the pid.
    int on = 1;
    ::setsockopt(notify_fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    return signal_fd_ >= 0 && notify_fd_ >= 0 &&
           ::bind(notify_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  // Built again for each start, so an edited "environment" file takes effect at the next restart.
  // Lines without '=' are skipped.
  std::vector<std::string> service_environment() const {
    std::vector<std::string> env{"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                 "NOTIFY_SOCKET=" + socket_path_, "INVOCATION_ID=svcman"};
    std::ifstream in(state_dir() / "environment");
    for (std::string line; std::getline(in, line);) {
      if (line.find('=') != std::string::npos) env.push_back(line);
    }
    return env;
  }

  bool start_main() {
    auto env_words = service_environment();
    auto argv_words = unit_.exec_start;
    // These arrays point into env_words and argv_words, which must stay unchanged and alive until
    // the execve.
    std::vector<char*> env, argv;
    for (auto& word : env_words) env.push_back(word.data());
    for (auto& word : argv_words) argv.push_back(word.data());
    env.push_back(nullptr);
    argv.push_back(nullptr);
    std::string journal = (state_dir() / "journal").string();
    // Written before the fork. Messages are read later, in supervise(), so a quick READY=1 can't
    // be overwritten by "activating".
    set_state("activating");
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // A blocked signal mask survives execve; without this reset the service would start with
      // SIGTERM blocked and not react to a stop.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::setsid();
      int null_fd = ::open("/dev/null", O_RDONLY);
      int out = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(null_fd, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // The codes 200 and 203 reach main_failed() like the service's own exit codes, so a command
      // that can't be executed counts as a failure unless SuccessExitStatus lists 203.
      if (::chdir("/") != 0) ::_exit(200);
      ::execve(argv[0], argv.data(), env.data());
      ::_exit(203);  // systemd's EXIT_EXEC
    }
    main_pid_ = pid;
    write_replacing(state_dir() / "main.pid", std::to_string(pid));
    event("start pid " + std::to_string(pid));
    // Other types count as active once forked, before the execve has succeeded.
    if (unit_.type != "notify") set_state("active");
    return true;
  }

  // Until the main process ends; true when it failed (for Restart=on-failure).
  bool supervise() {
    // -1 means that no SIGKILL is due, and poll() then waits without a limit.
    long long kill_at = -1;
    for (;;) {
      int timeout = kill_at < 0 ? -1 : static_cast<int>(std::max(0LL, kill_at - monotonic_ms()));
      pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {notify_fd_, POLLIN, 0}};
      int ready = ::poll(fds, 2, timeout);
      // Clearing kill_at sends SIGKILL once; the loop then goes on until SIGCHLD reports the end.
      if (ready == 0 && kill_at >= 0) {
        event("stop timeout: SIGKILL pid " + std::to_string(main_pid_));
        ::kill(main_pid_, SIGKILL);
        kill_at = -1;
      }
      if (fds[1].revents & POLLIN) take_notify();
      if (!(fds[0].revents & POLLIN)) continue;
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) != sizeof info) continue;
      // Further SIGTERMs are ignored while stopping, so they can't push the deadline back.
      if (info.ssi_signo == SIGTERM && !stopping_) {
        stopping_ = true;
        set_state("deactivating");
        ::kill(main_pid_, SIGTERM);  // KillMode=mixed: the main process first
        // With TimeoutStopSec=5, a stop at 10000 ms sets the deadline to 15000 ms.
        kill_at = monotonic_ms() + unit_.timeout_stop_sec * 1000LL;
      }
      if (info.ssi_signo == SIGCHLD) {
        // An empty result means that only other children ended, so supervision continues.
        if (auto failed = reap_main()) return *failed;
      }
    }
  }

  // Reaps every ended child (the subreaper inherits the service's orphans); whether the main
  // process failed, once it has ended.
  std::optional<bool> reap_main() {
    std::optional<bool> outcome;
    int status = 0;
    // Pending SIGCHLDs merge into one, so a single signal may stand for several ended children;
    // the loop runs until waitpid() finds no more.
    for (pid_t done; (done = ::waitpid(-1, &status, WNOHANG)) > 0;) {
      if (done == main_pid_) outcome = main_failed(status);
    }
    // Runs after the loop, when the main process has been reaped and what remains under the
    // manager is left over from the service.
    if (outcome) kill_rest();
    return outcome;
  }

  // Set anew by main_failed() at each end of the main process and read by run().
  bool forced_restart_ = false;

  // Drains the waiting messages first, so that what the service sent before ending stands ahead of
  // its exit in "events".
  bool main_failed(int status) {
    while (take_notify()) {
    }
    bool failed;
    forced_restart_ = false;
    if (WIFEXITED(status)) {
      int code = WEXITSTATUS(status);
      event("exit pid " + std::to_string(main_pid_) + " code " + std::to_string(code));
      auto listed = [code](const std::vector<int>& codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); };
      // The two lists are independent: code 75 in both gives a restart although the end counts as
      // clean.
      forced_restart_ = listed(unit_.restart_force_codes);
      failed = code != 0 && !listed(unit_.success_codes);
    } else {
      int sig = WTERMSIG(status);
      event("exit pid " + std::to_string(main_pid_) + " signal " + std::to_string(sig));
      // These four signals count as a clean end, as in systemd. SIGKILL after a stop timeout
      // counts as a failure, but stopping_ still prevents a restart.
      failed = sig != SIGHUP && sig != SIGINT && sig != SIGTERM && sig != SIGPIPE;
    }
    last_failed_ = failed;
    main_pid_ = 0;
    return failed;
  }

  // KillMode=mixed: once the main process is gone, what is left of the service gets SIGKILL.
  void kill_rest() {
    std::string own = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      std::string stat = read_text(entry.path() / "stat");
      // The process name stands in parentheses and may contain spaces or ')', so the last ')' is
      // the one to look for. "77 (a) b) S 12 ..." gives state S and parent 12.
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      std::string state, ppid;
      fields >> state >> ppid;
      if (ppid != own) continue;
      // The process is also waited for, so it is gone before the next start.
      pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
      event("kill remaining pid " + std::to_string(pid));
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // One pending message, if any; false when none was waiting.
  bool take_notify() {
    char buffer[4096];
    char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{buffer, sizeof buffer - 1};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(notify_fd_, &message, MSG_DONTWAIT);
    // With MSG_DONTWAIT an empty queue is an error return, which ends the draining loop in
    // main_failed().
    if (n < 0) return false;
    pid_t sender = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        sender = credentials.pid;
      }
    }
    std::string text(buffer, static_cast<std::size_t>(n));
    std::stringstream lines(text);
    // One datagram may carry several assignments: "READY=1\nSTATUS=up" gives two events.
    for (std::string line; std::getline(lines, line);) {
      if (line.empty()) continue;
      event("notify pid " + std::to_string(sender) + " " + line);
      // A late READY=1 must not turn "deactivating" back into "active".
      if (line == "READY=1" && !stopping_) set_state("active");
    }
    return true;
  }

  // Waits; false when a stop came meanwhile.
  bool pause_ms(long long ms) {
    // The end is fixed once, so wake-ups for SIGCHLD don't lengthen the pause.
    long long until = monotonic_ms() + ms;
    for (;;) {
      long long left = until - monotonic_ms();
      if (left <= 0) return true;
      pollfd fd{signal_fd_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == sizeof info && info.ssi_signo == SIGTERM) {
        stopping_ = true;
        return false;
      }
    }
  }

  Unit unit_;
  int signal_fd_ = -1;
  int notify_fd_ = -1;
  std::string socket_path_;
  pid_t main_pid_ = 0;
  // Once true it stays true; the manager serves a single start command and ends after a stop.
  bool stopping_ = false;
  bool last_failed_ = false;
};

// --- the commands ---

std::string unit_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (!args[i].starts_with("-")) return args[i];
  }
  return "";
}

bool has(const std::vector<std::string>& args, const std::string& flag) {
  for (const auto& a : args) {
    if (a == flag) return true;
  }
  return false;
}

// A manager.pid whose process has ended counts as not running.
bool manager_running() { return alive(pid_in(state_dir() / "manager.pid")); }

// Looks every 20 ms, and once more after the deadline, so a change during the last sleep still
// counts.
bool wait_until(const std::function<bool()>& done, int seconds) {
  long long until = monotonic_ms() + seconds * 1000LL;
  while (monotonic_ms() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

// Forks twice: the middle process exits at once, which leaves the manager detached in its own
// session, while the caller waits for the unit to settle. Returns 0 without waiting when a manager
// is already running.
int start(const std::string& name) {
  if (manager_running()) return 0;
  auto unit = read_unit(name);
  if (!unit) {
    std::fprintf(stderr, "Failed to start %s: Unit %s not found.\n", name.c_str(), name.c_str());
    return 5;
  }
  // Must happen before the fork; otherwise the wait below could take the previous run's state for
  // the new one.
  fs::remove(state_dir() / "state");
  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    // Written by the manager itself, since the caller knows only the middle process's pid.
    write_replacing(state_dir() / "manager.pid", std::to_string(::getpid()));
    // Lets go of the caller's output, so a test reading it through a pipe gets its end while the
    // manager lives on.
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    int code = Manager(*unit).run();
    fs::remove(state_dir() / "manager.pid");
    ::_exit(code);
  }
  ::waitpid(pid, nullptr, 0);
  // One read per look: the file is replaced whole, and absent (read empty) until the manager writes it.
  // Looking for it apart from reading it could take a read from before the manager's first write for
  // a settled "inactive".
  std::string state;
  // "activating" keeps the wait going, so a notify unit has up to 90 s to report READY=1, restarts
  // included.
  wait_until([&] {
    state = read_text(state_dir() / "state");
    return state == "active" || state == "failed" || state == "inactive";
  }, 90);
  return state == "active" ? 0 : 1;
}

int stop(const std::vector<std::string>& args) {
  // The wait below watches this pid and not the file, because the file is removed shortly before
  // the process ends.
  pid_t manager = pid_in(state_dir() / "manager.pid");
  if (!alive(manager)) return 0;
  ::kill(manager, SIGTERM);
  if (has(args, "--no-block")) return 0;
  wait_until([&] { return !alive(manager); }, 120);
  return 0;
}

// Goes past the manager, which therefore sees an end nobody asked for: SIGKILL counts as a failure
// and can lead to a restart, while a death by SIGTERM is clean.
int kill_main(const std::vector<std::string>& args) {
  int sig = SIGTERM;
  for (const auto& a : args) {
    if (a == "--signal=SIGKILL" || a == "--signal=9" || a == "-s9") sig = SIGKILL;
  }
  pid_t main = pid_in(state_dir() / "main.pid");
  if (alive(main)) ::kill(main, sig);
  return 0;
}

int is_active(const std::vector<std::string>& args) {
  // Without a manager, a leftover "active" or "activating" is reported as "inactive"; "failed" is
  // kept, as it outlives the manager.
  std::string state = manager_running() ? current_state() : (current_state() == "failed" ? "failed" : "inactive");
  if (!has(args, "--quiet")) std::printf("%s\n", state.c_str());
  return state == "active" ? 0 : 3;
}

// "show -p ActiveState --value <unit>" and "show --property=ActiveState --value <unit>".
int show(const std::vector<std::string>&) {
  std::string state = manager_running() ? current_state() : (current_state() == "failed" ? "failed" : "inactive");
  std::printf("%s\n", state.c_str());
  return 0;
}

// Enabling only leaves a marker file that tests can look for; nothing is started. Disabling a unit
// that has no marker succeeds too.
int enable(const std::string& name, bool on) {
  auto marker = state_dir() / ("enabled-" + name);
  if (!on) {
    fs::remove(marker);
    return 0;
  }
  if (!fs::exists(unit_path(name))) {
    std::fprintf(stderr, "Failed to enable unit: Unit file %s does not exist.\n", name.c_str());
    return 1;
  }
  std::ofstream(marker) << "multi-user.target\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::create_directories(state_dir());
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
  // Logged before the verb is examined, so unknown commands show up in "calls" as well.
  append_line(state_dir() / "calls", line);
  if (args.empty()) return 1;
  const std::string& verb = args[0];
  std::string unit = unit_argument(args);
  // Nothing to do: start() reads the unit file afresh.
  if (verb == "daemon-reload") return 0;
  if (verb == "enable") return enable(unit, true);
  if (verb == "disable") return enable(unit, false);
  if (verb == "start") return start(unit);
  if (verb == "stop") return stop(args);
  if (verb == "kill") return kill_main(args);
  if (verb == "is-active") return is_active(args);
  if (verb == "show") return show(args);
  std::fprintf(stderr, "svcman: unknown command %s\n", verb.c_str());
  return 1;
}
