/*
 * Checks how links are read, from whole URLs, from a setup trailer at the end of a program file,
 * and from an inbox file that passes a link between processes. Table tests feed texts to
 * parse_link and setup_trailer_in and compare the optional result, where nullopt means rejected.
 * The file tests then build real files in a temporary folder, so window limits, symlinks and
 * ownership come from the file system and not from mocks. The Inbox tests share a fixture that
 * must redirect TN_CONFIG before inbox_path is used.
 */
#include "link/link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"
#include "support/tempenv/temp_env.h"

namespace wl::link {
namespace {

// An expected value of nullopt means the text must be refused as a whole; there is no partial
// result.
struct LinkCase {
  std::string text;
  std::optional<LinkTarget> expected;
};

// Scheme and action are matched in lower case. The table pins the length limits by pairs: a setup
// code of 5 characters fails and 6 passes, 24 passes and 25 fails; a control number of 5 digits
// fails and 6 passes. Spaces inside a control number are dropped, so "123 456 789" becomes
// 123456789. In a pass value the last duplicate wins, "+" and %20 both become a space, a broken
// escape stays as typed, and the invalid byte %ff turns into the UTF-8 replacement character.
TEST(ParseLink, Table) {
  const std::vector<LinkCase> cases = {
      {"wendloop://setup/Ab-3_x9/", SetupLink{"Ab-3_x9"}},
      {"tarnovelle:control/123 456 789", ControlLink{"123456789"}},
      {"wendloop://control/12345", std::nullopt},
      {"wendloop://control/123456?x=9", ControlLink{"123456"}},
      {"WENDLOOP://setup/abcdef", std::nullopt},
      {"wendloop://Setup/abcdef", std::nullopt},
      {"wendloop://meet/room42?x=1&pass=a%20b+c", MeetLink{"room42", "a b c"}},
      {"wendloop://meet/r?pass=one&pass=two", MeetLink{"r", "two"}},
      {"wendloop://meet/r?pass=%zz%", MeetLink{"r", "%zz%"}},
      {"wendloop://meet/r?pass=100%", MeetLink{"r", "100%"}},
      {"wendloop://meet/r?pass=%ff", MeetLink{"r", "\xEF\xBF\xBD"}},
      {"wendloop://meet/r", MeetLink{"r", ""}},
      {"wendloop://meet", std::nullopt},
      {"wendloop://meet/", std::nullopt},
      {"wendloop:setup/abcde", std::nullopt},
      {"wendloop:setup/" + std::string(24, 'a'), SetupLink{std::string(24, 'a')}},
      {"wendloop:setup/" + std::string(25, 'a'), std::nullopt},
      {"wendloop:setup/abc.def", std::nullopt},
      {"  tarnovelle://setup/abcdef//  ", SetupLink{"abcdef"}},
      {"http://control/123456789", std::nullopt},
      {"wendloop://other/123456", std::nullopt},
      {"", std::nullopt},
      {std::string("wendloop://control/123\0" "456789", 25), std::nullopt},
      {"wendloop://meet/r\xC3", std::nullopt},
      {"wendloop://control/" + std::string(1 << 20, '1'), std::nullopt},
  };
  for (const auto& c : cases) {
    // One case is more than a megabyte of digits, so the failure message shows just the first 60
    // characters.
    EXPECT_EQ(parse_link(c.text), c.expected) << c.text.substr(0, 60);
  }
}

// The last magic in the text decides, and after its JSON object nothing but whitespace may follow,
// which is why a trailing " x" gives nullopt. A missing or non-string name becomes empty, while a
// missing, non-string or malformed code rejects the trailer.
TEST(SetupTrailer, Table) {
  const std::string pad(100, 'x');
  struct Case {
    std::string tail;
    std::optional<SetupTrailer> expected;
  };
  const std::vector<Case> cases = {
      {pad + "TNSETUP1:{\"code\":\"abcdef\",\"name\":\"Laden\"}\n", SetupTrailer{"abcdef", "Laden"}},
      {pad + "TNSETUP1:{\"code\":\"abcdef\"}", SetupTrailer{"abcdef", ""}},
      {pad + "TNSETUP1:{\"code\":\"abcdef\",\"name\":7}", SetupTrailer{"abcdef", ""}},
      {"TNSETUP1:{\"code\":\"first1\"}TNSETUP1:{\"code\":\"second\"}  \r\n", SetupTrailer{"second", ""}},
      {pad + "TNSETUP1:{\"code\":\"abcdef\"} x", std::nullopt},
      {pad + "TNSETUP1:{\"code\":\"abc\"}", std::nullopt},
      {pad + "TNSETUP1:{\"code\":\"abc.def\"}", std::nullopt},
      {pad + "TNSETUP1:{\"code\":123456}", std::nullopt},
      {pad + "TNSETUP1:[\"abcdef\"]", std::nullopt},
      {pad + "TNSETUP1:{\"code\":\"abcdef\"", std::nullopt},
      {"TNSETUP", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(setup_trailer_in(c.tail), c.expected) << c.tail;
}

TEST(SetupTrailer, OnlyTheLastWindowOfTheFileCounts) {
  test::TempDir dir;
  const std::string trailer = "TNSETUP1:{\"code\":\"abcdef\"}";
  // The magic straddles the border: its first 4 bytes lie before the last 4096 bytes.
  std::string across = std::string(10000, '\0') + trailer + std::string(trailer_window_bytes - trailer.size() + 4, ' ');
  // A failed write must stop the test here: a missing file also gives nullopt, so the next check
  // would pass for the wrong reason.
  ASSERT_TRUE(write_file_atomic(dir / "across", across));
  EXPECT_EQ(read_setup_trailer_from(dir / "across"), std::nullopt);
  // Trailer and newlines together fill exactly trailer_window_bytes, so the magic starts on the
  // first byte of the window. With the 26-byte trailer and a window of 4096 that means 4070
  // newlines. This is the earliest position that still counts.
  std::string inside = std::string(10000, '\0') + trailer + std::string(trailer_window_bytes - trailer.size(), '\n');
  ASSERT_TRUE(write_file_atomic(dir / "inside", inside));
  EXPECT_EQ(read_setup_trailer_from(dir / "inside"), (SetupTrailer{"abcdef", ""}));
  ASSERT_TRUE(write_file_atomic(dir / "short", "TNSET"));
  EXPECT_EQ(read_setup_trailer_from(dir / "short"), std::nullopt);
  EXPECT_EQ(read_setup_trailer_from(dir / "missing"), std::nullopt);
}

TEST(SetupTrailer, AppendedToACopyOfTheProgramStillRuns) {
  test::TempDir dir;
  auto copy = dir / "wendloop";
  std::filesystem::copy_file(WENDLOOP_BINARY, copy);
  {
    // The inner block closes the stream before the copy is read and started. Buffered text would
    // otherwise be missing from the file, and Linux refuses to execute a file that is open for
    // writing.
    std::ofstream out(copy, std::ios::app | std::ios::binary);
    out << "TNSETUP1:{\"code\":\"Ab-3_x9\",\"name\":\"Praxis\"}\n";
  }
  EXPECT_EQ(read_setup_trailer_from(copy), (SetupTrailer{"Ab-3_x9", "Praxis"}));
  // The single quotes keep a space in the temporary path from splitting the shell command.
  std::string command = "'" + copy.string() + "' --version > '" + (dir / "out").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir / "out").value_or(""), "Wendloop 0.29.4\n");
}

class Inbox : public ::testing::Test {
 protected:
  test::IsolatedFolders folders;
  void SetUp() override { folders.env.set("TN_CONFIG", (folders.root / "data").string()); }
};

TEST_F(Inbox, HandOverThenTakeTrimsAndDeletes) {
  ASSERT_TRUE(hand_over_link("  wendloop://control/123456789\n"));
  EXPECT_EQ(read_file(inbox_path()), "wendloop://control/123456789");
  // Writes the file directly, past hand_over_link, to show that taking a link trims on its own and
  // does not rely on the sender having trimmed.
  ASSERT_TRUE(write_file_atomic(inbox_path(), " wendloop://setup/abcdef \r\n"));
  EXPECT_EQ(take_inbox_link(), "wendloop://setup/abcdef");
  EXPECT_FALSE(std::filesystem::exists(inbox_path()));
  // A link can be taken once; the second call finds no file and reports nullopt.
  EXPECT_EQ(take_inbox_link(), std::nullopt);
}

TEST_F(Inbox, ASymlinkOrAFolderIsNotTaken) {
  std::filesystem::create_directories(folders.root / "data");
  ASSERT_TRUE(write_file_atomic(folders.root / "elsewhere", "wendloop://control/123456789"));
  std::filesystem::create_symlink(folders.root / "elsewhere", inbox_path());
  EXPECT_EQ(take_inbox_link(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(folders.root / "elsewhere"));
  // Removing a symlink deletes the link and not its target, which frees the path for the folder
  // below.
  std::filesystem::remove(inbox_path());
  std::filesystem::create_directory(inbox_path());
  EXPECT_EQ(take_inbox_link(), std::nullopt);
}

TEST_F(Inbox, AnotherUsersFileIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another uid";
  ASSERT_TRUE(hand_over_link("wendloop://control/123456789"));
  // The test runs as uid 0 at this point, so a file owned by uid 65534 belongs to somebody else.
  ASSERT_EQ(::chown(inbox_path().c_str(), 65534, 65534), 0);
  EXPECT_EQ(take_inbox_link(), std::nullopt);
  // The refused file stays where it is, unlike a link that was taken.
  EXPECT_TRUE(std::filesystem::exists(inbox_path()));
}

}  // namespace
}  // namespace wl::link
