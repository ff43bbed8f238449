/*
 * Checks that the partner book keeps its entries on the way to disk and back. The format tests
 * turn books into text and back in memory, where one bad value refuses the whole text. The file
 * tests save and load in a temporary folder, where the backup steps in for a main file that is
 * empty or unreadable, and saving must not let such a file push out good entries. The prune tests
 * set the clock by hand and check which entries are dropped once they are too old or more than
 * 200.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "partners/book.h"
#include "partners/book_fixture.h"

namespace wl {
namespace {

namespace fs = std::filesystem;
using test::BookFolder;

// The path starts at the source folder, so the working directory does not matter. A missing file
// is reported by name and then compared as empty text.
std::string golden(const char* name) {
  auto text = read_file(fs::path(WENDLOOP_SOURCE_DIR) / "tests/partners/golden" / name);
  EXPECT_TRUE(text.has_value()) << name;
  return text.value_or("");
}

Partner live(std::string id, std::uint64_t last = 0, bool favorite = false) {
  Partner p;
  p.id = std::move(id);
  p.last = last;
  p.favorite = favorite;
  return p;
}

Book book_of(std::vector<Partner> entries, std::uint32_t version = 0) {
  Book b;
  b.version = version;
  b.entries = std::move(entries);
  return b;
}

// Has to match golden/entries.json field by field, so a change here needs the same change there.
// It holds the largest 32-bit and 64-bit counts and a name with quotes, a backslash, a tab, a
// control character and a two-byte letter. The second entry sets only its id and the deleted flag,
// so the file also shows how defaults are written.
Book golden_entries_book() {
  Partner a;
  a.id = "123456789";
  a.name = "B\xC3\xBCro \"Haupt\" \\ PC\t\x01";
  a.last = 1700000000;
  a.count = 4294967295u;
  a.seconds = 18446744073709551615ull;
  a.favorite = true;
  a.secret = "00ffab";
  a.group = "B\xC3\xBCro";
  a.note = "Zeile1\nZeile2";
  a.at = 1700000001;
  Partner b;
  b.id = "9876543210";
  b.deleted = true;
  return book_of({a, b}, 3);
}

TEST(BookFormat, WritesTheGoldenFiles) {
  EXPECT_EQ(book_file_text(Book{}), golden("empty.json"));
  EXPECT_EQ(book_file_text(golden_entries_book()), golden("entries.json"));
}

TEST(BookFormat, GoldenFilesReadBackToTheSameBook) {
  auto empty = parse_book_text(golden("empty.json"));
  ASSERT_TRUE(empty.ok()) << empty.error_text();
  EXPECT_EQ(empty->version, 0u);
  EXPECT_TRUE(empty->entries.empty());
  auto full = parse_book_text(golden("entries.json"));
  ASSERT_TRUE(full.ok()) << full.error_text();
  EXPECT_EQ(full->version, 3u);
  // Comparing whole entries also proves that the largest numbers and the escaped characters come
  // back without loss.
  EXPECT_EQ(full->entries, golden_entries_book().entries);
}

TEST(BookFormat, SecretNullAndMissingBothReadAsNoneAndWriteAsNull) {
  auto book = parse_book_text(R"({"entries": [{"id": "1", "secret": null}, {"id": "2"}]})");
  ASSERT_TRUE(book.ok()) << book.error_text();
  ASSERT_EQ(book->entries.size(), 2u);
  EXPECT_FALSE(book->entries[0].secret.has_value());
  EXPECT_FALSE(book->entries[1].secret.has_value());
  auto text = book_file_text(*book);
  std::size_t nulls = 0;
  // Each search starts one place after the last hit, so both entries are counted and not the first
  // one twice.
  for (auto at = text.find("\"secret\": null"); at != std::string::npos; at = text.find("\"secret\": null", at + 1)) ++nulls;
  EXPECT_EQ(nulls, 2u);
}

TEST(BookFormat, ArrayFormsAreReadByPosition) {
  // The outer array is version, then entries, and the inner one starts with id, name, last. Values
  // left off the end keep their defaults, so count is 0. Both forms may be mixed within one list.
  auto book = parse_book_text(R"([7, [["1", "Name", 5], {"id": "2"}]])");
  ASSERT_TRUE(book.ok()) << book.error_text();
  EXPECT_EQ(book->version, 7u);
  ASSERT_EQ(book->entries.size(), 2u);
  EXPECT_EQ(book->entries[0].name, "Name");
  EXPECT_EQ(book->entries[0].last, 5u);
  EXPECT_EQ(book->entries[0].count, 0u);
  EXPECT_EQ(book->entries[1].id, "2");
  // Even the outer array may be empty, whereas an entry's array without an id is refused.
  auto short_book = parse_book_text("[]");
  ASSERT_TRUE(short_book.ok()) << short_book.error_text();
  EXPECT_TRUE(short_book->entries.empty());
}

struct BadBook {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  std::string text;
};

class BookReaderRefuses : public ::testing::TestWithParam<BadBook> {};

TEST_P(BookReaderRefuses, TheWholeText) {
  auto book = parse_book_text(GetParam().text);
  ASSERT_FALSE(book.ok());
  // The message is checked only for this one word, so the rest of its wording may change.
  EXPECT_NE(book.error_text().find("struct "), std::string::npos) << book.error_text();
}

// Each row has one flaw in a text that is otherwise acceptable. The number 4294967296 is one more
// than the largest count in the golden book. The overlong partner array has twelve values where
// eleven are allowed. In the row for a missing id, the first entry is good and is refused along
// with the second. Null is refused for name, id and entries, although secret accepts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookReaderRefuses,
    ::testing::Values(
        BadBook{"byte_order_mark", "\xEF\xBB\xBF{\"version\": 0, \"entries\": []}"},
        BadBook{"duplicate_top_key", R"({"version": 0, "version": 0, "entries": []})"},
        BadBook{"duplicate_entry_key", R"({"entries": [{"id": "1", "name": "a", "name": "b"}]})"},
        BadBook{"entry_without_id", R"({"entries": [{"id": "1"}, {"name": "b"}]})"},
        BadBook{"count_2_pow_32", R"({"entries": [{"id": "1", "count": 4294967296}]})"},
        BadBook{"version_2_pow_32", R"({"version": 4294967296, "entries": []})"},
        BadBook{"negative_last", R"({"entries": [{"id": "1", "last": -1}]})"},
        BadBook{"fractional_seconds", R"({"entries": [{"id": "1", "seconds": 2.5}]})"},
        BadBook{"null_name", R"({"entries": [{"id": "1", "name": null}]})"},
        BadBook{"null_id", R"({"entries": [{"id": null}]})"},
        BadBook{"null_entries", R"({"entries": null})"},
        BadBook{"bad_utf8", "{\"entries\": [{\"id\": \"1\", \"note\": \"\xFF\"}]}"},
        BadBook{"trailing_text", R"({"entries": []} x)"},
        BadBook{"entries_object", R"({"entries": {"id": "1"}})"},
        BadBook{"top_level_text", R"("partners")"},
        BadBook{"book_array_too_long", R"([0, [], 1])"},
        BadBook{"partner_array_too_long", R"({"entries": [["1", "", 0, 0, 0, false, null, "", "", 0, false, 1]]})"},
        BadBook{"partner_array_without_id", R"({"entries": [[]]})"},
        BadBook{"flag_as_text", R"({"entries": [{"id": "1", "deleted": "false"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BookFormat, UnknownKeysAreSkippedWhateverTheyHold) {
  // Unknown keys stand both beside the entries and inside one, holding nested objects, null and a
  // negative fraction. Such values would be refused in a known number field, but here they must be
  // passed over without being checked.
  auto book = parse_book_text(
      R"({"future": {"x": [1, {"y": null}]}, "entries": [{"id": "1", "extra": {"deep": {"k": -2.5}}}], "v2": null})");
  ASSERT_TRUE(book.ok()) << book.error_text();
  ASSERT_EQ(book->entries.size(), 1u);
  EXPECT_EQ(book->entries[0].id, "1");
}

// ---- files in a temporary data folder ----

class BookFiles : public ::testing::Test {
 protected:
  BookFolder folder;
  // The usual good state. Its version is not 0, so it differs from a default book in more than its
  // entries.
  Book two_entries = book_of({live("111111111", 5), live("222222222", 6)}, 4);
};

TEST_F(BookFiles, NoFilesGiveAnEmptyBookThatSavesAsEmptyList) {
  Book book = Book::load();
  EXPECT_EQ(book.version, 0u);
  EXPECT_TRUE(book.entries.empty());
  book.save();
  EXPECT_EQ(BookFolder::read(partners_path()), "{\n  \"version\": 0,\n  \"entries\": []\n}");
  // The temporary file must be gone after a successful save.
  EXPECT_FALSE(fs::exists(partners_temp_path()));
}

TEST_F(BookFiles, SaveWritesTheFileAndBacksUpThePreviousOne) {
  two_entries.save();
  EXPECT_EQ(BookFolder::read(partners_path()), book_file_text(two_entries));
  Book changed = two_entries;
  changed.entries.push_back(live("333333333"));
  changed.save();
  EXPECT_EQ(BookFolder::read(partners_path()), book_file_text(changed));
  // The second save has moved the state of the first into the backup, so the backup is one save
  // behind.
  EXPECT_EQ(BookFolder::read(partners_backup_path()), book_file_text(two_entries));
  EXPECT_EQ(Book::load().entries, changed.entries);
}

TEST_F(BookFiles, EmptyMainFileFallsBackToTheBackupsEntries) {
  // This main file is valid, but a list without entries is not trusted while the backup still has
  // some.
  BookFolder::write(partners_path(), book_file_text(book_of({}, 9)));
  BookFolder::write(partners_backup_path(), book_file_text(two_entries));
  EXPECT_EQ(Book::load().entries, two_entries.entries);
}

TEST_F(BookFiles, EmptyMainFileKeepsItsVersionWhenNoBackupHoldsEntries) {
  BookFolder::write(partners_path(), book_file_text(book_of({}, 9)));
  BookFolder::write(partners_backup_path(), "kaputt");
  Book book = Book::load();
  // The backup cannot be read, so the empty main file counts after all, with its version 9 instead
  // of the 0 of a new book.
  EXPECT_EQ(book.version, 9u);
  EXPECT_TRUE(book.entries.empty());
}

TEST_F(BookFiles, UnreadableMainFilesFallBackToTheBackup) {
  // The first row holds both good entries behind a byte-order mark and is still refused as a
  // whole. The fourth stops after 40 bytes, and the last puts 50 MiB of spaces before a tiny
  // object.
  const std::vector<std::pair<const char*, std::string>> bad_mains = {
      {"bom", "\xEF\xBB\xBF" + book_file_text(two_entries)},
      {"duplicate", R"({"entries": [], "entries": []})"},
      {"no_id", R"({"entries": [{"name": "x"}]})"},
      {"truncated", book_file_text(two_entries).substr(0, 40)},
      {"huge", std::string(50 * 1024 * 1024, ' ') + "{}"},
  };
  // Has an id that none of the main files contain, so a load that took entries from the main file
  // would show up.
  Book backup = book_of({live("999999999", 1)});
  BookFolder::write(partners_backup_path(), book_file_text(backup));
  for (const auto& [name, bytes] : bad_mains) {
    BookFolder::write(partners_path(), bytes);
    EXPECT_EQ(Book::load().entries, backup.entries) << name;
    // Reading the main file directly reports the error that load covers by using the backup.
    EXPECT_FALSE(Book::read_file().ok()) << name;
  }
}

TEST_F(BookFiles, CorruptMainNeverReplacesTheGoodBackup) {
  BookFolder::write(partners_path(), "{\"entries\": [");
  BookFolder::write(partners_backup_path(), book_file_text(two_entries));
  Book book = Book::load();
  ASSERT_EQ(book.entries, two_entries.entries);
  // The write of the new file fails: nothing may be lost on the way.
  fs::create_directories(partners_temp_path() / "blocked");
  book.entries.push_back(live("333333333"));
  book.save();
  // The failed save has left the main file as it was, and the backup still supplies the two old
  // entries.
  EXPECT_EQ(BookFolder::read(partners_path()), "{\"entries\": [");
  EXPECT_EQ(Book::load().entries, two_entries.entries);
  // Once the way is free the new state lands, and the unreadable file is still not made the backup.
  fs::remove_all(partners_temp_path());
  book.save();
  EXPECT_EQ(Book::load().entries, book.entries);
  // A save normally turns the old main file into the backup. Here that would have replaced two
  // good entries with broken text.
  EXPECT_EQ(BookFolder::read(partners_backup_path()), book_file_text(two_entries));
}

TEST_F(BookFiles, AnEmptyBookNeverOverwritesAFileWithEntries) {
  two_entries.save();
  auto before = BookFolder::read(partners_path());
  // With the backup gone, a new one could only come from the save below, so the later check shows
  // that the refused save stops before making one.
  fs::remove(partners_backup_path());
  Book{}.save();
  EXPECT_EQ(BookFolder::read(partners_path()), before);
  EXPECT_FALSE(fs::exists(partners_backup_path()));
  EXPECT_FALSE(fs::exists(partners_temp_path()));
}

TEST_F(BookFiles, AnEmptyBookReplacesAnUnreadableOrEmptyFile) {
  // This text has no readable entries to protect, so unlike in the test before, the empty book may
  // be written.
  BookFolder::write(partners_path(), "nicht json");
  Book{}.save();
  EXPECT_EQ(BookFolder::read(partners_path()), book_file_text(Book{}));
}

TEST_F(BookFiles, SaveCreatesMissingDataFolders) {
  // Two folder levels are missing, so the save has to create the parent as well.
  folder.folders.env.set("TN_CONFIG", (folder.data / "a/b").string());
  two_entries.save();
  EXPECT_EQ(Book::load().entries, two_entries.entries);
}

// ---- prune ----

constexpr std::uint64_t kNow = 1'800'000'000;

class BookPrune : public ::testing::Test {
 protected:
  // Declared before the book, which is given this clock in SetUp, so the clock is destroyed after
  // it.
  test::UnixClock clock{kNow};
  Book book;
  void SetUp() override { book.set_clock(clock); }
  static Partner tombstone(std::string id, std::uint64_t at) {
    Partner p = live(std::move(id));
    p.deleted = true;
    p.at = at;
    return p;
  }
};

TEST_F(BookPrune, DropsTombstonesAgedSixtyDaysExactly) {
  // The first tombstone is exactly as old as the limit and goes, while the third is one second
  // younger and stays. The survivors keep their order.
  book.entries = {tombstone("old", kNow - kTombstoneLifetimeSeconds), live("a"),
                  tombstone("young", kNow - kTombstoneLifetimeSeconds + 1), live("b")};
  book.prune();
  std::vector<std::string> ids;
  for (const auto& p : book.entries) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "young", "b"}));
}

TEST_F(BookPrune, ClockBeforeTheCutoffDropsOnlyTombstonesStampedZero) {
  // At 100 seconds the cutoff would lie before zero. It must stop at 0 and not wrap round to a
  // huge number, so the stamp 0 is dropped and 1 stays.
  clock.set_seconds(100);
  book.entries = {tombstone("zero", 0), tombstone("one", 1)};
  book.prune();
  ASSERT_EQ(book.entries.size(), 1u);
  EXPECT_EQ(book.entries[0].id, "one");
  clock.set_millis(-5000);  // before 1970: now counts as 0
  book.prune();
  EXPECT_EQ(book.entries.size(), 1u);
}

TEST_F(BookPrune, OverTwoHundredKeepsLiveEntriesFirst) {
  for (int i = 0; i < 200; ++i) book.entries.push_back(live("live" + std::to_string(i), 10));
  // Makes 201 entries. The tombstone goes although its stamp is far newer than the last value of
  // 10 in the live ones, so being live counts before age.
  book.entries.insert(book.entries.begin() + 50, tombstone("young", kNow - 10));
  book.prune();
  ASSERT_EQ(book.entries.size(), 200u);
  EXPECT_TRUE(std::none_of(book.entries.begin(), book.entries.end(), [](const Partner& p) { return p.deleted; }));
  EXPECT_EQ(book.entries.front().id, "live0");
  EXPECT_EQ(book.entries.back().id, "live199");
}

TEST_F(BookPrune, OverTwoHundredLiveDropsTheOldestLastAndOnTiesTheLaterOne) {
  for (int i = 0; i < 201; ++i) book.entries.push_back(live("e" + std::to_string(i), 1000 + i));
  // Its value would have been 1100. An entry in the middle shows that the choice goes by last and
  // not by position.
  book.entries[100].last = 1;  // the oldest
  book.prune();
  ASSERT_EQ(book.entries.size(), 200u);
  EXPECT_TRUE(std::none_of(book.entries.begin(), book.entries.end(), [](const Partner& p) { return p.id == "e100"; }));

  book.entries.clear();
  for (int i = 0; i < 201; ++i) book.entries.push_back(live("t" + std::to_string(i), 7));
  book.entries.push_back(live("fav", 0, true));
  // Removing t0 brings 202 entries down to 201, one over the limit, so exactly one has to go.
  book.entries.erase(book.entries.begin());  // 201 entries: t1..t200 and a favourite with the oldest last
  book.prune();
  ASSERT_EQ(book.entries.size(), 200u);
  // A favourite comes first even with the oldest last value, and pruning an overlong list also
  // reorders it: this entry was added at the end.
  EXPECT_EQ(book.entries.front().id, "fav");
  EXPECT_EQ(book.entries[1].id, "t1");
  EXPECT_EQ(book.entries.back().id, "t199");  // t200, equal on every key but later in the list, is dropped
}

TEST_F(BookPrune, ExactlyTwoHundredKeepsTheOrder) {
  // Entries up to e100 get last 2, later ones get 1, and e150 is a favourite. Sorting would move
  // e150 to the front, so an unchanged list shows that nothing is reordered at exactly 200.
  for (int i = 0; i < 200; ++i) book.entries.push_back(live("e" + std::to_string(i), 200 - i < 100 ? 1 : 2, i == 150));
  auto before = book.entries;
  book.prune();
  EXPECT_EQ(book.entries, before);
}

}  // namespace
}  // namespace wl
