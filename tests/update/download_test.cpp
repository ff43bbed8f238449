/*
 * Checks how an update gets from a release record to a program file on disk. The table cases call
 * check_download directly with a body and a record, while the Download tests fetch the record from
 * the fixture's server and let download_update fetch, check, store and try the program. A refused
 * program must leave no file in the program's folder. The last tests cover the choice of folder,
 * including the fallback to the temporary folder and the conditions under which that one is
 * refused.
 */
#include "update/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/system.h"
#include "update/release.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;
using test::next_program;
using test::sha256_hex;

// Takes a real program and changes only its ELF identity, so nothing else can be the reason for a
// refusal. Byte 4 is the class, 1 for 32 bit and 2 for 64 bit. Bytes 18 and 19 hold the machine,
// low byte first: 183 is stored as 0xB7 0x00.
std::string elf_header(unsigned char elf_class, std::uint16_t machine) {
  std::string body = test::file_bytes("/bin/true");
  body[4] = static_cast<char>(elf_class);
  body[18] = static_cast<char>(machine & 0xff);
  body[19] = static_cast<char>(machine >> 8);
  return body;
}

struct CheckCase {
  const char* name;
  std::string body;
  std::uint64_t size;    // in the record
  bool right_checksum;   // the record carries the body's checksum
  std::string expected;  // empty: passes
};

class DownloadChecks : public ::testing::TestWithParam<CheckCase> {};

// Cases with several faults fix the order of the checks. "hello" has a wrong size and a wrong
// checksum but must be reported as no package, and a wrong size is reported before a wrong
// checksum.
TEST_P(DownloadChecks, RunInOrder) {
  const auto& c = GetParam();
  // The wrong checksum is still 64 hex digits, so it fails by its value and not by its form.
  ReleaseInfo info{"1", "https://h/x", c.right_checksum ? sha256_hex(c.body) : std::string(64, '0'), c.size, ""};
  auto checked = check_download(c.body, info);
  if (c.expected.empty()) {
    EXPECT_TRUE(checked) << checked.error_text();
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error_text(), c.expected);
  }
}

const std::string own = test::file_bytes("/bin/true");
// A size of 0 means that the record gives none, so the size check is left out. The literal "\x7f"
// "ELF" is split because E is a hex digit and would otherwise become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadChecks,
    ::testing::Values(
        CheckCase{"own_program", own, own.size(), true, ""},
        CheckCase{"no_size_given", own, 0, true, ""},
        CheckCase{"windows_program", "MZ" + std::string(200, '\0'), 0, true, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"empty", "", 0, true, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"magic_only", "\x7f" "ELF", 0, true, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"other_class", elf_header(1, 62), 0, true, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"other_machine", elf_header(2, 183), 0, true, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"not_a_program_and_wrong_size", "hello", 3, false, "kein Windows-Paket - Update abgebrochen"},
        CheckCase{"size_before_checksum", own, own.size() + 1, false,
                  "Groesse passt nicht (" + std::to_string(own.size()) + " statt " + std::to_string(own.size() + 1) + ")"},
        CheckCase{"wrong_checksum", own, own.size(), false, "Pruefsumme falsch"}),
    [](const auto& info) { return std::string(info.param.name); });

class Download : public test::UpdateFixture {
 protected:
  void SetUp() override {
    UpdateFixture::SetUp();
    fs::create_directories(program_folder());
  }
  fs::path program_folder() const { return temp / "prog"; }
  fs::path program() const { return program_folder() / "wendloop"; }
  // Lists the files a download may leave behind, the write test's included. With the error code a
  // missing folder gives an empty list instead of an exception.
  static std::vector<std::string> downloads_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      auto name = entry.path().filename().string();
      if (name.starts_with("tarnovelle-") || name == ".tn-write-test") names.push_back(name);
    }
    return names;
  }
};

TEST_F(Download, StoresAVerifiedProgramThatRunsBesideTheRunningOne) {
  offer_next();
  ReleaseInfo info = *fetch_release_info();
  auto file = download_update(info, program());
  ASSERT_TRUE(file) << file.error_text();
  EXPECT_EQ(*file, program_folder() / "tarnovelle-0.30.0");
  EXPECT_EQ(test::file_bytes(*file), next_program());
  EXPECT_EQ(downloads_in(program_folder()), std::vector<std::string>{"tarnovelle-0.30.0"});
}

TEST_F(Download, AWrongChecksumWritesNothing) {
  offer_next();
  ReleaseInfo info = *fetch_release_info();
  // Swaps one digit for another, so the checksum keeps its valid form and only the comparison can
  // fail.
  info.sha256[0] = info.sha256[0] == '0' ? '1' : '0';
  auto file = download_update(info, program());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error_text(), "Pruefsumme falsch");
  EXPECT_TRUE(downloads_in(program_folder()).empty());
}

TEST_F(Download, ANonHexChecksumIsAWrongOne) {
  offer_next();
  ReleaseInfo info = *fetch_release_info();
  // The record is changed after it was read, so its form was already accepted. The right length
  // with impossible digits must end as a mismatch.
  info.sha256 = std::string(64, 'z');
  auto file = download_update(info, program());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error_text(), "Pruefsumme falsch");
}

TEST_F(Download, AProgramThatFailsItsTrialRunIsRemoved) {
  std::string impostor = test::file_bytes("/bin/false");  // prints no "Wendloop" and ends with 1
  server.route("/dl/false", test::UpdateRoute::bytes(impostor));
  // Size and checksum match and the file is a real program for this machine, so only the trial run
  // can turn it down. By then it has been written, hence the check that it is gone.
  ReleaseInfo info{"0.30.0", server.url("/dl/false"), sha256_hex(impostor), impostor.size(), ""};
  auto file = download_update(info, program());
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error_text().starts_with("Probelauf")) << file.error_text();
  EXPECT_TRUE(downloads_in(program_folder()).empty());
}

TEST_F(Download, AnUnsafeVersionNamesNoFile) {
  offer_next();
  ReleaseInfo info = *fetch_release_info();
  info.version = "../x";
  auto file = download_update(info, program());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error_text(), "unvollstaendige Release-Info");
  // No request for the program was made: the version is refused before anything is fetched, as it
  // would become part of the file name.
  EXPECT_EQ(server.count("/dl/next"), 0u);
}

TEST(DownloadFolder, AnUnwritableProgramFolderFallsBackToOurTempFolder) {
  // Not even root can create files under /proc, so the program's own folder is ruled out for any
  // user.
  auto folder = download_folder_for(fs::path("/proc/1/wendloop"));
  ASSERT_TRUE(folder) << folder.error_text();
  EXPECT_EQ(*folder, fs::temp_directory_path() / "tarnovelle-update");
  // lstat looks at the entry itself; stat would follow a link and report its target.
  struct stat st {};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  // The mask 077 covers all rights of group and others: 0700 passes, 0755 leaves 055 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(DownloadFolder, ATempFolderOthersCanWriteIsRefused) {
  test::TempDir temp;
  test::ScopedEnv env;
  // fs::temp_directory_path takes TMPDIR first, so the test can prepare the fallback folder
  // itself.
  env.set("TMPDIR", temp.path().string());
  fs::create_directories(temp / "tarnovelle-update");
  ::chmod((temp / "tarnovelle-update").c_str(), 0777);
  EXPECT_FALSE(download_folder_for(std::nullopt));
  fs::remove(temp / "tarnovelle-update");
  // The link leads to a folder this user owns, so the refusal is about the link and not about its
  // target.
  fs::create_directory_symlink(temp.path(), temp / "tarnovelle-update");
  EXPECT_FALSE(download_folder_for(std::nullopt));
}

}  // namespace
}  // namespace wl::update
