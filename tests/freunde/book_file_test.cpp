// freunde.json and freunde.bak.json in a temporary data folder.
#include <gtest/gtest.h>

#include "base/files.h"
#include "freunde/records.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

// dir is declared before env, so the folder exists when the constructor puts its path into
// TN_CONFIG.
struct BookFileTest : ::testing::Test {
  test::TempDir dir;
  test::ScopedEnv env;
  BookFileTest() { env.set("TN_CONFIG", dir.path().string()); }

  static Buch book_with(const std::string& id) {
    Buch b;
    Freund f;
    f.tnid = id;
    b.freunde.push_back(f);
    return b;
  }
  // A missing file reads as "<fehlt>", which keeps it apart from an existing but empty one.
  std::string text_of(const std::string& name) { return read_file(dir / name).value_or("<fehlt>"); }
  void put(const std::string& name, const std::string& text) { ASSERT_TRUE(write_file_atomic(dir / name, text)); }
};

TEST_F(BookFileTest, NoFilesGiveTheEmptyBookAndWriteNothing) {
  Buch b = Buch::load();
  EXPECT_EQ(b, Buch{});
  EXPECT_EQ(b.version, 0u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(BookFileTest, SecondSaveKeepsTheFirstAsBackup) {
  book_with("1").save();
  const std::string first = text_of("freunde.json");
  EXPECT_FALSE(fs::exists(dir / "freunde.bak.json"));
  book_with("2").save();
  EXPECT_EQ(text_of("freunde.bak.json"), first);
  EXPECT_EQ(text_of("freunde.json"), buch_file_text(book_with("2")));
  EXPECT_FALSE(fs::exists(dir / "freunde.json.tmp"));
  EXPECT_EQ(Buch::load(), book_with("2"));
}

// An empty book is a valid state, not damage: load() returns it and does not reach for the fuller
// backup.
TEST_F(BookFileTest, EmptyBookReplacesAFullOneAndTheBackupKeepsIt) {
  book_with("1").save();
  Buch{}.save();
  EXPECT_EQ(Buch::load(), Buch{});
  EXPECT_EQ(text_of("freunde.bak.json"), buch_file_text(book_with("1")));
}

TEST_F(BookFileTest, DamagedMainFileFallsBackAndNeverReplacesTheGoodBackup) {
  const std::string good = buch_file_text(book_with("5"));
  // Four kinds of damage: no text at all, a byte-order mark before good text, one character after
  // it, and well-formed JSON whose request lacks its richtung. Both files are put back in each
  // pass because the save at the end of the previous one replaced the main file.
  for (const std::string damaged : {std::string(), std::string("\xEF\xBB\xBF") + good, good + "x",
                                    std::string(R"({"anfragen":[{"tnid":"1"}]})")}) {
    put("freunde.json", damaged);
    put("freunde.bak.json", good);
    EXPECT_EQ(Buch::load(), book_with("5"));
    book_with("6").save();
    EXPECT_EQ(text_of("freunde.bak.json"), good);  // the damaged file was not copied over it
    EXPECT_EQ(Buch::load(), book_with("6"));
  }
}

// The backup is well-formed JSON here but no book, so parsing alone is not enough to accept it.
// Loading leaves both texts on disk as they were.
TEST_F(BookFileTest, BothDamagedGiveTheEmptyBookAndChangeNothing) {
  put("freunde.json", "{");
  put("freunde.bak.json", "[1,2,3,4,5,6,7,8]");
  EXPECT_EQ(Buch::load(), Buch{});
  EXPECT_EQ(text_of("freunde.json"), "{");
  EXPECT_EQ(text_of("freunde.bak.json"), "[1,2,3,4,5,6,7,8]");
}

TEST_F(BookFileTest, FailedSaveLeavesTheFileAndALogLine) {
  book_with("1").save();
  const std::string before = text_of("freunde.json");
  // A folder where the temporary file must go: the write cannot happen, whoever runs the test.
  fs::create_directories(dir / "freunde.json.tmp" / "blocker");
  // save() gives the caller no result to test; the failure shows in capture.log, while the main
  // file keeps the first book.
  book_with("2").save();
  EXPECT_EQ(text_of("freunde.json"), before);
  EXPECT_NE(text_of("capture.log").find("Freundesliste nicht gespeichert"), std::string::npos);
}

TEST_F(BookFileTest, SaveCreatesTheDataFolder) {
  // Replaces the folder set by the constructor. Neither "neu" nor "tief" exists yet, so the save
  // has to create both levels.
  env.set("TN_CONFIG", (dir / "neu" / "tief").string());
  book_with("3").save();
  EXPECT_EQ(read_file(dir / "neu" / "tief" / "freunde.json").value_or(""), buch_file_text(book_with("3")));
}

}  // namespace
}  // namespace wl
