// partners.json: format, strict reading, load with backup, save, prune.
#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/strict_json.h"
#include "datafiles/folders.h"
#include "partners/book.h"

namespace wl {
namespace {

using ordered_json = nlohmann::ordered_json;
using Need = StrictRecord::Need;

// Invalid UTF-8 can only come from a caller's text; it is written as U+FFFD rather than failing the save.
std::string dump_text(const ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// ordered_json writes keys in the order they are first assigned, so the order of these lines is
// part of the file's byte format; moving one changes every saved book.
ordered_json partner_json(const Partner& p) {
  ordered_json o = ordered_json::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["last"] = p.last;
  o["count"] = p.count;
  o["seconds"] = p.seconds;
  o["favorite"] = p.favorite;
  // No stored password becomes null, which read_partner takes back as none. A sealed empty
  // password is still a text, so the two stay distinct.
  o["secret"] = p.secret ? ordered_json(*p.secret) : ordered_json(nullptr);
  o["group"] = p.group;
  o["note"] = p.note;
  o["at"] = p.at;
  o["deleted"] = p.deleted;
  return o;
}

// The fields Partner and SyncDevice share, read by name (the array order is the record's own).
template <class Record>
void read_device_fields(StrictRecord& r, Record& d) {
  // The ID is the one field marked as required here.
  r.text("id", d.id, Need::required);
  r.text("name", d.name);
  r.unsigned_number("last", d.last);
  r.unsigned_number("count", d.count);
  r.unsigned_number("seconds", d.seconds);
  r.flag("favorite", d.favorite);
  r.text("group", d.group);
  r.text("note", d.note);
  r.unsigned_number("at", d.at);
  r.flag("deleted", d.deleted);
}

// "secret" is read here and not in read_device_fields because SyncDevice has no such field. The
// individual reads are not checked one by one; p may be used only once status() reports success.
Result<Partner> read_partner(const nlohmann::json& value) {
  Partner p;
  StrictRecord r(value, "struct Partner",
                 {"id", "name", "last", "count", "seconds", "favorite", "secret", "group", "note", "at", "deleted"});
  read_device_fields(r, p);
  r.text_or_null("secret", p.secret);
  if (auto s = r.status(); !s) return s.error();
  return p;
}

// Each element goes through read_partner, and the status check at the end decides whether the book
// counts at all.
Result<Book> read_book(const nlohmann::json& value) {
  Book book;
  StrictRecord r(value, "struct Book", {"version", "entries"});
  r.unsigned_number("version", book.version);
  r.list("entries", book.entries, read_partner);
  if (auto s = r.status(); !s) return s.error();
  return book;
}

// The file's bytes, refusing one too large to be a book before reading it.
Result<std::string> read_book_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("nicht lesbar: " + ec.message());
  // The limit itself still passes: 10,485,760 bytes are read, one more is refused.
  if (size > kMaxBookFileBytes) return fail("zu gross");
  auto bytes = read_file(path);
  if (!bytes) return fail("nicht lesbar");
  return std::move(*bytes);
}

Result<Book> read_book_file(const std::filesystem::path& path) {
  auto bytes = read_book_bytes(path);
  if (!bytes) return bytes.error();
  return parse_book_text(*bytes);
}

// True only for a book that parsed and has at least one entry. Tombstones count, so a book of
// nothing but removed devices is not treated as empty.
bool holds_entries(const Result<Book>& book) { return book && !book->entries.empty(); }

}  // namespace

std::filesystem::path partners_path() { return config_folder() / "partners.json"; }
std::filesystem::path partners_backup_path() { return config_folder() / "partners.bak.json"; }
std::filesystem::path partners_temp_path() { return config_folder() / "partners.json.tmp"; }

std::string book_file_text(const Book& book) {
  ordered_json root = ordered_json::object();
  root["version"] = book.version;
  ordered_json entries = ordered_json::array();
  for (const auto& p : book.entries) entries.push_back(partner_json(p));
  root["entries"] = std::move(entries);
  // dump adds no line break after the closing brace, so the file ends there.
  return dump_text(root, 2);
}

// The size limit is applied again because this function also accepts text that did not come
// through read_book_bytes.
Result<Book> parse_book_text(std::string_view text) {
  StrictJsonOptions options;
  options.max_bytes = kMaxBookFileBytes;
  auto value = parse_strict_json(text, options);
  if (!value) return with_label("struct Book", value.error());
  return read_book(*value);
}

Result<SyncDevice> read_sync_device(const nlohmann::json& value) {
  SyncDevice d;
  StrictRecord r(value, "struct SyncDevice",
                 {"id", "name", "group", "note", "favorite", "last", "count", "seconds", "at", "deleted"});
  read_device_fields(r, d);
  if (auto s = r.status(); !s) return s.error();
  return d;
}

// The key order differs from partner_json: group and note come before favorite and the counters.
// The object is added to the end of out, whose earlier content stays.
void write_sync_device(const SyncDevice& d, std::string& out) {
  ordered_json o = ordered_json::object();
  o["id"] = d.id;
  o["name"] = d.name;
  o["group"] = d.group;
  o["note"] = d.note;
  o["favorite"] = d.favorite;
  o["last"] = d.last;
  o["count"] = d.count;
  o["seconds"] = d.seconds;
  o["at"] = d.at;
  o["deleted"] = d.deleted;
  out += dump_text(o, -1);
}

Result<Book> Book::read_file() { return read_book_file(partners_path()); }

// An empty main file does not win over a backup with entries: with 0 entries in main and 3 in the
// backup, the 3 are loaded. If the backup has none either, a readable main file is returned for
// its version, and only then a default book.
Book Book::load() {
  auto main = read_file();
  if (holds_entries(main)) return std::move(*main);
  auto backup = read_book_file(partners_backup_path());
  if (holds_entries(backup)) return std::move(*backup);
  // The main file may have become readable meanwhile; it keeps its version.
  main = read_file();
  if (main) return std::move(*main);
  return Book{};
}

// The order matters: the previous file is read and judged first, then copied to the backup, and
// replaced last. The backup receives the bytes as read, not a re-serialised book.
void Book::save() const {
  std::error_code ec;
  std::filesystem::create_directories(config_folder(), ec);

  auto previous_bytes = read_book_bytes(partners_path());
  Result<Book> previous = previous_bytes ? parse_book_text(*previous_bytes) : Result<Book>(previous_bytes.error());
  // load() returns an empty book when neither file could be read; without this check, saving that
  // book could wipe a main file that has become readable again.
  if (entries.empty() && holds_entries(previous)) return;
  // An unreadable main file would overwrite the one good copy left.
  if (previous) (void)write_file_atomic(partners_backup_path(), *previous_bytes);

  (void)write_file_atomic(partners_path(), book_file_text(*this));
}

void Book::prune() {
  std::uint64_t now = now_seconds();
  // The values are unsigned, so a clock reading below 60 days would wrap to a huge cutoff and drop
  // every tombstone. With now = 10,000,000 the cutoff is 4,816,000: a tombstone stamped 4,816,000
  // goes, one stamped 4,816,001 stays.
  std::uint64_t cutoff = now >= kTombstoneLifetimeSeconds ? now - kTombstoneLifetimeSeconds : 0;
  std::erase_if(entries, [cutoff](const Partner& p) { return p.deleted && p.at <= cutoff; });
  if (entries.size() <= kMaxBookEntries) return;
  // Sorts the most expendable entries to the end: tombstones last, before them non-favourites with
  // the oldest "last". With 205 entries, 3 of them tombstones, the cut takes those 3 and then the
  // 2 lowest-ranked live ones. Book order changes only when the limit is exceeded.
  std::stable_sort(entries.begin(), entries.end(), [](const Partner& a, const Partner& b) {
    if (a.deleted != b.deleted) return !a.deleted;
    if (a.favorite != b.favorite) return a.favorite;
    return a.last > b.last;
  });
  entries.resize(kMaxBookEntries);
}

// A clock before 1970 counts as 0, since a negative value cast to unsigned would become a time far
// in the future. Partial seconds are cut off: 1,999 ms gives 1.
std::uint64_t Book::now_seconds() const {
  auto millis = clock_->unix_millis();
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis / 1000);
}

}  // namespace wl
