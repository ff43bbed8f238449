/*
 * Works out where the program, its menu entry and its desktop launcher live, and compares or
 * extracts program paths. The locations are computed from environment variables and user-dirs.dirs
 * on each call, so a process with another user's environment may get other answers. Nothing here
 * creates or changes a file.
 */
#include "install/install_paths.h"

#include <sys/stat.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "link/desktop_entry.h"
#include "platform/system/system.h"

namespace wl::install {
namespace fs = std::filesystem;
namespace {

// An empty variable counts as unset, so the callers go on to their next choice.
std::optional<fs::path> env_path(const char* name) {
  auto value = env_text(name);
  if (!value || value->empty()) return std::nullopt;
  return fs::path(*value);
}

// XDG_DESKTOP_DIR of user-dirs.dirs ("$HOME/Desktop" form or an absolute path).
std::optional<fs::path> xdg_desktop_dir(const fs::path& home) {
  auto text = read_file(link::user_config_home() / "user-dirs.dirs");
  if (!text) return std::nullopt;
  for (const auto& line : split(*text, '\n')) {
    std::string_view l = trim(line);
    if (!l.starts_with("XDG_DESKTOP_DIR=")) continue;
    // 16 is the length of "XDG_DESKTOP_DIR=".
    l.remove_prefix(16);
    if (l.size() < 2 || l.front() != '"' || l.back() != '"') return std::nullopt;
    l = l.substr(1, l.size() - 2);
    // "$HOME/Schreibtisch" becomes home / "Schreibtisch"; the six characters of "$HOME/" are cut
    // off. A bare "$HOME" or a relative path gives no value, and the caller falls back to Desktop
    // under the home folder.
    if (l.starts_with("$HOME/")) return home / std::string(l.substr(6));
    if (l.starts_with("/")) return fs::path(std::string(l));
    return std::nullopt;
  }
  return std::nullopt;
}

// stat follows symbolic links, so a link and the file it leads to have the same identity.
std::optional<std::pair<dev_t, ino_t>> file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

fs::path program_folder() {
  auto base = env_path("ProgramW6432");
  if (!base) base = env_path("ProgramFiles");
  if (!base) base = link::system_root() / "opt";
  return *base / app_name;
}

fs::path installed_exe_path() { return program_folder() / program_file_name; }

fs::path start_menu_shortcut_path() { return link::machine_applications_folder() / (std::string(app_name) + ".desktop"); }

fs::path desktop_shortcut_path() {
  std::string file = std::string(app_name) + ".desktop";
  if (auto pub = env_path("PUBLIC")) return *pub / "Desktop" / file;
  fs::path home = env_path("HOME").value_or(".");
  return xdg_desktop_dir(home).value_or(home / "Desktop") / file;
}

// For wendloop, number 0 gives wendloop.old and number 3 gives wendloop.old3, in the same folder,
// so a rename stays on one file system.
fs::path set_aside_path(const fs::path& program, int number) {
  auto name = program.filename().string() + ".old";
  if (number > 0) name += std::to_string(number);
  return program.parent_path() / name;
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto ia = file_identity(a);
  auto ib = file_identity(b);
  if (ia && ib) return *ia == *ib;
  // When just one of the two exists they cannot be the same file. The comparison by text below is
  // for two paths that both lack a file.
  if (ia || ib) return false;
  std::error_code ec;
  auto abs_a = fs::absolute(a, ec).lexically_normal();
  auto abs_b = fs::absolute(b, ec).lexically_normal();
  return abs_a == abs_b;
}

bool is_installed_copy() {
  auto running = platform::running_program_path();
  return running && same_path(*running, installed_exe_path());
}

std::string command_exe_path(std::string_view command_line) {
  std::string_view text = trim(command_line);
  if (text.empty()) return "";
  if (text.front() == '"') {
    auto rest = text.substr(1);
    // "/opt/a b/x" --tray gives /opt/a b/x. Without a closing quote, find returns npos and the
    // whole rest is taken.
    return std::string(rest.substr(0, rest.find('"')));
  }
  // The first run up to Unicode white space (ICU's definition, as Windows' text APIs use).
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    // c is negative for malformed UTF-8; such bytes stay part of the word. start is the offset
    // before the character just read, so the white space itself is left out.
    if (c >= 0 && u_isUWhiteSpace(c)) return std::string(text.substr(0, static_cast<std::size_t>(start)));
  }
  return std::string(text);
}

}  // namespace wl::install
