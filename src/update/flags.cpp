/*
 * Uses small files in the machine folder as signals between processes: the presence of a flag is
 * the message, and only the heartbeat's text is read back here. Each access builds its path
 * through flag_path. Without a machine folder the queries answer false, store_flag returns an
 * error and the other writers do nothing.
 */
#include "update/flags.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"

namespace wl::update {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t heartbeat_cap = 64;

bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<fs::path> flag_path(std::string_view name) {
  auto machine = machine_folder();
  if (!machine) return std::nullopt;
  return *machine / std::string(name);
}

bool flag_exists(std::string_view name) {
  auto path = flag_path(name);
  return path && is_plain_file(*path);
}

Status store_flag(std::string_view name, std::string_view content) {
  auto path = flag_path(name);
  if (!path) return fail("kein Maschinenordner");
  return write_file_atomic(*path, content);
}

void write_flag(std::string_view name, std::string_view content) { (void)store_flag(name, content); }

bool take_flag(std::string_view name) {
  auto path = flag_path(name);
  if (!path || !is_plain_file(*path)) return false;
  // When two callers race for one flag, only one unlink succeeds, so a request is consumed once.
  return ::unlink(path->c_str()) == 0;
}

void remove_flag(std::string_view name) {
  if (auto path = flag_path(name)) ::unlink(path->c_str());  // unlink never removes a folder
}

bool heartbeat_says_open(std::string_view text, std::int64_t now_s) {
  auto stamp = parse_unsigned(trim(text), static_cast<std::uint64_t>(INT64_MAX));
  if (!stamp) return false;
  auto at = static_cast<std::int64_t>(*stamp);
  // With now_s = 1000, a stamp of 910 is 90 s old and counts as open, while 909 is 91 s old and
  // does not.
  return at > now_s || now_s - at < heartbeat_limit_s;
}

bool window_counts_as_open(std::int64_t now_s) {
  auto path = flag_path(heartbeat_flag);
  if (!path) return false;
  auto text = read_file_capped(*path, heartbeat_cap);
  return text && heartbeat_says_open(*text, now_s);
}

}  // namespace wl::update
