/*
 * Runs the environment, text and file helpers against the real process environment and real files
 * under the system temp directory. The link tests share a fixture that gives each test a fresh
 * folder with one file of known text; a test plants a link to that file, calls a helper on or
 * beside the link, and checks that the helper refuses it or leaves the text unchanged.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"

namespace wl {

// The fallback 7 comes back for an unset or empty variable, zero, a negative number and text that
// is not wholly a number, such as "12x". A leading plus and surrounding blanks are accepted, so "
// 9 " gives 9. A null value in the table means the variable is unset.
TEST(EnvPositiveInt, TableOfValues) {
  struct Case { const char* value; std::uint64_t expected; };
  const Case cases[] = {{nullptr, 7}, {"", 7}, {"0", 7}, {"-3", 7}, {"abc", 7}, {"12x", 7}, {"15", 15}, {"+4", 4}, {" 9 ", 9}};
  for (const auto& c : cases) {
    if (c.value) setenv("TN_TEST_INT", c.value, 1); else unsetenv("TN_TEST_INT");
    EXPECT_EQ(env_positive_int("TN_TEST_INT", 7), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("TN_TEST_INT");
}

TEST(Text, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("Büro-PC"));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));  // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
}

TEST(Files, AtomicWriteIsOwnerOnlyAndReplaces) {
  // The process id keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("wl_base_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "secret.txt";
  ASSERT_TRUE(write_file_atomic(file, "one", FileMode::OwnerOnly).ok());
  ASSERT_TRUE(write_file_atomic(file, "two", FileMode::OwnerOnly).ok());
  EXPECT_EQ(read_file(file).value_or(""), "two");
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "secret.txt.tmp"));
  EXPECT_FALSE(write_file_atomic(dir / "missing" / "x", "a").ok());
  std::filesystem::remove_all(dir);
}

// Root writes into the machine folder, which local users may write to: a planted link must never
// steer root's write or read to another file.
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("wl_links_" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process id may have left, because create_symlink
    // fails on an existing path.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    victim_ = dir_ / "victim.txt";
    std::ofstream(victim_) << "unberuehrt";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string victim() const { return read_file(victim_).value_or("?"); }
  std::filesystem::path dir_, victim_;
};

TEST_F(PlantedLinks, AppendRefusesALinkAndKeepsItsTarget) {
  std::filesystem::create_symlink(victim_, dir_ / "service.log");
  EXPECT_FALSE(append_file(dir_ / "service.log", "root schreibt\n").ok());
  EXPECT_EQ(victim(), "unberuehrt");
  ASSERT_TRUE(append_file(dir_ / "plain.log", "a\n").ok());
  ASSERT_TRUE(append_file(dir_ / "plain.log", "b\n").ok());
  EXPECT_EQ(read_file(dir_ / "plain.log").value_or(""), "a\nb\n");
}

TEST_F(PlantedLinks, AtomicWriteIgnoresAPlantedTempLink) {
  // The old fixed temp name "<file>.tmp" was opened with O_TRUNC and followed the link.
  std::filesystem::create_symlink(victim_, dir_ / "state.json.tmp");
  // The target name is a link as well: the write must put a regular file in its place instead of
  // writing through to the victim.
  std::filesystem::create_symlink(victim_, dir_ / "state.json");
  ASSERT_TRUE(write_file_atomic(dir_ / "state.json", "{}").ok());
  EXPECT_EQ(victim(), "unberuehrt");
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "state.json"));
  EXPECT_EQ(read_file(dir_ / "state.json").value_or(""), "{}");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir_ / "state.json.tmp")));
}

TEST_F(PlantedLinks, CappedReadTakesOnlyRegularFilesUpToTheCap) {
  std::filesystem::create_symlink(victim_, dir_ / "desktop.txt");
  EXPECT_FALSE(read_file_capped(dir_ / "desktop.txt", 256).has_value());
  EXPECT_FALSE(read_file_capped(dir_, 256).has_value());
  // This device never ends and is no regular file, so a cap alone would still return 256 zero
  // bytes.
  EXPECT_FALSE(read_file_capped("/dev/zero", 256).has_value());
  std::ofstream(dir_ / "big.txt") << std::string(1 << 20, 'W');
  EXPECT_EQ(read_file_capped(dir_ / "big.txt", 256).value_or("").size(), 256u);
  EXPECT_EQ(read_file_capped(victim_, 256).value_or(""), "unberuehrt");
}

}  // namespace wl
