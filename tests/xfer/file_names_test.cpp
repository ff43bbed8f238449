/*
 * Checks how an announced file name becomes a path that can be created: clean_file_name reduces it
 * to a plain name, and choose_free_name finds an unused one in a folder. The tests of the second
 * work on real files in a temporary folder, since the choice depends on what already exists there.
 */
#include "xfer/file_names.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

TEST(CleanFileName, KeepsOnlyAPlainNameInsideTheFolder) {
  // Pairs of announced and expected name. The NUL case passes length 8 (3 + 1 + 4), as a plain
  // literal would end at the embedded zero.
  const std::pair<std::string, std::string> cases[] = {
      {"bericht.pdf", "bericht.pdf"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"../../etc/passwd", "passwd"},
      {"/etc/shadow", "shadow"},
      {"C:\\Windows\\win.ini", "win.ini"},
      {"C:boot.ini", "C_boot.ini"},
      {"a<b>.txt", "a_b_.txt"},
      {"x:\"|?*.txt", "x_____.txt"},
      {"tab\there", "tab_here"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7f.txt", "del_.txt"},
      {"c1\xc2\x85.txt", "c1_.txt"},
      {"   ", "datei"},
      {"...", "datei"},
      {"..", "datei"},
      {"dir/", "datei"},
      {"", "datei"},
      {" . .name. . ", "name"},
      {"  Ümlaut ä.txt  ", "Ümlaut ä.txt"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"LPT1.log", "_LPT1.log"},
      {"COM9", "_COM9"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
  };
  for (const auto& [announced, cleaned] : cases) EXPECT_EQ(clean_file_name(announced), cleaned) << announced;
}

void touch(const std::filesystem::path& path) { std::ofstream(path) << "alt"; }

TEST(ChooseFreeName, NumbersTheStemAndKeepsTheExtension) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"bericht.pdf", {"bericht.pdf", "bericht (2).pdf", "bericht (3).pdf"}},
      {"archiv.tar.gz", {"archiv.tar.gz", "archiv.tar (2).gz"}},
      {"notizen", {"notizen", "notizen (2)"}},
  };
  // Creating each chosen file takes its name, so the next call has to move on to the next number.
  for (const Case& c : cases) {
    for (const std::string& expected : c.expected) {
      auto chosen = choose_free_name(dir.path(), c.name);
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->filename().string(), expected);
      touch(*chosen);
    }
  }
  // A directory occupies a name just as a file does.
  std::filesystem::create_directory(dir / "ordner");
  EXPECT_EQ(choose_free_name(dir.path(), "ordner")->filename().string(), "ordner (2)");
}

TEST(ChooseFreeName, FallbackNeverReplacesAnExistingFile) {
  test::TempDir dir;
  touch(dir / "x");
  // With x and the numbers 2 to 9999 taken, the name with the process id is left; once that exists
  // too, the result is empty.
  for (int n = 2; n <= 9999; ++n) touch(dir / ("x (" + std::to_string(n) + ")"));
  auto fallback = choose_free_name(dir.path(), "x");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->filename().string(), "x." + std::to_string(::getpid()));
  touch(*fallback);
  EXPECT_FALSE(choose_free_name(dir.path(), "x"));
}

}  // namespace
}  // namespace wl
