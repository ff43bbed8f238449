/*
 * Lets the user pick files by running zenity as a child process and reading its standard output
 * through a pipe. The call blocks until the dialog closes; only then is the exit status judged and
 * the text split into paths.
 */
#include "platform/gui/file_dialog.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace wl::gui {

namespace {

constexpr int cancelled_exit = 1;

// Reads until the write end is closed everywhere; a signal only restarts the read, while another
// error ends it with what has arrived.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Empty lines are skipped, so the newline after the last name adds no empty path.
std::vector<std::filesystem::path> split_lines(const std::string& text) {
  std::vector<std::filesystem::path> paths;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) paths.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

}  // namespace

Result<std::vector<std::filesystem::path>> choose_files_to_open(const std::string& title) {
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(std::string("Dateiauswahl: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on stdout survives the exec, while O_CLOEXEC closes both original pipe ends in
  // the child.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  std::string title_option = "--title=" + title;
  // A newline separates the names: it cannot occur in a name the dialog offers for picking by hand.
  const char* argv[] = {"zenity", "--file-selection", "--multiple", "--separator=\n", title_option.c_str(), nullptr};
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "zenity", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    // posix_spawnp returns its error code instead of setting errno.
    return fail(std::string("Dateiauswahl: ") + std::strerror(spawned));
  }
  // Reading ends only because the parent closed its own write end above. It comes before waitpid,
  // or a child blocked on a full pipe would never exit.
  std::string chosen = read_all(pipe_ends[0]);
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status)) return fail("Dateiauswahl wurde abgebrochen");
  // Cancelling is no error: the caller gets an empty list.
  if (WEXITSTATUS(status) == cancelled_exit) return std::vector<std::filesystem::path>{};
  if (WEXITSTATUS(status) != 0) return fail("Dateiauswahl liess sich nicht oeffnen");
  return split_lines(chosen);
}

}  // namespace wl::gui
