/*
 * Checks which folder holds the program's data and how the two logs there are written. The folder
 * depends on TN_CONFIG, on an identity file in the machine folder and on the user's environment,
 * so each test first redirects these into a temporary tree. The log tests then cover a missing
 * folder, line feeds within a message and two processes appending at the same time.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/files.h"
#include "datafiles/folders.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace fs = std::filesystem;

TEST(DataFolder, ChoiceTable) {
  struct Case {
    const char* name;
    std::optional<std::string> tn_config;  // "<tmp>" is replaced by a folder of the test
    bool machine_has_identity;
    const char* expected;  // "config", "machine" or "user"
  };
  // In order of precedence: a TN_CONFIG that is not blank, then the machine folder if it holds an
  // identity, then the user folder.
  const Case cases[] = {
      {"unset, no machine identity", std::nullopt, false, "user"},
      {"blank is ignored", std::string("   "), false, "user"},
      {"machine folder with identity", std::nullopt, true, "machine"},
      {"TN_CONFIG wins over machine folder", std::string("<tmp>"), true, "config"},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so neither the variable nor the identity file of one case reaches
    // the next.
    test::IsolatedFolders folders;
    auto config = folders.root / "cfg";
    if (c.tn_config) folders.env.set("TN_CONFIG", *c.tn_config == "<tmp>" ? config.string() : *c.tn_config);
    // The machine folder exists in every row; its mere presence must not select it, the identity
    // file must.
    fs::create_directories(folders.machine_folder());
    if (c.machine_has_identity) std::ofstream(folders.machine_folder() / "identity.txt") << "x";
    fs::path expected = std::string(c.expected) == "config"    ? config
                        : std::string(c.expected) == "machine" ? folders.machine_folder()
                                                               : folders.user_folder();
    EXPECT_EQ(config_folder(), expected) << c.name;
  }
}

TEST(DataFolder, AppdataAndRelativeFallback) {
  test::IsolatedFolders folders;
  folders.env.set("APPDATA", (folders.root / "appdata").string());
  EXPECT_EQ(user_config_folder(), folders.root / "appdata" / "Wendloop");
  folders.env.unset("APPDATA");
  // With neither APPDATA nor HOME there is no base folder left, and the result is a path relative
  // to the working directory.
  folders.env.unset("HOME");
  EXPECT_EQ(user_config_folder(), fs::path(".tarnovelle"));
}

TEST(DataFolder, MarkersAndFlags) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  EXPECT_TRUE(updates_enabled());
  fs::create_directories(folders.root / "cfg");
  // Opening the stream creates an empty file, and that is enough: the marker works by existing,
  // not by content.
  std::ofstream(folders.root / "cfg" / "noupdate");
  EXPECT_FALSE(updates_enabled());
  EXPECT_EQ(updating_flag_path(), folders.machine_folder() / "updating.flag");
  EXPECT_EQ(gui_restart_flag_path(), folders.machine_folder() / "gui-neustart.flag");
}

TEST(CaptureLog, NoFolderMeansNoWriteAndNoFolder) {
  test::IsolatedFolders folders;
  auto config = folders.root / "absent";
  folders.env.set("TN_CONFIG", config.string());
  append_capture_log("lost line");
  // The capture log must neither write nor create its folder, so the line is simply lost.
  EXPECT_FALSE(fs::exists(config));
  append_service_log("service line");  // the service log creates the folder
  auto text = read_file(config / "service.log").value_or("");
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.find(" service line\n"), std::string::npos);
  // std::stoll reads the leading digits and stops at the space, so the service line has to begin
  // with its time as a number.
  EXPECT_GT(std::stoll(text), 1600000000LL);
}

TEST(CaptureLog, LineFeedInMessageGivesTwoLines) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  fs::create_directories(folders.root / "cfg");
  append_capture_log("a\nb");
  // The message goes in as it is, with one line feed added and no time in front, so "a\nb" becomes
  // two lines.
  EXPECT_EQ(read_file(folders.root / "cfg" / "capture.log").value_or(""), "a\nb\n");
}

TEST(CaptureLog, TwoProcessesAppendWithoutLostOrTornLines) {
  test::IsolatedFolders folders;
  folders.env.set("TN_CONFIG", (folders.root / "cfg").string());
  fs::create_directories(folders.root / "cfg");
  const std::string padding(200, 'x');
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    // The child must end with _exit. Returning would let it run the rest of the test program as a
    // second copy, and a normal exit would run exit handlers inherited from the parent.
    if (children[p] == 0) {
      for (int i = 0; i < 1000; ++i) append_capture_log("p" + std::to_string(p) + " " + std::to_string(i) + " " + padding);
      ::_exit(0);
    }
  }
  // Both children are awaited before the file is read, otherwise lines could still be on their
  // way.
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
  }
  std::ifstream in(folders.root / "cfg" / "capture.log");
  std::set<std::string> seen;
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    // A line looks like "p0 17 xxx…", so the second space separates the writer and its number from
    // the padding. Two writes mixed together would disturb the 200 characters compared below.
    auto space = line.find(' ');
    auto second = line.find(' ', space + 1);
    ASSERT_NE(second, std::string::npos) << line;
    ASSERT_EQ(line.substr(second + 1), padding) << "torn line: " << line;
    seen.insert(line.substr(0, second));
  }
  EXPECT_EQ(lines, 2000);
  // 2000 lines rule out loss by count, and 2000 different keys rule out that a repeated line hides
  // a missing one.
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace wl
