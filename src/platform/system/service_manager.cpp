/*
 * Drives systemd through systemctl and starts the program again with root rights through an
 * elevator. The systemctl calls go through spawn_quiet, which returns a pid that the caller then
 * reaps with wait_exit_code. run_elevated spawns on its own, keeps the standard streams of this
 * process and watches the child only briefly before handing it to a background thread for reaping.
 * The unit file's path and text are built here too, but nothing here writes the file.
 */
#include "platform/system/service_manager.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/env.h"
#include "platform/system/system.h"

extern char** environ;

namespace wl::platform {
namespace {

// The result points into the strings of words, so words must outlive the spawn and must not change
// in between. The closing null pointer ends the list for posix_spawnp.
std::vector<char*> argv_of(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Standard output goes to output_fd when one is given, else to /dev/null like the rest.
pid_t spawn_quiet(std::vector<std::string> words, int output_fd = -1) {
  auto argv = argv_of(words);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on descriptor 1, so the child keeps this end of a pipe whose own
  // descriptors are all closed by the exec.
  if (output_fd >= 0) posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::optional<int> wait_exit_code(pid_t pid) {
  int status = 0;
  // A signal handler in this process can interrupt the wait; giving up then would leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string program_or_override(const char* variable, const char* program) {
  auto chosen = env_text(variable);
  return chosen && !chosen->empty() ? *chosen : std::string(program);
}

// Exit codes of pkexec for a refused or impossible authorisation.
constexpr int elevation_refused = 126;
constexpr int elevation_unavailable = 127;
// How long run_elevated watches pkexec before it counts the request as accepted: a prompt left open
// is the user's business, the command does not wait for it.
constexpr auto elevation_watch = std::chrono::seconds(3);

// True when the process has gone on to run something other than the elevator itself.
bool exec_happened(pid_t pid, const std::string& elevator_exe) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // A link that cannot be read, on either side, counts as no exec yet, so the caller goes on
  // polling until its time is up.
  return !ec && !elevator_exe.empty() && exe != elevator_exe;
}

}  // namespace

std::filesystem::path service_unit_path() {
  auto root = env_text("TN_SYSTEM_ROOT");
  std::filesystem::path base = root && !root->empty() ? std::filesystem::path(*root) : std::filesystem::path("/");
  // The appended part has no leading slash on purpose: joining an absolute path would discard the
  // base and with it TN_SYSTEM_ROOT.
  return base / "etc/systemd/system" / service_unit_name;
}

std::string service_unit_text(const std::string& program_path) {
  std::string quoted;
  for (char c : program_path) {
    // Inside the quotes of ExecStart a quote or backslash needs a backslash before it: /opt/a"b is
    // written as /opt/a\"b.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // Exit status 75 is listed twice because the settings do different things: one restarts the
  // service on it, the other counts it as a success. With Restart=on-failure alone, a successful
  // status would not bring a restart.
  return "[Unit]\n"
         "Description=Wendloop Fernwartung\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=\"" + quoted + "\" --service\n"
         "KillMode=mixed\n"
         "Restart=on-failure\n"
         "RestartSec=5\n"
         "RestartForceExitStatus=75\n"
         "SuccessExitStatus=75\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

std::optional<int> run_systemctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> words{program_or_override("TN_SYSTEMCTL", "systemctl")};
  words.insert(words.end(), arguments.begin(), arguments.end());
  pid_t pid = spawn_quiet(std::move(words));
  if (pid < 0) return std::nullopt;
  return wait_exit_code(pid);
}

std::optional<std::string> service_unit_state() {
  constexpr std::size_t output_cap = 4096;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  pid_t pid = spawn_quiet({program_or_override("TN_SYSTEMCTL", "systemctl"), "show", "-p", "ActiveState", "--value",
                           service_unit_name},
                          out[1]);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // Reading goes on to the end of the stream even when the text is full, so systemctl is not stuck
  // on a full pipe. The cap is tested before appending, so the text can pass 4096 by up to 511
  // bytes. The end arrives only because our own write end is already closed.
  for (ssize_t n; pid >= 0 && (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (text.size() < output_cap) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // The pid test must come first: waitpid with -1 would wait for any child of this process. An
  // exit code of none also differs from 0 and so counts as failure.
  if (pid < 0 || wait_exit_code(pid) != 0) return std::nullopt;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool service_unit_installed() {
  std::error_code ec;
  return std::filesystem::is_regular_file(service_unit_path(), ec);
}

bool service_unit_active() {
  // A missing exit code does not equal 0, so a systemctl that could not run reads as not active.
  return run_systemctl({"is-active", "--quiet", service_unit_name}) == 0;
}

bool is_elevated() { return ::geteuid() == 0; }

Status run_elevated(const std::vector<std::string>& arguments) {
  auto program = running_program_path();
  std::string elevator = program_or_override("TN_ELEVATOR", "pkexec");
  std::vector<std::string> words{elevator, program ? program->string() : std::string("tarnovelle")};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<std::string> for_child = words;
  auto argv = argv_of(for_child);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return fail("Administrator-Rechte wurden abgelehnt");
  }
  std::error_code ec;
  // Taken right after the spawn as the reference for exec_happened, which looks for a later change
  // of this link.
  auto elevator_exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  auto until = std::chrono::steady_clock::now() + elevation_watch;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // Only 126 and 127 mean a refusal. Another exit code, such as 1, or death by a signal still
      // returns success, because the result tells about the authorisation and not about the work.
      bool refused = WIFEXITED(status) &&
                     (WEXITSTATUS(status) == elevation_refused || WEXITSTATUS(status) == elevation_unavailable);
      if (refused) return fail("Administrator-Rechte wurden abgelehnt");
      return {};
    }
    // Leaving early here and running out the three seconds have the same result: success, with the
    // child still running.
    if (exec_happened(pid, elevator_exe)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Accepted (or still asking): the elevated process goes on without us; reap it in the background.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace wl::platform
