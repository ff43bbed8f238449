#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"

namespace wl {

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

}  // namespace wl
