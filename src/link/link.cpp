/*
 * Interprets the program's own URLs, finds a setup code appended to a program file, and passes a
 * link on through a file in the config folder. parse_link is the one place that decides what a
 * valid link is; the trailer reader sends its code through it as well. The inbox has a writing and
 * a taking side that share a path, and taking a link removes the file.
 */
#include "link/link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/text.h"
#include "datafiles/folders.h"
#include "platform/system/system.h"
#include "wire/wire_message.h"

namespace wl::link {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view trailer_magic = "TNSETUP1:";
constexpr std::string_view scheme_prefixes[] = {"wendloop://", "wendloop:", "tarnovelle://", "tarnovelle:"};

// Accepts 6 to 24 ASCII letters, digits, '-' or '_', so a code never needs decoding.
bool is_setup_code(std::string_view code) {
  if (code.size() < 6 || code.size() > 24) return false;
  for (char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' is a blank, "%XX" a byte, any other '%' stays; the bytes are read as UTF-8 with replacement.
std::string form_decoded(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_with_replacement({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<LinkTarget> meet_target(std::string_view argument, std::string_view query) {
  if (argument.empty()) return std::nullopt;
  MeetLink meet{std::string(argument), ""};
  for (const auto& part : split(query, '&')) {
    // Other query parts are ignored; if pass occurs twice the last one wins, and without it the
    // field stays empty.
    if (std::string_view(part).starts_with("pass=")) meet.pass = form_decoded(std::string_view(part).substr(5));
  }
  return meet;
}

// Everything but digits is dropped, so "123-456 789" gives "123456789". Fewer than six digits make
// the link invalid.
std::optional<LinkTarget> control_target(std::string_view argument) {
  std::string digits;
  for (char c : argument) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() < 6) return std::nullopt;
  return ControlLink{digits};
}

}  // namespace

std::optional<LinkTarget> parse_link(std::string_view text) {
  // The length is checked on the text as received, before blanks are trimmed.
  if (text.size() > max_link_bytes || text.find('\0') != std::string_view::npos || !is_valid_utf8(text)) {
    return std::nullopt;
  }
  std::string_view rest = trim(text);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Trailing slashes are already gone here; "setup/abc123/" would otherwise pass "abc123/" to
  // is_setup_code, which refuses the slash.
  bool has_scheme = false;
  for (auto prefix : scheme_prefixes) {
    if (rest.starts_with(prefix)) {
      rest.remove_prefix(prefix.size());
      has_scheme = true;
      break;
    }
  }
  if (!has_scheme) return std::nullopt;
  auto question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
  auto slash = path.find('/');
  std::string_view kind = path.substr(0, slash);
  std::string_view argument = slash == std::string_view::npos ? std::string_view() : trim(path.substr(slash + 1));
  if (kind == "meet") return meet_target(argument, query);
  if (kind == "setup") return is_setup_code(argument) ? std::optional<LinkTarget>(SetupLink{std::string(argument)}) : std::nullopt;
  if (kind == "control") return control_target(argument);
  return std::nullopt;
}

std::optional<SetupTrailer> setup_trailer_in(std::string_view file_tail) {
  if (file_tail.size() > trailer_window_bytes) file_tail = file_tail.substr(file_tail.size() - trailer_window_bytes);
  std::string text = utf8_with_replacement({reinterpret_cast<const std::uint8_t*>(file_tail.data()), file_tail.size()});
  // The last occurrence counts, because the marker text can also appear earlier in the program's
  // own bytes.
  auto at = text.rfind(trailer_magic);
  if (at == std::string::npos) return std::nullopt;
  // Exceptions are switched off, so broken JSON gives a discarded value that fails the object
  // test. Everything from the marker to the end must be one JSON value; other bytes after it make
  // the parse fail.
  auto parsed = nlohmann::json::parse(trim(std::string_view(text).substr(at + trailer_magic.size())), nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto code = parsed.find("code");
  if (code == parsed.end() || !code->is_string()) return std::nullopt;
  SetupTrailer trailer{code->get<std::string>(), ""};
  if (auto name = parsed.find("name"); name != parsed.end() && name->is_string()) trailer.name = name->get<std::string>();
  auto link = parse_link("wendloop://setup/" + trailer.code);
  // Comparing the codes catches those parse_link would shorten: "abc123?x" parses as the code
  // "abc123" and is therefore refused.
  if (!link || !std::holds_alternative<SetupLink>(*link) || std::get<SetupLink>(*link).code != trailer.code) {
    return std::nullopt;
  }
  return trailer;
}

std::optional<SetupTrailer> read_setup_trailer_from(const fs::path& program_file) {
  int fd = ::open(program_file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::string tail;
  // Anything but a regular file leaves tail empty, which ends in no trailer.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    auto size = static_cast<std::uint64_t>(info.st_size);
    // The comparison guards the unsigned subtraction, which would wrap around for a file smaller
    // than the window.
    auto start = size > trailer_window_bytes ? size - trailer_window_bytes : 0;
    tail.resize(static_cast<std::size_t>(size - start));
    std::size_t done = 0;
    // pread may deliver less than asked for, so it is repeated from the position reached.
    while (done < tail.size()) {
      ssize_t n = ::pread(fd, tail.data() + done, tail.size() - done, static_cast<off_t>(start + done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // If reading ended early, the unfilled zero bytes are cut off before the search.
    tail.resize(done);
  }
  ::close(fd);
  return setup_trailer_in(tail);
}

std::optional<SetupTrailer> read_setup_trailer() {
  auto running = platform::running_program_path();
  if (!running) return std::nullopt;
  return read_setup_trailer_from(*running);
}

fs::path inbox_path() { return config_folder() / "inbox.txt"; }

// The inbox holds a single link: a new one replaces one not yet taken.
Status hand_over_link(std::string_view text) {
  ensure_config_folder();
  return write_file_atomic(inbox_path(), trim(text));
}

std::optional<std::string> take_inbox_link() {
  auto path = inbox_path();
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from hanging if a FIFO lies
  // at that path.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // Checked on the open descriptor, so the answer concerns the very file that is read. A refused
  // file stays where it is.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  // Reading stops once the limit is passed, so at most max_link_bytes plus one chunk is held in
  // memory.
  while (text.size() <= max_link_bytes && (n = ::read(fd, chunk, sizeof chunk)) > 0) {
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  ::unlink(path.c_str());
  // The text is not parsed yet, and an empty inbox file gives an empty string instead of none.
  return trimmed(text);
}

}  // namespace wl::link
