/*
 * Swaps a new program file into place while the old one may be running, clears what earlier swaps
 * left behind, and starts programs. replace_program_file copies the incoming file beside the
 * target, keeps the old file under a second name and renames the copy over the target, so the
 * target's name refers to a complete file throughout. The old inode lives on under the ".old" name
 * until remove_update_leftovers deletes it. restart_program then replaces the current process with
 * a fresh one that gets the same arguments.
 */
#include "update/swap.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "platform/system/system.h"
#include "tray/tray.h"

extern char** environ;

namespace wl::update {
namespace fs = std::filesystem;

namespace {

// A read-only file system counts as denied too, not only missing permissions.
bool is_access_denied(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::string error_text(int error) { return os_error_text(error); }

SwapFailure failure(const char* label, int error) {
  return SwapFailure{std::string(label) + error_text(error), is_access_denied(error)};
}

// Copies the file into a fresh `to` with the mode and owner of `like`.
int copy_like(const fs::path& from, const fs::path& to, const struct stat& like) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  ::unlink(to.c_str());
  // The name was just unlinked, and O_EXCL fails if something has appeared there since, so the
  // bytes go only into a file created here. Until fchmod below, nobody but the owner gets access.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    // write may take fewer bytes than asked, so the rest is sent again from `done`; a result of 0
    // becomes EIO, as repeating it might never end.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : EIO;
        break;
      }
      done += w;
    }
    if (error) break;
  }
  // The owner is set before the mode because a change of owner can clear the set-user-ID and
  // set-group-ID bits. EPERM is tolerated: an ordinary user cannot give files away, and the copy
  // then keeps that user as owner.
  if (!error && (like.st_uid != ::geteuid() || like.st_gid != ::getegid())) {
    if (::fchown(out, like.st_uid, like.st_gid) != 0 && errno != EPERM) error = errno;
  }
  if (!error && ::fchmod(out, like.st_mode & 07777) != 0) error = errno;
  // The data must reach the disk before the caller renames the copy over the program; after a
  // crash the name could otherwise point to an incomplete file.
  if (!error && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && !error) error = errno;
  ::close(in);
  if (error) ::unlink(to.c_str());
  return error;
}

// Only the part after the last dot is replaced: "prog" becomes "prog.old", but "prog-1.2" becomes
// "prog-1.old".
fs::path replaced_extension(const fs::path& target, const char* extension) {
  fs::path result = target;
  result.replace_extension(extension);
  return result;
}

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

fs::path set_aside_path_of(const fs::path& target) { return replaced_extension(target, "old"); }
fs::path incoming_path_of(const fs::path& target) { return replaced_extension(target, "new"); }

std::optional<SwapFailure> replace_program_file(const fs::path& incoming, const fs::path& target) {
  struct stat target_stat {};
  if (target.empty() || ::stat(target.c_str(), &target_stat) != 0) {
    return failure("Umbenennen fehlgeschlagen: ", target.empty() ? ENOENT : errno);
  }
  if (incoming.empty()) return SwapFailure{"Ersetzen fehlgeschlagen: " + error_text(ENOENT)};
  fs::path copy = incoming_path_of(target);
  // For target "prog" and incoming "prog.new" the copy goes to "prog.new-kopie"; copy_like unlinks
  // its destination first and would otherwise delete its own source name.
  if (copy == incoming) copy += "-kopie";  // never copy a file over itself
  if (int error = copy_like(incoming, copy, target_stat)) return failure("Ersetzen fehlgeschlagen: ", error);
  fs::path set_aside = set_aside_path_of(target);
  ::unlink(set_aside.c_str());
  // A hard link keeps the target's name in place, where a rename would leave a moment without any
  // program file. link refuses an existing name, so an earlier set-aside file has to go first.
  if (::link(target.c_str(), set_aside.c_str()) != 0) {
    int error = errno;
    ::unlink(copy.c_str());
    return failure("Umbenennen fehlgeschlagen: ", error);
  }
  // The copy lies in the target's own folder, hence normally on the same file system, which rename
  // needs; the incoming file may come from a temp folder elsewhere. Processes already running keep
  // the old inode.
  if (::rename(copy.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(copy.c_str());
    return failure("Ersetzen fehlgeschlagen: ", error);
  }
  ::unlink(incoming.c_str());
  return std::nullopt;
}

Result<fs::path> replace_running_program(const fs::path& incoming) {
  auto program = platform::running_program_path();
  if (!program) return fail("Programmpfad unbekannt");
  if (auto failed = replace_program_file(incoming, *program)) return fail(failed->text);
  return *program;
}

void remove_update_leftovers_beside(const fs::path& program) {
  ::unlink(set_aside_path_of(program).c_str());
  ::unlink(incoming_path_of(program).c_str());
  const std::string own_stem = lower_ascii(program.stem().string());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(program.parent_path(), ec)) {
    const fs::path& path = entry.path();
    if (path == program) continue;
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    std::string stem = lower_ascii(name.substr(0, dot));
    std::string extension = lower_ascii(name.substr(dot + 1));
    // Letter case is ignored and anything beginning with "old" matches: beside "prog", both
    // "Prog.OLD" and "prog.old2" are deleted, while "prog.txt" and "other.old" stay.
    if (stem == own_stem && (extension == "new" || extension.starts_with("old"))) ::unlink(path.c_str());
  }
}

void remove_update_leftovers() {
  if (auto program = platform::running_program_path()) remove_update_leftovers_beside(*program);
}

std::vector<std::string> own_arguments() {
  auto cmdline = read_file_capped("/proc/self/cmdline", 1 << 20);
  if (!cmdline) return {};
  auto words = split(*cmdline, '\0');
  // Only one piece is dropped, so an empty last argument survives: "prog", "-a" and "" are stored
  // with three NULs, and "-a" and "" are returned.
  if (!cmdline->empty() && cmdline->back() == '\0') words.pop_back();  // the text ends with a NUL
  if (!words.empty()) words.erase(words.begin());
  return words;
}

bool start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own detaches the child from our terminal, so it does not get the terminal's
  // hangup when that closes. True means only that the program was started, not how it fares.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), nullptr, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0;
}

std::optional<int> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Unlike start_detached, this searches PATH when argv[0] has no slash. The child's input and
  // output all go to /dev/null.
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A program ended by a signal has no exit code and gives nullopt, the same as one that could not
  // be started.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void restart_program(const fs::path& program) {
  tray::remove_tray_icon();
  // Released before the new process starts, so that it does not find the instance mutex still held
  // by this one.
  tray::release_instance_mutex();
  std::vector<std::string> argv{program.string()};
  for (auto& word : own_arguments()) argv.push_back(std::move(word));
  (void)start_detached(argv);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // _Exit runs no destructors or atexit handlers and need not flush stdio buffers, so pending
  // output is written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace wl::update
