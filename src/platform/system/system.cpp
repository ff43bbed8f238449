/*
 * Answers questions about the machine and the running process from environment variables, system
 * calls, /proc and the hostname program. The functions share no state and can be called in any
 * order. Except for program_data_folder, which has a fixed fallback, they return none when the
 * answer is not to be had.
 */
#include "platform/system/system.h"

#include <limits.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "base/env.h"
#include "base/text.h"

extern char** environ;

namespace wl::platform {

std::filesystem::path program_data_folder() {
  if (auto v = env_text("ProgramData"); v && !v->empty()) return *v;
  return "/var/lib";
}

std::optional<std::filesystem::path> user_profile_folder() {
  if (auto v = env_text("USERPROFILE")) return std::filesystem::path(*v);
  if (auto v = env_text("HOME")) return std::filesystem::path(*v);
  return std::nullopt;
}

std::optional<std::string> physical_host_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  // The last byte is kept out of the call and stays zero, so the name is terminated even if
  // gethostname cuts it.
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  std::string name(buffer.data());
  if (name.empty()) return std::nullopt;
  return name;
}

std::optional<std::filesystem::path> running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> hostname_command_output() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the pipe as standard output; the original descriptors close on exec.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  char arg0[] = "hostname";
  char* argv[] = {arg0, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "hostname", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string out;
  std::array<char, 256> chunk{};
  // The output is read to its end before waitpid, since a child blocked on a full pipe would never
  // exit. The parent's write end is closed by now, otherwise read would not report the end.
  ssize_t n;
  while ((n = ::read(pipe_fds[0], chunk.data(), chunk.size())) > 0) out.append(chunk.data(), static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Output of a run that failed or was killed is dropped, even if some text arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace wl::platform
