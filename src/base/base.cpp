/*
 * Helpers for the environment, text, files and clocks. Environment reads and writes made through
 * these functions share one mutex. Replacing a file goes through a temporary file, a sync and a
 * rename, while capped reads and appends share one opener that checks what it opened. Failures
 * come back as an empty optional or a Status, so callers have to look at the result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/clock.h"
#include "base/env.h"
#include "base/files.h"
#include "base/text.h"

namespace wl {

// ---- environment ----

static std::mutex& env_lock() {
  // Built on first use, so code that runs during static initialisation can already take the lock.
  static std::mutex lock;
  return lock;
}

std::optional<std::string> env_text(const char* name) {
  std::string text;
  {
    std::lock_guard guard(env_lock());
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    // Copied while the lock is held, because getenv returns a pointer into storage that a later
    // setenv or unsetenv may change.
    text = value;
  }
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool env_is_set(const char* name) { return env_text(name).has_value(); }

void env_set(const char* name, const std::optional<std::string>& value) {
  std::lock_guard guard(env_lock());
  // The 1 makes setenv overwrite an existing value.
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

std::uint64_t env_positive_int(const char* name, std::uint64_t fallback) {
  auto text = env_text(name);
  if (!text) return fallback;
  std::string_view t = trim(*text);
  // from_chars accepts no plus sign, so one is dropped here: " +5 " gives 5.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The end check refuses trailing text such as "20ms"; a number too large for 64 bits shows up in
  // ec. Both give the fallback.
  if (ec != std::errc() || end != t.data() + t.size() || t.empty() || value == 0) return fallback;
  return value;
}

// ---- text ----

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and must not outlive it. Only the six ASCII space
// characters count, whatever the locale.
std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string trimmed(std::string_view text) { return std::string(trim(text)); }

std::string percent_encode(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  // Unsigned, so that c >> 4 stays within 0 to 15 for bytes above 127. Multi-byte characters are
  // escaped byte by byte: c3 a4 becomes %C3%A4.
  for (unsigned char c : value) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

// Stricter than env_positive_int about spaces, which are refused, but 0 is a valid result. Empty
// text or a lone plus gives none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}


bool is_blank(std::string_view text) { return trim(text).empty(); }

// Decodes each sequence to its code point, since the bit patterns of the bytes alone would let
// overlong forms and surrogates through.
bool is_valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
    // inside the buffer.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refuses code points written with more bytes than they need: c0 80 decodes to 0, which
    // belongs in one byte.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Empty text passes, so hex_decode turns it into empty bytes rather than none.
bool is_hex_digits(std::string_view text) {
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::optional<Bytes> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0 || !is_hex_digits(text)) return std::nullopt;
  auto nibble = [](char c) -> std::uint8_t {
    if (c <= '9') return static_cast<std::uint8_t>(c - '0');
    // Setting bit 0x20 maps upper case to lower case, so 'F' and 'f' both give 15. This relies on
    // is_hex_digits having passed the text already.
    return static_cast<std::uint8_t>((c | 0x20) - 'a' + 10);
  };
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(nibble(text[2 * i]) << 4 | nibble(text[2 * i + 1]));
  }
  return out;
}

// Keeps empty parts: n separators give n + 1 parts, "a,,b" gives three, and empty text gives one
// empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

// ---- files ----

std::string os_error_text(int error_number) { return std::strerror(error_number); }

static Status write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // write may take only part of the data, so the loop goes on from where it stopped; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The temporary file "<path>.tmp" is created anew: a leftover or a planted link is removed first,
// and O_EXCL with O_NOFOLLOW refuses whatever appears there in between, so writes in a folder other
// users may write to never land elsewhere. A folder in its place blocks the write.
static int create_fresh_temp(const std::filesystem::path& path, mode_t perms, std::filesystem::path& tmp) {
  tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms);
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  mode_t perms = mode == FileMode::OwnerOnly ? 0600 : 0644;
  std::filesystem::path tmp;
  int fd = create_fresh_temp(path, perms, tmp);
  if (fd < 0) return fail(os_error_text(errno));
  // The mode given to open is reduced by the umask; this sets exactly 0600, before any content is
  // written.
  if (mode == FileMode::OwnerOnly) ::fchmod(fd, 0600);
  Status written = write_all(fd, content);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
  ::close(fd);
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  // rename replaces a link at the target itself, never the file it points to.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first because unlink may overwrite errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(os_error_text(e));
  }
  return {};
}

// Follows links and has no size limit, unlike read_file_capped. An empty file gives an empty
// string, not none.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Opens without following a link and accepts only a regular file.
static int open_regular_no_follow(const std::filesystem::path& path, int flags, mode_t perms) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a partner. The type is then checked
  // on the descriptor, so the file examined is the one that was opened.
  int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, perms);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Set after close, which may change errno; append_file recognises a non-regular file by this
    // value.
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> read_file_capped(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = open_regular_no_follow(path, O_RDONLY, 0);
  if (fd < 0) return std::nullopt;
  // The full limit is allocated up front, so max_bytes is also the memory cost. A longer file is
  // cut at the limit with no sign to the caller.
  std::string out(max_bytes, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    ssize_t n = ::read(fd, out.data() + got, max_bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

Status append_file(const std::filesystem::path& path, std::string_view content) {
  // 0666 leaves the rest to the umask, or to the folder's default ACL where one is set: a log in
  // the shared machine folder must take lines from every local user's agent.
  int fd = open_regular_no_follow(path, O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return fail(errno == EINVAL ? path.string() + ": keine gewoehnliche Datei" : os_error_text(errno));
  Status written = write_all(fd, content);
  ::close(fd);
  return written;
}

// ---- clock ----

namespace {
// Holds no state, so threads can share one instance. Use steady_now for intervals, since
// unix_millis jumps when the system time is set.
class RealClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_millis() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};
}  // namespace

const Clock& system_clock() {
  // Never destroyed: detached workers may still read the time while the process exits.
  static const RealClock* clock = new RealClock;
  return *clock;
}

}  // namespace wl
