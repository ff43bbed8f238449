/*
 * Fetches a release and leaves it on disk as an executable file, or returns the reason why not.
 * `download_update` tests the version text first, then loads the body into memory and checks its
 * kind, size and checksum there. Only after that is the body written, to the program's own folder
 * or a private temporary one, and started once with --version. A file that fails this trial is
 * deleted; a file that is returned is the caller's to install or remove.
 */
#include "update/download.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "crypto/primitives.h"
#include "platform/system/system.h"
#include "update/release.h"

extern char** environ;

namespace wl::update {
namespace fs = std::filesystem;

namespace {

constexpr unsigned char own_elf_class = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if defined(__x86_64__)
constexpr std::uint16_t own_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t own_machine = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t own_machine = EM_386;
#else
#error "machine type of this build unknown"
#endif

bool is_own_kind_of_program(std::string_view body) {
  // The 32-bit header is the smaller of the two ELF headers, and its 52 bytes cover each index
  // read below, the highest being 19.
  if (body.size() < sizeof(Elf32_Ehdr)) return false;
  // The literal is split because E is a hex digit: written in one piece, it would be read as part
  // of the \x escape.
  if (body.substr(0, 4) != std::string_view("\x7f" "ELF", 4)) return false;
  if (static_cast<unsigned char>(body[EI_CLASS]) != own_elf_class) return false;
  if (static_cast<unsigned char>(body[EI_DATA]) != ELFDATA2LSB) return false;
  // The machine field lies at offset 18 in both ELF classes, low byte first: 0x3e, 0x00 gives
  // 0x003e, which is EM_X86_64.
  auto machine = static_cast<std::uint16_t>(static_cast<unsigned char>(body[18]) |
                                            static_cast<unsigned char>(body[19]) << 8);
  return machine == own_machine;
}

std::string error_text_of(int error) { return os_error_text(error); }

// Writes the whole body into a fresh file (no link followed), executable for its owner.
Status write_new_file(const fs::path& path, std::string_view body) {
  // O_EXCL refuses a name that already exists, a link included, so callers unlink a leftover
  // before they call this.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return fail(path.string() + ": " + error_text_of(errno));
  std::size_t written = 0;
  while (written < body.size()) {
    // A write may take only part of the data; the next round goes on at `written`.
    ssize_t n = ::write(fd, body.data() + written, body.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so EIO stands for it. The value is saved before close
      // and unlink, which may overwrite errno.
      int error = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return fail(path.string() + ": " + error_text_of(error));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close, so a failure here also removes the file.
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    return fail(path.string() + ": " + error_text_of(error));
  }
  return {};
}

// Finds out by writing: a read-only mount or a full disk would not show in the folder's permission
// bits.
bool folder_takes_a_file(const fs::path& folder) {
  fs::path probe = folder / ".tn-write-test";
  ::unlink(probe.c_str());
  if (!write_new_file(probe, "x")) return false;
  ::unlink(probe.c_str());
  return true;
}

// Our own folder under the shared temp folder: created 0700, or an existing real folder of ours that
// nobody else may write (else someone could swap the file between its checks and its install).
Result<fs::path> private_temp_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  folder /= "tarnovelle-update";
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir is not looked at, since the folder may exist from an earlier update; the
  // checks below judge a new and an old one alike.
  struct stat st {};
  // lstat does not follow links, so a link in the folder's place fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + error_text_of(errno));
  // Mode 0755 passes, while 0775 is turned down for its group write bit.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(folder.string() + ": gehoert nicht diesem Benutzer oder ist fuer andere beschreibbar");
  }
  return folder;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Once 4096 bytes are held, further data is read to the end but dropped.
    if (out.size() < 4096) out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Status check_download(std::string_view body, const ReleaseInfo& info) {
  if (!is_own_kind_of_program(body)) return fail("kein Windows-Paket - Update abgebrochen");
  // A size of 0 in the release record skips this test; the checksum then decides alone.
  if (info.size != 0 && body.size() != info.size) {
    return fail("Groesse passt nicht (" + std::to_string(body.size()) + " statt " + std::to_string(info.size) + ")");
  }
  auto digest = sha256(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // Compared as text, so the record's checksum has to be in lower case to match.
  if (hex_lower(digest) != info.sha256) return fail("Pruefsumme falsch");
  return {};
}

Result<fs::path> download_folder_for(const std::optional<fs::path>& program) {
  // An unknown program path, a path without a folder or a folder that takes no file leads to the
  // private temporary folder.
  if (program && program->has_parent_path() && folder_takes_a_file(program->parent_path())) {
    return program->parent_path();
  }
  return private_temp_folder();
}

Status trial_run(const fs::path& file) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as descriptor 1
  // does not carry the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return fail("Probelauf: " + error_text_of(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv needs writable characters, so path and option are copied into strings that live until the
  // spawn.
  std::string program = file.string();
  std::string option = "--version";
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) {
    ::close(out[0]);
    return fail("Probelauf: " + error_text_of(rc));
  }
  const auto deadline = std::chrono::steady_clock::now() + trial_run_limit;
  std::string output;
  bool ended_in_time = false;
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child still runs, and the loop goes on to the
    // deadline and the pipe.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      ended_in_time = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Waits at most 50 ms for output, so the child's end and the deadline are looked at again soon
    // even if nothing is printed.
    pollfd wait_fd{out[0], POLLIN, 0};
    if (::poll(&wait_fd, 1, 50) > 0 && output.size() < 4096) {
      char buffer[512];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));  // closed: wait for the end
    }
  }
  if (!ended_in_time) {
    ::kill(pid, SIGKILL);
    // After the kill the child still has to be reaped, or it would remain as a zombie; a signal
    // only repeats the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(out[0]);
    return fail("Probelauf: keine Antwort in " + std::to_string(trial_run_limit.count()) + " s");
  }
  // The loop stops as soon as the child has ended, so its last output may still be in the pipe.
  output += read_all(out[0]);
  ::close(out[0]);
  // A child killed by a signal has no exit code; WIFEXITED is false for it and it counts as failed
  // too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("Probelauf: Programm endete mit Fehler");
  // The space belongs to the test: "Wendloop 1.2" passes, "Wendloop2" does not.
  if (!output.starts_with("Wendloop ")) return fail("Probelauf: Programm meldet sich nicht als Wendloop");
  return {};
}

Result<fs::path> download_update(const ReleaseInfo& info) {
  return download_update(info, platform::running_program_path());
}

Result<fs::path> download_update(const ReleaseInfo& info, const std::optional<fs::path>& program) {
  // The version becomes part of a file name below, so it is tested before anything is loaded.
  if (!version_is_safe(info.version)) return fail(incomplete_record);
  auto body = http_get(info.url);
  if (!body) return body.error();
  if (auto checked = check_download(*body, info); !checked) return checked.error();
  auto folder = download_folder_for(program);
  if (!folder) return folder.error();
  // A file of the same version may remain from an earlier run; it is unlinked first, since
  // `write_new_file` takes only a new name.
  fs::path file = *folder / ("tarnovelle-" + info.version);
  ::unlink(file.c_str());
  if (auto written = write_new_file(file, *body); !written) return written.error();
  // `clear` alone keeps the capacity; `shrink_to_fit` asks for the memory back before the trial
  // run, which needs only the file.
  body->clear();
  body->shrink_to_fit();
  if (auto tried = trial_run(file); !tried) {
    ::unlink(file.c_str());
    return tried.error();
  }
  return file;
}

}  // namespace wl::update
