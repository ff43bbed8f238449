/*
 * Checks the device name from raw input to stored file, and the German wording for how long ago
 * something was. Input is sanitised before it is written to name.txt; if nothing remains, the file
 * is removed and loading falls back to the display name. Address-like names and relative times are
 * covered by tables of their own.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "datafiles/device_name.h"
#include "datafiles/folders.h"
#include "support/tempenv/temp_env.h"

namespace wl {

TEST(SanitizeDeviceName, Table) {
  struct Case { std::string in, out; };
  const std::string sixty(60, 'a');
  // The limit of 40 applies to the characters that are kept, after dropping, so leading junk does
  // not shorten the result.
  const Case cases[] = {
      {"Büro-PC #2 (alt)", "Büro-PC 2 alt"},
      {"  spaced  ", "spaced"},
      {"Пк_офис.local", "Пк_офис.local"},
      {"東京のPC", "東京のPC"},
      {"<script>", "script"},
      {"!!!", ""},
      {sixty, std::string(40, 'a')},
      {"##" + std::string(45, 'b'), std::string(40, 'b')},  // dropped characters do not count
      {"a\xC3", "a"},                                       // invalid UTF-8 byte dropped
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_device_name(c.in), c.out) << c.in;
}

TEST(NetworkAddressNames, Table) {
  struct Case { const char* name; bool address; };
  // An IPv4 address still counts as one when a space, slash or colon follows, but not when a
  // letter is attached directly. Three number groups are not enough.
  const Case cases[] = {
      {"192.168.0.10", true}, {"fe80::1", true}, {"10.0.0.1 office", true}, {"10.0.0.1/24", true},
      {"10.0.0.1:80", true}, {"office-pc", false}, {"1.2.3", false}, {"10.0.0.1x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_network_address(c.name), c.address) << c.name;
}

TEST(DeviceName, StoredNameWinsAndBlankDeletes) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  ASSERT_TRUE(store_device_name("Büro-PC #2 (alt)").ok());
  EXPECT_EQ(read_file(folders.root / "cfg" / "name.txt").value_or(""), "Büro-PC 2 alt");
  EXPECT_EQ(load_device_name(), "Büro-PC 2 alt");
  // Nothing of "###" survives sanitising, so this acts like a blank name and deletes the file
  // written above.
  ASSERT_TRUE(store_device_name("###").ok());
  EXPECT_FALSE(std::filesystem::exists(folders.root / "cfg" / "name.txt"));
  EXPECT_TRUE(store_device_name("").ok());  // deleting a missing file is fine
  EXPECT_EQ(load_device_name(), device_display_name());
}

TEST(RelativeTime, Table) {
  const std::int64_t now = 1'800'000'000'000;
  struct Case { std::int64_t t; std::string text; };
  // Times are in milliseconds. Units are cut off, not rounded up: 61 minutes give one hour and 49
  // hours give two days. Zero means never, and a time slightly ahead of now reads as just now.
  const Case cases[] = {
      {0, "noch nie"},
      {now - 59'000, "gerade eben"},
      {now + 5'000, "gerade eben"},
      {now - 5 * 60'000, "vor 5 Min."},
      {now - 61 * 60'000, "vor 1 Std."},
      {now - 30LL * 3'600'000, "gestern"},
      {now - 49LL * 3'600'000, "vor 2 Tagen"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time_text(c.t, now), c.text) << c.t;
  // With now at −1 the timestamp lies far in the future, which must not produce a negative age.
  EXPECT_EQ(relative_time_text(now - 10LL * 86'400'000, -1), "gerade eben");
}

}  // namespace wl
