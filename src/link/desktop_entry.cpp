/*
 * Reads and writes the text formats of Desktop Entries and mimeapps.list. One half turns program
 * arguments into Exec values and back, through three layers that must be undone in the reverse
 * order of writing. The other half splits a file into lines that keep their raw bytes, tracks the
 * current group, and changes just the lines of one MIME type. The editing functions take and
 * return text, so a caller combines them with the small file helpers at the end.
 */
#include "link/desktop_entry.h"

#include <system_error>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"

namespace wl::link {
namespace fs = std::filesystem;
namespace {

// An argument holding one of these must be quoted. '%' is not among them, since doubling it is
// enough.
constexpr std::string_view reserved_in_exec = " \t\n\"'\\><~|&;$*?#()`";
// Inside quotes these four take a backslash; walk_exec uses the same set to undo it, so both
// directions must change together.
constexpr std::string_view escaped_in_quotes = "\"`$\\";
constexpr std::string_view defaults_group = "[Default Applications]";

// Without a usable HOME the result is ".", which makes the fallback folders relative to the
// working directory.
fs::path home_folder() {
  auto home = env_text("HOME");
  return home && !home->empty() ? fs::path(*home) : fs::path(".");
}

fs::path env_folder_or(const char* name, const fs::path& fallback) {
  auto value = env_text(name);
  // Relative values are invalid by the base-directory rules and are ignored.
  if (value && !value->empty() && fs::path(*value).is_absolute()) return *value;
  return fallback;
}

// The outermost layer of an Exec value, so it is applied last when writing and undone first when
// reading.
std::string string_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Unknown escapes keep both characters ("\q" stays "\q"), and so does a lone backslash at the end.
// "\s" is understood here although string_escaped writes blanks as they are.
std::string string_unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char next = text[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default: out.push_back('\\'); out.push_back(next);
    }
  }
  return out;
}

std::string percent_doubled(std::string_view text) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Walks an unescaped Exec value by the quoting rule. `keep_quotes` keeps the quote marks in the
// pieces (for the display text); blanks split arguments only when `split` is set.
struct ExecWalk {
  std::vector<std::string> pieces;
  // Set when the value ended inside quotes, which exec_arguments treats as an invalid value.
  bool open_quote = false;
};

ExecWalk walk_exec(std::string_view value, bool split, bool keep_quotes) {
  std::string text = string_unescaped(value);
  ExecWalk walk;
  std::string current;
  // Separates an empty argument from no argument: for x "" the quotes set it, so the result is two
  // pieces, "x" and an empty one.
  bool in_piece = false;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Tested before the quote handling, so "%%" becomes "%" both inside and outside quotes. A
    // single '%' falls through and stays, which keeps field codes such as "%u".
    if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
      current.push_back('%');
      in_piece = true;
      ++i;
      continue;
    }
    if (quoted) {
      // A backslash counts as an escape only inside quotes and only before one of the four
      // characters; elsewhere it is an ordinary character.
      if (c == '\\' && i + 1 < text.size() && escaped_in_quotes.find(text[i + 1]) != std::string_view::npos) {
        current.push_back(text[++i]);
      } else if (c == '"') {
        quoted = false;
        if (keep_quotes) current.push_back(c);
      } else {
        current.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      in_piece = true;
      if (keep_quotes) current.push_back(c);
    } else if (split && (c == ' ' || c == '\t' || c == '\n')) {
      // Several blanks in a row, or blanks at the start, produce no empty pieces because in_piece
      // is false there.
      if (in_piece) walk.pieces.push_back(current);
      current.clear();
      in_piece = false;
    } else {
      current.push_back(c);
      in_piece = true;
    }
  }
  // Without splitting exactly one piece is stored, even for an empty value; exec_text relies on
  // that when it takes the front.
  if (in_piece || !split) walk.pieces.push_back(current);
  walk.open_quote = quoted;
  return walk;
}

// Both views point into the text given to lines_of, which must outlive them. text is a prefix of
// raw, so what follows it in raw is the line ending.
struct Line {
  std::string_view text;  // without its line break and without a CR before it
  std::string_view raw;   // as in the file, line break included
};

// Joining all raw parts gives the input back exactly. "a\r\nb" yields the texts "a" and "b" with
// the raw parts "a\r\n" and "b"; an empty text yields no lines.
std::vector<Line> lines_of(std::string_view file_text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < file_text.size()) {
    std::size_t end = file_text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? file_text.size() : end + 1;
    std::string_view raw = file_text.substr(start, next - start);
    std::string_view text = raw;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({text, raw});
    start = next;
  }
  return lines;
}

bool is_group_header(std::string_view line) { return trim(line).starts_with("["); }

// The key of a "key=value" line, and its value; none for comments and other lines.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
  if (trim(line).starts_with("#")) return std::nullopt;
  // The first '=' splits the line, so a value may contain more of them.
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::pair{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

// Empty items are dropped, so "a.desktop;;b.desktop;" gives two ids.
std::vector<std::string> desktop_ids(std::string_view value) {
  std::vector<std::string> ids;
  for (auto& item : split(value, ';')) {
    auto id = trimmed(item);
    if (!id.empty()) ids.push_back(id);
  }
  return ids;
}

// The first line break decides for the whole file; a text without one gets "\n".
std::string_view line_break_of(std::string_view file_text) {
  auto lf = file_text.find('\n');
  return lf != std::string_view::npos && lf > 0 && file_text[lf - 1] == '\r' ? "\r\n" : "\n";
}

// Applies `edit` to each default line of the MIME type; `edit` returns the new line or none to drop it.
template <class Edit>
std::string edit_default_lines(std::string_view file_text, std::string_view mime, Edit edit, bool* found) {
  // Lines that are not touched are copied raw, including comments, blank lines and other groups.
  // The MIME type counts only inside a defaults group, as the same key may appear in other groups
  // with another meaning.
  std::string out;
  bool in_defaults = false;
  for (const auto& line : lines_of(file_text)) {
    if (is_group_header(line.text)) {
      in_defaults = trim(line.text) == defaults_group;
      out += line.raw;
      continue;
    }
    auto kv = in_defaults ? key_value(line.text) : std::nullopt;
    if (!kv || kv->first != mime) {
      out += line.raw;
      continue;
    }
    if (found) *found = true;
    auto replaced = edit(kv->second, line.text);
    // Leaving the line out drops its line break too, so no blank line remains.
    if (!replaced) continue;
    // The new text takes over the old line's own ending: CRLF, LF, or nothing on an unterminated
    // last line.
    std::string_view ending = line.raw.substr(line.text.size());
    out += *replaced;
    out += ending;
  }
  return out;
}

}  // namespace

fs::path system_root() {
  auto root = env_text("TN_SYSTEM_ROOT");
  return root && !root->empty() ? fs::path(*root) : fs::path("/");
}

fs::path machine_applications_folder() { return system_root() / "usr/local/share/applications"; }

fs::path user_applications_folder() {
  return env_folder_or("XDG_DATA_HOME", home_folder() / ".local/share") / "applications";
}

fs::path user_config_home() { return env_folder_or("XDG_CONFIG_HOME", home_folder() / ".config"); }

// For a$b the quoting gives "a\$b" and the string escape then doubles the backslash: "a\\$b".
// walk_exec first turns "\\" back into "\" and then "\$" into "$"; with the layers swapped this
// would not come back unchanged.
std::string exec_quoted_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (escaped_in_quotes.find(c) != std::string_view::npos) quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return string_escaped(percent_doubled(quoted));
}

std::string exec_argument(std::string_view argument) {
  // An empty argument has to be quoted as well, or it would vanish between the blanks.
  bool reserved = argument.empty() || argument.find_first_of(reserved_in_exec) != std::string_view::npos;
  return reserved ? exec_quoted_argument(argument) : string_escaped(percent_doubled(argument));
}

std::optional<std::vector<std::string>> exec_arguments(std::string_view value) {
  auto walk = walk_exec(value, true, false);
  if (walk.open_quote) return std::nullopt;
  return walk.pieces;
}

std::string exec_text(std::string_view value) { return walk_exec(value, false, true).pieces.front(); }

std::optional<std::string> entry_value(std::string_view file_text, std::string_view key) {
  bool in_entry = false;
  for (const auto& line : lines_of(file_text)) {
    if (is_group_header(line.text)) {
      in_entry = trim(line.text) == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    auto kv = key_value(line.text);
    if (kv && kv->first == key) return std::string(kv->second);
  }
  return std::nullopt;
}

// An absent key compares unequal, so it means not hidden; the comparison is exact, and "True" does
// not count.
bool entry_is_hidden(std::string_view file_text) { return entry_value(file_text, "Hidden") == "true"; }

std::optional<std::string> mimeapps_default(std::string_view file_text, std::string_view mime) {
  bool in_defaults = false;
  for (const auto& line : lines_of(file_text)) {
    if (is_group_header(line.text)) {
      in_defaults = trim(line.text) == defaults_group;
      continue;
    }
    auto kv = in_defaults ? key_value(line.text) : std::nullopt;
    if (!kv || kv->first != mime) continue;
    auto ids = desktop_ids(kv->second);
    // A line of that type without any id does not end the search; a later one may still name a
    // default.
    if (!ids.empty()) return ids.front();
  }
  return std::nullopt;
}

std::string mimeapps_with_default(std::string_view file_text, std::string_view mime, std::string_view desktop_id) {
  std::string line = std::string(mime) + "=" + std::string(desktop_id) + ";";
  bool found = false;
  bool written = false;
  std::string out = edit_default_lines(
      file_text, mime,
      [&](std::string_view, std::string_view) -> std::optional<std::string> {
        // The first matching line takes the new default and the later ones are dropped, so one
        // line is left for the type.
        if (written) return std::nullopt;
        written = true;
        return line;
      },
      &found);
  // When nothing matched, out is still the unchanged input, and the code below builds on it.
  if (found) return out;
  // No line of that type: add one at the end of the first defaults group, or a new group.
  auto br = std::string(line_break_of(file_text));
  std::string result;
  bool in_defaults = false;
  bool added = false;
  for (const auto& l : lines_of(out)) {
    if (is_group_header(l.text)) {
      // The group ends where the next header starts, so the line goes directly before that header,
      // after any blank lines closing the group. added keeps a second defaults group from getting
      // it too.
      if (in_defaults && !added) {
        result += line + br;
        added = true;
      }
      in_defaults = trim(l.text) == defaults_group;
    }
    result += l.raw;
  }
  // The defaults group was the last one in the file, so no header followed to trigger the
  // insertion above.
  if (in_defaults && !added) {
    // An unterminated last line would otherwise run together with the new one.
    if (!result.empty() && result.back() != '\n') result += br;
    result += line + br;
    added = true;
  }
  // No defaults group at all: an empty text becomes the header line followed by the one default
  // line.
  if (!added) {
    if (!result.empty() && result.back() != '\n') result += br;
    result += std::string(defaults_group) + br + line + br;
  }
  return result;
}

// Taking "a.desktop" out of "x/y=a.desktop;b.desktop;" leaves "x/y=b.desktop;". Repeated
// occurrences of the id all go.
std::string mimeapps_without(std::string_view file_text, std::string_view mime, std::string_view desktop_id) {
  return edit_default_lines(
      file_text, mime,
      [&](std::string_view value, std::string_view whole_line) -> std::optional<std::string> {
        auto ids = desktop_ids(value);
        std::string kept;
        bool removed = false;
        for (const auto& id : ids) {
          if (id == desktop_id) removed = true;
          else kept += id + ";";
        }
        // A line that does not name the id goes back as it was, so its spacing is not normalised.
        if (!removed) return std::string(whole_line);
        if (kept.empty()) return std::nullopt;
        return std::string(mime) + "=" + kept;
      },
      nullptr);
}

Result<std::string> read_optional_file(const fs::path& path) {
  std::error_code ec;
  // A dangling link counts as existing and ends in the read error. Returning empty text for
  // something unreadable could make a caller that edits and writes back lose the content.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::string();
  auto text = read_file(path);
  if (!text) return fail(path.string() + ": nicht lesbar");
  return *text;
}

Status write_entry_file(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());
  return write_file_atomic(path, text);
}

Status remove_entry_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

}  // namespace wl::link
