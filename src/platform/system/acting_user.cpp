/*
 * Finds the user behind an elevated run and carries out a step under that user's identity. The
 * parent forks, the child gives up root and runs the step, and a pipe brings any error text back
 * while the exit code tells success. Whatever the step changes in memory stays in the child.
 */
#include "platform/system/acting_user.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/files.h"

namespace wl::platform {
namespace {

std::optional<uid_t> uid_from_env(const char* name) {
  auto text = env_text(name);
  // Ten digits hold every 32-bit id and cannot overflow the 64-bit value.
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 0 is root itself, and 0xffffffff is uid_t(-1), which the id calls treat as "no id".
  if (value == 0 || value >= 0xffffffffu) return std::nullopt;
  return static_cast<uid_t>(value);
}

struct UserRecord {
  uid_t uid;
  gid_t gid;
  std::string name;
  std::string home;
};

std::optional<UserRecord> lookup_user(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd record{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  // The record's strings point into the local buffer, so they are copied out.
  return UserRecord{found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir};
}

// In the child: the user's groups first, then the group, then the user (the order that cannot be
// undone), then that user's HOME.
bool drop_to(const UserRecord& user) {
  // If the user's groups cannot be set, dropping all supplementary groups will do; root's must not
  // remain.
  if (::initgroups(user.name.c_str(), user.gid) != 0 && ::setgroups(0, nullptr) != 0) return false;
  if (::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) return false;
  // Getting root back would mean that the drop was not final.
  if (::setuid(0) == 0) return false;
  ::setenv("HOME", user.home.c_str(), 1);
  ::setenv("USER", user.name.c_str(), 1);
  ::setenv("LOGNAME", user.name.c_str(), 1);
  return true;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::optional<uid_t> requesting_user() {
  if (::geteuid() != 0) return std::nullopt;
  auto uid = uid_from_env("PKEXEC_UID");
  if (!uid) uid = uid_from_env("SUDO_UID");
  if (!uid || !lookup_user(*uid)) return std::nullopt;
  return uid;
}

Status run_as_requesting_user(const std::function<Status()>& step) {
  auto uid = requesting_user();
  if (!uid) return step();
  auto user = lookup_user(*uid);
  if (!user) return fail("Benutzer " + std::to_string(*uid) + " unbekannt");
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("Benutzerschritt: " + os_error_text(errno));
  // Otherwise output still buffered here would be copied by fork and printed twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return fail("Benutzerschritt: " + os_error_text(errno));
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!drop_to(*user)) {
      write_all(pipe_fds[1], "Benutzerschritt: Rechte liessen sich nicht abgeben");
      ::_exit(1);
    }
    Status result = step();
    if (!result) write_all(pipe_fds[1], result.error_text());
    std::fflush(nullptr);
    ::_exit(result ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // Read to the end before waiting: a child blocked on a full pipe would never exit.
  std::string error;
  char chunk[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0) error.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // A child killed by a signal usually leaves no text, hence the general message.
  return fail(error.empty() ? "Benutzerschritt abgebrochen" : error);
}

}  // namespace wl::platform
