/*
 * Starts a program in its own process group with stdout and stderr on one pipe, and collects its
 * lines on a reader thread. That thread fills the list under a mutex and signals each change;
 * wait_for_line() and wait_exit() sleep on that signal, the latter so that the output is complete
 * once the exit code is known. The exit code is set only when wait_exit() reaps the child, and
 * from then on kill() does nothing.
 */
#include "support/process/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace wl::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Given entries win over inherited ones, and the map keeps each name once.
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // These arrays point into env_strings and argv, which must not change until the spawn is done.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile; the copies that dup2
  // puts on 1 and 2 do not carry the flag. The parent closes its write end after the spawn, or the
  // reader would never see the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, so kill reaches helpers too
  posix_spawnattr_setpgroup(&attr, 0);
  if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(fds[1]);
  out_fd_ = fds[0];
  reader_ = std::thread([this] { read_loop(out_fd_); });
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !exit_code_) {
    kill(SIGKILL);
    wait_exit(std::chrono::seconds(10));
  }
  // Joined before the descriptor is closed, since the thread may still be reading from it.
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Cuts the stream into lines across reads: after "ab\ncd" the line "ab" is stored and "cd" waits
// for the next read. A last line without a newline is stored at the end.
void ChildProcess::read_loop(int fd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0, nl;
    std::lock_guard guard(mutex_);
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      lines_.push_back(pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    changed_.notify_all();
  }
  std::lock_guard guard(mutex_);
  if (!pending.empty()) lines_.push_back(pending);
  eof_ = true;
  changed_.notify_all();
}

// scanned_ persists between calls, so each line is tested once: lines passed over while waiting
// for one pattern are not seen by a later wait. Lines are checked before eof_, so output from an
// ended child still matches.
std::optional<std::vector<std::string>> ChildProcess::wait_for_line(const std::regex& pattern, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  for (;;) {
    for (; scanned_ < lines_.size(); ++scanned_) {
      std::smatch match;
      if (std::regex_search(lines_[scanned_], match, pattern)) {
        ++scanned_;
        std::vector<std::string> groups;
        for (const auto& group : match) groups.push_back(group.str());
        return groups;
      }
    }
    if (eof_) return std::nullopt;
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && scanned_ == lines_.size()) return std::nullopt;
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL gives 128 + 9 = 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      wait_for_output_end();
      return exit_code_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::kill(int signal_number) {
  // The negative number addresses the whole group. After reaping, the number may belong to another
  // process, hence the check.
  if (pid_ > 0 && !exit_code_) ::kill(-pid_, signal_number);
}

std::vector<std::string> ChildProcess::lines() const {
  std::lock_guard guard(mutex_);
  return lines_;
}

// The child may have exited before the reader thread drained its last lines; callers read the output
// right after the exit, so wait for the pipe's end. A helper the child left running may keep the pipe
// open: then give up after a while and keep what arrived.
void ChildProcess::wait_for_output_end() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10), [this] { return eof_; });
}

std::string ChildProcess::output() const {
  std::string all;
  for (auto& line : lines()) all += line + "\n";
  return all;
}

}  // namespace wl::test
