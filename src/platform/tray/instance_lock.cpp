/*
 * Lets one process claim a named role by holding a write lock on a file, and lets others ask
 * whether it is held. A caller picks the runtime folder or the fallback, builds the name and
 * passes both to claim_lock_in or lock_is_held_in. The lock lasts as long as the descriptor inside
 * InstanceLock stays open. The file itself remains afterwards, so its presence says nothing.
 */
#include "platform/tray/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/env.h"

namespace wl::platform {
namespace {

std::string os_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

struct flock whole_file(short type) {
  // Zeroing also clears l_pid, which the F_OFD commands require to be 0. A length of 0 covers the
  // file to its end, even when it is empty.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// The descriptor of our own regular file, never through a link.
Result<int> open_lock_file(const std::filesystem::path& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return fail(os_error("Sperrdatei nicht zu oeffnen"));
  struct stat info {};
  // The checks use the open descriptor, not the path, so they concern the very file that will be
  // locked.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return fail("Sperrdatei ist keine eigene Datei: " + path.string());
  }
  return fd;
}

std::filesystem::path temp_folder() {
  auto tmp = env_text("TMPDIR");
  if (tmp && !tmp->empty() && tmp->front() == '/') return *tmp;
  return "/tmp";
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor held so far releases its lock before the other one is taken over; the
    // source is left with -1 and closes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string instance_lock_name(std::string_view role, std::string_view user) {
  return "Tarnovelle-" + std::string(role) + "-" + std::string(user) + ".lock";
}

std::optional<std::filesystem::path> runtime_lock_folder() {
  auto folder = env_text("XDG_RUNTIME_DIR");
  if (!folder || folder->empty() || folder->front() != '/') return std::nullopt;
  return std::filesystem::path(*folder);
}

Result<std::filesystem::path> fallback_lock_folder() {
  std::filesystem::path folder = temp_folder() / ("wendloop-" + std::to_string(::geteuid()));
  // An existing folder is fine at this point; the checks below decide whether it can be used.
  // lstat does not follow a link, so a link fails the directory test.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error("Sperrordner nicht anzulegen"));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return fail(os_error("Sperrordner nicht lesbar"));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    return fail("Sperrordner gehoert nicht diesem Benutzer: " + folder.string());
  // A folder with mode 0755 has 055 left under the mask and is narrowed to 0700.
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
    return fail(os_error("Sperrordner nicht abzuschliessen"));
  return folder;
}

Result<Claim> claim_lock_in(const std::filesystem::path& folder, const std::string& name) {
  auto fd = open_lock_file(folder / name, O_RDWR | O_CREAT);
  if (!fd) return fd.error();
  struct flock lock = whole_file(F_WRLCK);
  // The lock belongs to this open file description, so a second claim conflicts even within the
  // same process. On success InstanceLock owns the descriptor, which must not be closed here.
  if (::fcntl(*fd, F_OFD_SETLK, &lock) == 0) return Claim{ClaimOutcome::claimed, InstanceLock(*fd)};
  int error = errno;
  ::close(*fd);
  if (error == EAGAIN || error == EACCES) return Claim{ClaimOutcome::held_elsewhere, InstanceLock()};
  // close may have overwritten errno, and os_error reads it for the message.
  errno = error;
  return fail(os_error("Sperre nicht zu setzen"));
}

bool lock_is_held_in(const std::filesystem::path& folder, const std::string& name) {
  // Without O_CREAT a missing file fails to open and counts as not held, so asking leaves no file
  // behind.
  auto fd = open_lock_file(folder / name, O_RDONLY);
  if (!fd) return false;
  struct flock probe = whole_file(F_WRLCK);
  // F_OFD_GETLK takes no lock. It sets the type to F_UNLCK if the write lock would be granted, and
  // otherwise describes the conflicting lock.
  bool held = ::fcntl(*fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(*fd);
  return held;
}

}  // namespace wl::platform
