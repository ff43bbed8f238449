/*
 * Covers the stored list of recent meetings and the per-user protection of the passwords in it.
 * Tests go through remember_meeting or save_my_meetings and load_my_meetings, and look at the raw
 * file in between to see what really reaches the disk. The protection key lives under
 * XDG_DATA_HOME, apart from the list under TN_CONFIG, so a test can swap the key while the list
 * stays. Both variables must be set before the first load or save.
 */
#include "meet/meeting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "platform/system/user_protection.h"
#include "support/tempenv/temp_env.h"

namespace {

using namespace wl;

// A data folder and a user folder of their own for each test.
class MyMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TN_CONFIG", (dir_ / "daten").string());
    env_.set("XDG_DATA_HOME", (dir_ / "benutzer").string());
  }
  void write(const std::string& text) {
    std::filesystem::create_directories(dir_ / "daten");
    // The unnamed stream is closed at the end of this statement, so the text is on file before the
    // next load. Writing directly allows contents that the program itself would not save.
    std::ofstream(my_meetings_path()) << text;
  }
  // The marker makes a missing file differ from an empty one in comparisons.
  std::string file_text() { return read_file(my_meetings_path()).value_or("<fehlt>"); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (auto& m : load_my_meetings()) out.push_back(m.id);
    return out;
  }

  test::TempDir dir_;
  test::ScopedEnv env_;
};

Meeting meeting(std::string id, std::string passwort = "", std::string e2e = "") {
  return Meeting{std::move(id), "Titel", std::move(passwort), "", std::move(e2e)};
}

// An entry with the same id is replaced as a whole, not merged: the new empty password counts too.
TEST_F(MyMeetings, RememberMovesToTheFrontWithNewValues) {
  remember_meeting(meeting("a"));
  remember_meeting(meeting("b"));
  Meeting changed{"a", "Neu", "", "morgen", ""};
  remember_meeting(changed);
  auto list = load_my_meetings();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], changed);
  EXPECT_EQ(list[1].id, "b");
}

// The thirteenth meeting pushes out the oldest, "1", so "2" is now last.
TEST_F(MyMeetings, KeepsTwelveNewestFirst) {
  for (int i = 1; i <= 12; ++i) remember_meeting(meeting(std::to_string(i)));
  remember_meeting(meeting("neu"));
  auto list = ids();
  ASSERT_EQ(list.size(), 12u);
  EXPECT_EQ(list.front(), "neu");
  EXPECT_EQ(list.back(), "2");
}

// An id of just spaces is ignored before a file is created. Other ids are compared without
// trimming, so "x" and " x " stand side by side.
TEST_F(MyMeetings, BlankIdChangesNothingAndSpacesMakeDifferentEntries) {
  remember_meeting(meeting("   "));
  EXPECT_FALSE(std::filesystem::exists(my_meetings_path()));
  remember_meeting(meeting("x"));
  remember_meeting(meeting(" x "));
  EXPECT_EQ(ids(), (std::vector<std::string>{" x ", "x"}));
}

// Bad input never fails the load. Broken JSON or a top level that is not an array gives an empty
// list, an element that is not an object gives an empty meeting, and a field of the wrong type
// becomes "" while its neighbours are kept.
TEST_F(MyMeetings, LenientReading) {
  struct Case {
    const char* text;
    std::vector<Meeting> expected;
  };
  const Case cases[] = {
      {R"({"id":"a"})", {}},
      {"[1, 2]", {Meeting{}, Meeting{}}},
      {R"([{"id":5,"titel":"T"}])", {Meeting{"", "T", "", "", ""}}},
      {R"([{"id":"a","e2e":"schluessel"}])", {Meeting{"a", "", "", "", "schluessel"}}},
      {"kaputt", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load_my_meetings(), c.expected) << c.text;
  }
}

// Pins the exact text: two spaces of indent, keys in alphabetical order, no newline at the end. An
// empty password is stored as "", and the e2e value "geheim" is not written at all.
TEST_F(MyMeetings, LayoutOfTheFile) {
  save_my_meetings({});
  EXPECT_EQ(file_text(), "[]");
  save_my_meetings({Meeting{"1", "Tü\"t", "", "", "geheim"}, Meeting{"2", "", "", "x", ""}});
  EXPECT_EQ(file_text(),
            "[\n  {\n    \"id\": \"1\",\n    \"passwort\": \"\",\n    \"termin_text\": \"\",\n    \"titel\": \"Tü\\\"t\"\n"
            "  },\n  {\n    \"id\": \"2\",\n    \"passwort\": \"\",\n    \"termin_text\": \"x\",\n    \"titel\": \"\"\n  }\n]");
  EXPECT_FALSE(std::filesystem::exists(my_meetings_path().string() + ".tmp"));
}

TEST_F(MyMeetings, PasswordsAreProtectedInTheFile) {
  remember_meeting(meeting("a", "Passwort123", "schluessel"));
  std::string text = file_text();
  EXPECT_EQ(text.find("Passwort123"), std::string::npos);
  EXPECT_EQ(text.find("schluessel"), std::string::npos);
  auto list = load_my_meetings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].passwort, "Passwort123");
  // The meeting key is lost on purpose of the format: it is left out when saving, so a reloaded
  // entry has none.
  EXPECT_EQ(list[0].e2e, "");
  struct stat info{};
  ASSERT_EQ(::stat(user_protection_key_path().c_str(), &info), 0);
  // The key file may be read and written by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(user_protection_key_path().parent_path(), my_meetings_path().parent_path());
}

TEST_F(MyMeetings, HandWrittenPlainPasswordLoadsAndIsProtectedOnTheNextSave) {
  write(R"([{"id":"a","passwort":"klartext","termin_text":"","titel":""}])");
  EXPECT_EQ(load_my_meetings()[0].passwort, "klartext");
  // Remembering any other meeting rewrites the whole list, which protects the old plain password
  // as well. The new entry goes to the front, so "a" is at index 1 afterwards.
  remember_meeting(meeting("b"));
  EXPECT_EQ(file_text().find("klartext"), std::string::npos);
  EXPECT_EQ(load_my_meetings()[1].passwort, "klartext");
}

TEST_F(MyMeetings, ProtectedValueOfAnotherKeyGivesAnEmptyPassword) {
  remember_meeting(meeting("a", "geheim"));
  std::string stored = file_text();
  // The password was sealed with the first key. With a different user folder it cannot be opened,
  // but the entry itself survives with an empty password.
  env_.set("XDG_DATA_HOME", (dir_ / "anderer").string());  // another user's key
  auto list = load_my_meetings();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].passwort, "");
}

// Two threads with six meetings each make 12, exactly the list's limit, so a full list means no
// update was overwritten. Loading, changing and saving must therefore happen as one step in
// remember_meeting.
TEST_F(MyMeetings, ConcurrentRemembersLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 6; ++i) remember_meeting(meeting(std::to_string(t) + "-" + std::to_string(i), "pw"));
    });
  }
  for (auto& thread : threads) thread.join();
  auto list = load_my_meetings();
  EXPECT_EQ(list.size(), 12u);
  for (auto& m : list) EXPECT_EQ(m.passwort, "pw");
}

TEST(UserProtection, PlainOpenedAndUnopenable) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir.path().string());
  auto sealed = protect_for_user("Geheimnis");
  ASSERT_TRUE(sealed);
  auto opened = unprotect_for_user(*sealed);
  EXPECT_EQ(opened.kind, ProtectedKind::Opened);
  EXPECT_EQ(opened.value, "Geheimnis");
  EXPECT_NE(*protect_for_user("Geheimnis"), *sealed);  // a fresh nonce each time

  std::string damaged = *sealed;
  // Swaps one character for another valid base64 letter, so the text still decodes and it is the
  // seal that fails to open.
  damaged[10] = damaged[10] == 'A' ? 'B' : 'A';
  EXPECT_EQ(unprotect_for_user(damaged).kind, ProtectedKind::Unopenable);
  EXPECT_EQ(unprotect_for_user(damaged).value, "");
  // Text that is not in the protected form is handed back unchanged as Plain, which is what lets
  // hand-written passwords load. Looking like base64, as "abcd" does, is not enough.
  for (const char* plain : {"abcd", "klartext", "", "V0xQMQ"}) {
    EXPECT_EQ(unprotect_for_user(plain).kind, ProtectedKind::Plain) << plain;
    EXPECT_EQ(unprotect_for_user(plain).value, plain);
  }
}

// Padding is required and must stand at the end: five bytes give seven characters and one "=",
// four bytes give six and two. Foreign characters and padding alone are refused.
TEST(UserProtection, Base64) {
  EXPECT_EQ(base64_encode("WLP1x"), "V0xQMXg=");
  EXPECT_EQ(base64_decode("V0xQMXg="), "WLP1x");
  EXPECT_EQ(base64_decode("V0xQMQ=="), "WLP1");
  for (const char* bad : {"V0xQMXg", "V0x=MXg=", "V0xQ!Xg=", "===="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

}  // namespace
