// account.json: strict reading, the sealed token, and a save that never leaves a half-written file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "account/session.h"
#include "base/files.h"
#include "partners/secret.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

// Checks loading, saving and deleting of the account file on a real disk, in a user folder
// isolated for each test. Texts that a save would not produce go in as raw bytes through put(),
// and load_session must then either give a whole session or nothing. Saved sessions are read back
// twice: as stored, with the token still sealed, and through load_session, which opens it. Later
// tests look at file modes, at hard links and at a blocked save to see how the file is replaced.
struct SessionFileTest : ::testing::Test {
  test::IsolatedFolders folders;
  std::filesystem::path file() const { return folders.user_folder() / "account.json"; }
  void put(const std::string& text) {
    std::filesystem::create_directories(folders.user_folder());
    // Opening truncates the previous text, and the temporary stream closes at the end of the
    // statement, so the bytes are on disk before the caller loads them.
    std::ofstream(file(), std::ios::binary) << text;
  }
};

TEST_F(SessionFileTest, ReadingTable) {
  // This token is not empty in the file but opens to an empty text, so the emptiness check has to
  // cover the opened token too.
  const std::string sealed_empty = *seal_partner_secret("");
  struct Case {
    const char* what;
    std::string text;
    // Empty means the whole file is refused; there is no partly filled session. A missing "synced"
    // is the exception that reads as 0, while 18446744073709551616, one above the largest 64-bit
    // value, is refused rather than wrapped.
    std::optional<Session> expected;
  } cases[] = {
      {"all three", R"({"user":"anna","token":"t1","synced":17})", Session{"anna", "t1", 17}},
      {"no synced", R"({"user":"anna","token":"t1"})", Session{"anna", "t1", 0}},
      {"unknown key", R"({"user":"anna","extra":{"a":[1]},"token":"t1"})", Session{"anna", "t1", 0}},
      {"white space around", " \r\n\t{\"user\":\"a\",\"token\":\"t\"} \n", Session{"a", "t", 0}},
      {"no token", R"({"user":"anna","synced":1})", std::nullopt},
      {"empty token", R"({"user":"anna","token":""})", std::nullopt},
      {"sealed empty token", R"({"user":"anna","token":")" + sealed_empty + "\"}", std::nullopt},
      {"no user", R"({"token":"t1"})", std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF{\"user\":\"anna\",\"token\":\"t1\"}", std::nullopt},
      {"duplicate key", R"({"user":"anna","token":"t1","token":"t2"})", std::nullopt},
      {"null user", R"({"user":null,"token":"t1"})", std::nullopt},
      {"negative synced", R"({"user":"a","token":"t","synced":-1})", std::nullopt},
      {"fractional synced", R"({"user":"a","token":"t","synced":1.5})", std::nullopt},
      {"synced as text", R"({"user":"a","token":"t","synced":"5"})", std::nullopt},
      {"synced over 64 bits", R"({"user":"a","token":"t","synced":18446744073709551616})", std::nullopt},
      {"trailing text", R"({"user":"a","token":"t"} x)", std::nullopt},
      {"array form", R"(["a","t",0])", std::nullopt},
      {"bad UTF-8", "{\"user\":\"\xC3\",\"token\":\"t\"}", std::nullopt},
      {"empty file", "", std::nullopt},
      {"over 1 MiB", R"({"user":")" + std::string(2 * 1024 * 1024, 'a') + R"(","token":"t"})", std::nullopt},
  };
  for (const auto& c : cases) {
    put(c.text);
    EXPECT_EQ(load_session(), c.expected) << c.what;
  }
  // The last row left its file behind, so it has to go before the missing-file case.
  std::filesystem::remove(file());
  EXPECT_EQ(load_session(), std::nullopt) << "missing file";
}

TEST_F(SessionFileTest, SavesTheTokenSealedInTheUserFolderOnly) {
  // The configuration folder is moved elsewhere to show that the session file does not follow it.
  folders.env.set("TN_CONFIG", (folders.root / "data").string());
  ASSERT_TRUE(save_session(Session{"Jörg", "tok en+1", 42}).ok());
  EXPECT_FALSE(std::filesystem::exists(folders.root / "data" / "account.json"));
  auto text = read_file(file());
  ASSERT_TRUE(text);
  // Parsing alone leaves the token sealed, which is why its length and its opened form can be
  // checked separately.
  auto stored = parse_session_text(*text);
  ASSERT_TRUE(stored.ok()) << stored.error_text();
  EXPECT_EQ(stored->user, "Jörg");
  EXPECT_EQ(stored->synced, 42u);
  // Sealing adds 28 bytes and each byte takes two characters: 8 bytes of token give 2 * 36 = 72.
  EXPECT_EQ(stored->token.size(), 2 * (28 + std::string("tok en+1").size()));
  EXPECT_EQ(open_partner_secret(stored->token), "tok en+1");
  EXPECT_EQ(*text, session_file_text(*stored));
  EXPECT_EQ(load_session(), (Session{"Jörg", "tok en+1", 42}));
}

TEST(SessionFileText, IsTheIndentedFormWithoutFinalNewline) {
  // The token appears just as passed in, so sealing must happen before this function is called.
  EXPECT_EQ(session_file_text(Session{"anna \"A\"", "ab12", 7}),
            "{\n  \"user\": \"anna \\\"A\\\"\",\n  \"token\": \"ab12\",\n  \"synced\": 7\n}");
}

TEST_F(SessionFileTest, APlainTokenOfAnOlderFileIsSealedByTheNextSave) {
  put(R"({"user":"anna","token":"klartext","synced":3})");
  auto session = load_session();
  // A token that was never sealed still loads as it stands; the next save is what seals it.
  ASSERT_EQ(session, (Session{"anna", "klartext", 3}));
  ASSERT_TRUE(save_session(*session).ok());
  auto text = read_file(file());
  EXPECT_EQ(text->find("klartext"), std::string::npos) << *text;
  EXPECT_EQ(load_session(), session);
}

TEST_F(SessionFileTest, TheFileAndANewFolderAreTheOwnersOnly) {
  // The old file is no valid session and gets a mode open to others, so a save that kept that mode
  // would fail the check below.
  put("{}");
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(save_session(Session{"a", "t", 0}).ok());
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::filesystem::remove_all(folders.user_folder());
  ASSERT_TRUE(save_session(Session{"a", "t", 0}).ok());
  ASSERT_EQ(::stat(folders.user_folder().c_str(), &info), 0);
  // Only the bits of group and others are tested here; the owner's bits stay open.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A save replaces the file as a whole: when the new content cannot be written in full, the old
// session stays signed in, and a reader never sees a mix of both.
TEST_F(SessionFileTest, ASaveNeverWritesIntoTheOldFile) {
  ASSERT_TRUE(save_session(Session{"anna", "alt", 1}).ok());
  std::filesystem::path witness = folders.root / "witness";
  // The second name keeps the old file's data reachable. Writing in place would change what the
  // witness reads, while swapping in a new file leaves it alone.
  std::filesystem::create_hard_link(file(), witness);
  auto before = read_file(witness);
  ASSERT_TRUE(save_session(Session{"anna", "neu", 2}).ok());
  EXPECT_EQ(read_file(witness), before) << "the old file's bytes were written over";
  EXPECT_EQ(load_session(), (Session{"anna", "neu", 2}));

  // A folder that is not empty, at the path of the temporary file, cannot be opened for writing or
  // removed by a plain remove, so this save has to fail and the session before it must survive.
  std::filesystem::create_directories(folders.user_folder() / "account.json.tmp" / "blocked");
  EXPECT_FALSE(save_session(Session{"anna", "dritte", 3}).ok());
  EXPECT_EQ(load_session(), (Session{"anna", "neu", 2}));
}

TEST_F(SessionFileTest, DeletingAMissingFileDoesNothing) {
  // The first call meets no file and must pass quietly; the second one has something to delete.
  delete_session();
  EXPECT_FALSE(std::filesystem::exists(file()));
  ASSERT_TRUE(save_session(Session{"a", "t", 0}).ok());
  delete_session();
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(load_session(), std::nullopt);
}

}  // namespace
}  // namespace wl
