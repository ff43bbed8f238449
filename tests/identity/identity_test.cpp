/*
 * Checks how the device identity and the session password are found, validated and stored, using
 * temporary folders and a registry that is kept in JSON files. A valid identity file is used
 * first, then the registry copy; failing both, the identity is derived from the machine id, or
 * made at random if there is none. The fixture steers the data folder, the registry and the
 * machine id through environment variables, so a test can switch to a fresh place halfway through.
 * To see a derivation again, both the data folder and the registry must be changed, because either
 * one can supply the stored identity.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/env.h"
#include "base/files.h"
#include "base/text.h"
#include "crypto/identity.h"
#include "platform/system/registry.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using platform::Hive;
const std::string reg_key = "SOFTWARE\\Wendloop";

struct IdentityFixture : ::testing::Test {
  test::IsolatedFolders folders;
  std::filesystem::path config;
  // Only the machine id file is written here. The data folder is not created, so a test starts
  // without a stored identity until write_file() or the code under test puts one there.
  IdentityFixture() {
    config = folders.root / "cfg";
    folders.env.set("TN_CONFIG", config.string());
    std::ofstream(folders.root / "machine-id") << "0123456789abcdef0123456789abcdef\n";
    folders.env.set("TN_MACHINE_ID_FILE", (folders.root / "machine-id").string());
  }
  void write_file(const std::string& content) {
    std::filesystem::create_directories(config);
    std::ofstream(config / "identity.txt") << content;
  }
  // A missing file reads as empty text, so a comparison with an identity fails cleanly.
  std::string file() { return read_file(config / "identity.txt").value_or(""); }
  std::optional<std::string> registry() { return platform::registry_read_string(Hive::LocalMachine, reg_key, "identity"); }
};

const std::string upper(64, 'A');
const std::string lower_b(64, 'b');

TEST_F(IdentityFixture, UpperCaseFileWithSpacesIsUsedAndCopiedToRegistry) {
  // The surrounding blanks and the line break must be trimmed, while the upper case is kept as it
  // stands.
  write_file("  " + upper + " \n");
  EXPECT_EQ(load_device_identity(), upper);
  EXPECT_EQ(registry(), upper);
}

TEST_F(IdentityFixture, RegistryHivesThatHoldTheIdentityAreOwnerOnly) {
  write_file(upper);
  ASSERT_EQ(load_device_identity(), upper);
  // Loading the identity fills the machine hive; this extra value makes sure the user's hive file
  // exists as well before its mode is checked.
  ASSERT_TRUE(platform::registry_write_string(Hive::CurrentUser, reg_key, "probe", "x").ok());
  const auto dir = std::filesystem::path(*env_text("TN_REGISTRY_DIR"));
  for (const char* hive : {"hklm.json", "hkcu.json"}) {
    struct stat st{};
    ASSERT_EQ(::stat((dir / hive).c_str(), &st), 0) << hive;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << hive;
  }
}

TEST_F(IdentityFixture, WrongLengthFileIsReplacedByRegistryCopy) {
  // One digit short and one too long, either side of the required 64. The bad file must be
  // overwritten with the registry's value too.
  for (std::size_t length : {63u, 65u}) {
    write_file(std::string(length, 'c'));
    ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, reg_key, "identity", lower_b).ok());
    EXPECT_EQ(load_device_identity(), lower_b) << length;
    EXPECT_EQ(file(), lower_b);
  }
}

TEST_F(IdentityFixture, SameMachineIdGivesSameIdentityInFreshFolders) {
  std::string first = load_device_identity();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_TRUE(is_hex_digits(first));
  EXPECT_EQ(file(), first);
  struct stat st{};
  ASSERT_EQ(::stat((config / "identity.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second data folder and an empty registry derive the same identity again.
  folders.env.set("TN_CONFIG", (folders.root / "cfg2").string());
  // Needed along with the new data folder: with the old registry the stored copy would come back,
  // and nothing would be derived.
  folders.env.set("TN_REGISTRY_DIR", (folders.root / "registry2").string());
  EXPECT_EQ(load_device_identity(), first);
  // A different machine id gives a different one.
  folders.env.set("TN_CONFIG", (folders.root / "cfg3").string());
  folders.env.set("TN_REGISTRY_DIR", (folders.root / "registry3").string());
  std::ofstream(folders.root / "machine-id") << "ffffffffffffffffffffffffffffffff\n";
  EXPECT_NE(load_device_identity(), first);
}

TEST_F(IdentityFixture, RandomFallbackWithoutMachineId) {
  folders.env.set("TN_MACHINE_ID_FILE", (folders.root / "missing").string());
  std::string first = load_device_identity();
  // Folder and registry both move, otherwise the second call would just read back the first random
  // identity.
  folders.env.set("TN_CONFIG", (folders.root / "other").string());
  folders.env.set("TN_REGISTRY_DIR", (folders.root / "registry-other").string());
  std::string second = load_device_identity();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(second.size(), 64u);
  EXPECT_NE(first, second);
}

TEST_F(IdentityFixture, RegistryValueMustBeSixtyFourHexDigits) {
  // The length is right but z is no hex digit, so the value counts as absent. read_identity() then
  // reports nothing instead of creating an identity.
  ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, reg_key, "identity", std::string(64, 'z')).ok());
  EXPECT_FALSE(read_identity().has_value());
  ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, reg_key, "identity", " " + lower_b + " ").ok());
  EXPECT_EQ(read_identity(), lower_b);
}

TEST(SessionPassword, GeneratedPasswordsUseTheAlphabet) {
  for (int i = 0; i < 500; ++i) {
    auto pw = generate_session_password();
    ASSERT_EQ(pw.size(), 8u);
    for (char c : pw) {
      ASSERT_NE(password_alphabet.find(c), std::string_view::npos) << pw;
      // Tests the alphabet itself, not just membership in it: l, o, 0 and 1 are easily misread
      // when a password is passed on.
      ASSERT_TRUE(c != 'l' && c != 'o' && c != '0' && c != '1') << pw;
    }
  }
}

TEST_F(IdentityFixture, StoreLoadAndDeletePassword) {
  EXPECT_FALSE(load_session_password().has_value());
  ASSERT_TRUE(store_session_password(std::string(" geheim ")).ok());
  EXPECT_EQ(load_session_password(), "geheim");
  struct stat st{};
  ASSERT_EQ(::stat((config / "password.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A password of blanks is empty after trimming, and storing it deletes the file.
  ASSERT_TRUE(store_session_password(std::string("   ")).ok());
  EXPECT_FALSE(std::filesystem::exists(config / "password.txt"));
  EXPECT_TRUE(store_session_password(std::nullopt).ok());  // missing file counts as success
  // Written past the store function, to show that a file holding nothing but white space loads as
  // no password.
  std::ofstream(config / "password.txt") << "  \n";
  EXPECT_FALSE(load_session_password().has_value());
}

}  // namespace
}  // namespace wl
