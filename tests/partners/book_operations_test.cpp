/*
 * Exercises the partner book from its in-memory operations down to the file, then the pieces it
 * rests on: password sealing, the sync form of an entry and the display form of an ID. The book
 * tests run on a clock set by the test and reload the file to compare it with memory. The sealing
 * tests swap the identity file in the data folder, because the key follows from it. The last
 * groups need no folder and work on plain texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "crypto/sealing.h"
#include "partners/book.h"
#include "partners/book_fixture.h"
#include "partners/secret.h"

namespace wl {
namespace {

using test::BookFolder;

constexpr std::uint64_t kNow = 1'750'000'000;

// The member order matters: the folder sets the environment before the book is built, and the
// clock handed to the book is destroyed after it.
class BookOperations : public ::testing::Test {
 protected:
  BookFolder folder;
  test::UnixClock clock{kNow};
  Book book;
  void SetUp() override { book.set_clock(clock); }
  const Partner& only(std::string_view id) {
    auto it = std::find_if(book.entries.begin(), book.entries.end(), [id](const Partner& p) { return p.id == id; });
    EXPECT_NE(it, book.entries.end()) << id;
    return *it;
  }
  // Reads the file again, so comparing it with the entries in memory shows that the operation
  // itself has saved.
  Book saved() { return Book::load(); }
};

TEST_F(BookOperations, EntryAppendsOnceAndRevivesATombstoneWithItsFields) {
  Partner& fresh = book.entry("123456789");
  EXPECT_EQ(fresh.at, kNow);
  fresh.name = "Alt";
  fresh.group = "G";
  fresh.count = 3;
  fresh.deleted = true;
  // Moves time on so that the stamp of the revived entry can be told from the one set at creation.
  clock.set_seconds(kNow + 50);
  Partner& again = book.entry("123456789");
  EXPECT_EQ(book.entries.size(), 1u);
  EXPECT_EQ(&again, &book.entries[0]);
  EXPECT_FALSE(again.deleted);
  EXPECT_EQ(again.at, kNow + 50);
  EXPECT_EQ(again.name, "Alt");
  EXPECT_EQ(again.group, "G");
  EXPECT_EQ(again.count, 3u);
  EXPECT_FALSE(std::filesystem::exists(partners_path()));  // entry alone never saves
}

TEST_F(BookOperations, NoteConnectionBooksAndSaves) {
  book.note_connection("123456789", "geheim", true);
  const Partner& p = only("123456789");
  EXPECT_EQ(p.last, kNow);
  EXPECT_EQ(p.count, 1u);
  ASSERT_TRUE(p.secret.has_value());
  EXPECT_EQ(book.password("123456789"), "geheim");
  EXPECT_EQ(saved().entries, book.entries);
}

TEST_F(BookOperations, StoredPasswordRules) {
  book.note_connection("1", "geheim", true);
  // A copy, not a reference: the next calls change this same entry, and the old sealed text is
  // needed for the comparison. Sealing the same password again would give a different text, so
  // equality means it was left alone.
  auto sealed = only("1").secret;
  book.note_connection("1", "", true);  // remember with an empty password keeps it
  EXPECT_EQ(only("1").secret, sealed);
  book.note_connection("1", "anders", false);  // remember off removes it
  EXPECT_FALSE(only("1").secret.has_value());
  book.note_connection("1", "neu", true);
  book.note_connection("1", "", false);  // asking for access removes it
  EXPECT_FALSE(only("1").secret.has_value());
  // All five calls above count as connections, whatever each did to the stored password.
  EXPECT_EQ(only("1").count, 5u);
}

TEST_F(BookOperations, CountWrapsAtThirtyTwoBits) {
  // The largest 32-bit value: one more connection gives 4294967296, which wraps to 0 instead of
  // sticking at the maximum.
  book.entry("1").count = 4294967295u;
  book.note_connection("1", "", false);
  EXPECT_EQ(only("1").count, 0u);
}

TEST_F(BookOperations, RenameAndGroupTrimAndSave) {
  book.rename("1", "  Werkstatt\t");
  EXPECT_EQ(only("1").name, "Werkstatt");
  // A name of nothing but blanks trims to the empty text and is stored as such, replacing the old
  // name.
  book.rename("1", " \t ");
  EXPECT_EQ(only("1").name, "");
  book.set_group("1", " Kunden ");
  EXPECT_EQ(only("1").group, "Kunden");
  EXPECT_EQ(saved().entries, book.entries);
}

TEST_F(BookOperations, SetPasswordSealsAGivenEmptyPasswordAndNoneClears) {
  book.set_password("1", std::string("x"));
  EXPECT_EQ(book.password("1"), "x");
  // Here an empty password is a value of its own and gets sealed, unlike in note_connection, where
  // an empty one with remember on keeps what is stored. Only nullopt clears the secret.
  book.set_password("1", std::string());
  ASSERT_TRUE(only("1").secret.has_value());
  EXPECT_EQ(book.password("1"), "");
  book.set_password("1", std::nullopt);
  EXPECT_FALSE(only("1").secret.has_value());
  EXPECT_EQ(saved().entries, book.entries);
}

TEST_F(BookOperations, PasswordOfATombstoneIsNone) {
  book.set_password("1", std::string("x"));
  // The flag is set directly and the sealed secret stays in the entry, so it is the tombstone
  // alone that makes password() and find_partner() come back with nothing.
  book.entries[0].deleted = true;
  EXPECT_EQ(book.password("1"), std::nullopt);
  EXPECT_EQ(find_partner(book.entries, "1"), nullptr);
}

TEST_F(BookOperations, GroupsAreTrimmedSortedUniqueAndLiveOnly) {
  // Entries 1 and 3 share a group and give one result, the trailing blank of entry 2 is trimmed,
  // and the blank group of entry 4 is dropped. Case counts, so the two spellings stay apart, and
  // "B" (0x42) sorts before "b" (0x62).
  for (auto [id, group] : {std::pair{"1", "B\xC3\xBCro"}, {"2", "b\xC3\xBCro "}, {"3", "B\xC3\xBCro"}, {"4", "  "}}) {
    book.entry(id).group = group;
  }
  book.entry("5").group = "Alt";
  // The entry just appended is the last one, so this turns "5" into a tombstone and its group must
  // not be listed.
  book.entries.back().deleted = true;
  EXPECT_EQ(book.groups(), (std::vector<std::string>{"B\xC3\xBCro", "b\xC3\xBCro"}));
}

TEST_F(BookOperations, SortedPartnersPutsFavouritesFirstThenNewest) {
  auto add = [&](const char* id, std::uint64_t last, bool favorite, bool deleted = false) {
    Partner& p = book.entry(id);
    p.last = last;
    p.favorite = favorite;
    p.deleted = deleted;
  };
  add("fav_old", 10, true);
  add("plain_newest", 99, false);
  add("fav_new", 20, true);
  add("gone", 1000, true, true);
  add("plain_tie_a", 5, false);
  add("plain_tie_b", 5, false);
  std::vector<std::string> ids;
  for (const auto& p : sorted_partners(book.entries)) ids.push_back(p.id);
  // "gone" is a favourite with the highest last value and would lead the list if tombstones were
  // not left out. The two entries with last 5 keep the order in which they were added.
  EXPECT_EQ(ids, (std::vector<std::string>{"fav_new", "fav_old", "plain_newest", "plain_tie_a", "plain_tie_b"}));
}

TEST_F(BookOperations, SyncDevicesCarryTombstonesAndFallBackToLast) {
  Partner& a = book.entry("1");
  // With no change time of its own, the entry is sent with its last connection as the time, here
  // 1700000000. Entry "2" has a stamp and keeps it.
  a.at = 0;
  a.last = 1700000000;
  a.secret = "00";
  Partner& b = book.entry("2");
  b.deleted = true;
  b.name = "weg";
  auto devices = book.sync_devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].at, 1700000000u);
  EXPECT_TRUE(devices[1].deleted);
  EXPECT_EQ(devices[1].at, kNow);
  EXPECT_EQ(devices[1].name, "weg");
}

TEST_F(BookOperations, SessionSecondsBookOnlyLiveEntries) {
  book.note_connection("1", "", false);
  clock.set_seconds(kNow + 60);
  EXPECT_TRUE(book.add_session_seconds("1", 42));
  EXPECT_EQ(only("1").seconds, 42u);
  EXPECT_EQ(only("1").at, kNow + 60);
  EXPECT_EQ(saved().entries, book.entries);

  // Removed while its session ran: the booking leaves the tombstone alone and writes nothing.
  Partner& removed = book.entries[0];
  removed.deleted = true;
  // Differs from both the earlier booking and the later clock value, so a booking that touched the
  // tombstone would show in the stamp.
  removed.at = kNow + 61;
  // Saved first, so that the file already holds the tombstone and its bytes can be compared after
  // the refused bookings.
  book.save();
  auto file_before = BookFolder::read(partners_path());
  clock.set_seconds(kNow + 120);
  EXPECT_FALSE(book.add_session_seconds("1", 10));
  EXPECT_TRUE(only("1").deleted);
  EXPECT_EQ(only("1").seconds, 42u);
  EXPECT_EQ(only("1").at, kNow + 61);
  // An unknown ID is refused as well and must not create an entry.
  EXPECT_FALSE(book.add_session_seconds("never-added", 10));
  EXPECT_EQ(book.entries.size(), 1u);
  EXPECT_EQ(BookFolder::read(partners_path()), file_before);
}

// ---- sealing ----

class SealedSecrets : public ::testing::Test {
 protected:
  BookFolder folder;
};

TEST_F(SealedSecrets, SealedTextIsLowerHexOfNonceCiphertextAndTag) {
  for (std::string secret : {std::string(), std::string("a"), std::string("B\xC3\xBCro-Passwort 123")}) {
    auto sealed = seal_partner_secret(secret);
    ASSERT_TRUE(sealed.has_value());
    // 12 bytes of nonce and 16 of tag make 28, plus one ciphertext byte for each plaintext byte,
    // and two hex digits for each byte. The empty secret gives 56 digits, "a" gives 58.
    EXPECT_EQ(sealed->size(), 2 * (28 + secret.size()));
    EXPECT_TRUE(std::all_of(sealed->begin(), sealed->end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        << *sealed;
    EXPECT_EQ(open_partner_secret(*sealed), secret);
  }
  EXPECT_NE(seal_partner_secret("x"), seal_partner_secret("x"));  // a fresh nonce each time
}

TEST_F(SealedSecrets, OpenOnlyUnderTheSameIdentity) {
  auto sealed = seal_partner_secret("geheim");
  ASSERT_TRUE(sealed.has_value());
  // The key follows the identity file as it is at the time of the call: the text stops opening
  // after this change and opens again once the first identity is back, so no key may be kept
  // across it.
  folder.use_identity(test::kIdentityB);
  EXPECT_EQ(open_partner_secret(*sealed), std::nullopt);
  folder.use_identity(test::kIdentityA);
  EXPECT_EQ(open_partner_secret(*sealed), "geheim");
}

TEST_F(SealedSecrets, KeyIsHkdfOfTheIdentityTextUnderTheFixedLabel) {
  auto key = partners_key();
  ASSERT_TRUE(key.ok());
  // Computed separately from partners_key() to pin the derivation. The input is the identity as
  // its 64 text characters, not the 32 bytes they would decode to; another input, label or length
  // would give another key.
  auto expected = hkdf_sha256({}, as_bytes_view(test::kIdentityA), as_bytes_view("wendloop-partners-key1"), 32);
  ASSERT_TRUE(expected.ok());
  EXPECT_TRUE(equal_constant_time(key->span(), *expected));
  auto other = partners_key_for(test::kIdentityB);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other == *key);
}

TEST_F(SealedSecrets, MalformedSealedTextsOpenAsNone) {
  auto key = partners_key();
  ASSERT_TRUE(key.ok());
  auto sealed = *seal_partner_secret("geheim");
  std::string flipped = sealed;
  // Picks a digit that is sure to differ from the present one, so the last byte of the tag changes
  // while the text stays valid hex.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  AesGcmNonce nonce{};
  // Sealed under the right key, so the tag verifies and only the check for valid UTF-8 can turn
  // the result down.
  auto non_utf8 = aes_gcm_seal(AesGcmKey(key->span()), nonce, Bytes{0xFF, 0xFE});
  ASSERT_TRUE(non_utf8.ok());
  // The short cases sit at the length limits: 24 digits are 12 bytes, a nonce with nothing after
  // it, and 26 digits leave one byte where a 16-byte tag is needed. Dropping one digit makes the
  // length odd, while dropping two keeps it even and cuts a whole byte off the tag.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"twelve_bytes", std::string(24, 'a')},
      {"thirteen_bytes_no_tag", std::string(26, 'a')},
      {"odd_length", sealed.substr(1)},
      {"not_hex", "zz" + sealed.substr(2)},
      {"flipped_tag", flipped},
      {"truncated", sealed.substr(0, sealed.size() - 2)},
      {"plaintext_not_utf8", hex_lower(nonce) + hex_lower(*non_utf8)},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(open_partner_secret(text), std::nullopt) << name;
  EXPECT_EQ(open_partner_secret(sealed), "geheim");
  // Opening accepts upper-case digits too, although sealing writes only lower-case ones.
  std::string upper = sealed;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  EXPECT_EQ(open_partner_secret(upper), "geheim");
}

TEST_F(SealedSecrets, BookPasswordFromAnotherMachineReadsAsNone) {
  Book book;
  book.set_password("1", std::string("x"));
  folder.use_identity(test::kIdentityB);
  EXPECT_EQ(book.password("1"), std::nullopt);
  // 24 digits hold no more than a nonce, so a damaged secret in the book also reads as none.
  book.entries[0].secret = std::string(24, '0');
  EXPECT_EQ(book.password("1"), std::nullopt);
}

// ---- sync device writing and reading ----

TEST(SyncDevice, WritesTheTenKeysCompactInSyncOrder) {
  // Count and seconds hold the largest 32-bit and 64-bit values, which must come out digit for
  // digit; the texts hold a quote, a backslash and a line break to be escaped.
  SyncDevice d{"123456789", "B\xC3\xBCro \"1\"", "G\\", "a\nb", true, 1700000000, 4294967295u,
               18446744073709551615ull, 1700000001, false};
  // Starts non-empty to show that the writer appends to the text and does not replace it.
  std::string out = "[";
  write_sync_device(d, out);
  EXPECT_EQ(out,
            "[{\"id\":\"123456789\",\"name\":\"B\xC3\xBCro \\\"1\\\"\",\"group\":\"G\\\\\",\"note\":\"a\\nb\","
            "\"favorite\":true,\"last\":1700000000,\"count\":4294967295,\"seconds\":18446744073709551615,"
            "\"at\":1700000001,\"deleted\":false}");
  out.clear();
  write_sync_device(SyncDevice{"1"}, out);
  EXPECT_EQ(out,
            "{\"id\":\"1\",\"name\":\"\",\"group\":\"\",\"note\":\"\",\"favorite\":false,\"last\":0,\"count\":0,"
            "\"seconds\":0,\"at\":0,\"deleted\":false}");
}

TEST(SyncDevice, ReadsByTheSameRulesAsPartners) {
  auto written = std::string();
  SyncDevice d{"9", "n", "g", "x", true, 1, 2, 3, 4, true};
  write_sync_device(d, written);
  auto back = read_sync_device(nlohmann::json::parse(written));
  ASSERT_TRUE(back.ok()) << back.error_text();
  EXPECT_EQ(*back, d);
  // An array fills the fields in order, here id, name and group; those after its end take their
  // defaults.
  auto by_position = read_sync_device(nlohmann::json::parse(R"(["9", "n", "g"])"));
  ASSERT_TRUE(by_position.ok()) << by_position.error_text();
  EXPECT_EQ(by_position->group, "g");
  EXPECT_EQ(by_position->favorite, false);
  auto unknown = read_sync_device(nlohmann::json::parse(R"({"id": "9", "secret": "x", "new": [1]})"));
  EXPECT_TRUE(unknown.ok());
  // The ID is required, 4294967296 is one more than a 32-bit count can hold, and a time cannot be
  // negative.
  for (const char* bad : {R"({"name": "x"})", R"({"id": "9", "count": 4294967296})", R"({"id": "9", "at": -1})"}) {
    auto r = read_sync_device(nlohmann::json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error_text().find("struct SyncDevice"), std::string::npos) << r.error_text();
  }
}

// ---- format_id ----

TEST(FormatId, GroupsNineAndTenByteTexts) {
  // Lengths count bytes, not characters: 9 bytes split 3-3-3, 10 bytes split 1-3-3-3, and other
  // lengths come back unchanged. If a split would fall inside a UTF-8 character, the text is left
  // whole, as with "ab" and an umlaut, whose two bytes are the third and fourth.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"987654321", "987 654 321"},
      {"1234567890", "1 234 567 890"},
      {"12345", "12345"},
      {"", ""},
      {"12345678901", "12345678901"},
      {"abcdefghi", "abc def ghi"},
      {"\xC3\xBC" "bcdefgh", "\xC3\xBC" "b cde fgh"},  // 9 bytes, no boundary inside the character
      {"ab\xC3\xBC" "defgh", "ab\xC3\xBC" "defgh"},     // a boundary would split the umlaut
      {"\xE2\x82\xAC" "4567890", "\xE2\x82\xAC" "4567890"},  // 10 bytes, boundary after byte 1 splits the euro sign
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(format_id(in), out) << in;
}

// Slides windows of 9 and 10 bytes over characters of two, three, four and one bytes, so the split
// points meet them at many offsets.
TEST(FormatId, NeverYieldsInvalidUtf8) {
  std::string bytes = "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80" "abcdefgh";
  for (std::size_t start = 0; start < bytes.size(); ++start) {
    for (std::size_t len : {9u, 10u}) {
      if (start + len > bytes.size()) continue;
      std::string in = bytes.substr(start, len);
      // A window that cuts a character at its own ends is invalid before formatting and says
      // nothing about format_id.
      if (!is_valid_utf8(in)) continue;
      EXPECT_TRUE(is_valid_utf8(format_id(in))) << start << "/" << len;
    }
  }
}

}  // namespace
}  // namespace wl
