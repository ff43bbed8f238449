/*
 * Tests path comparison, command-line parsing, autostart, link handlers, the file-backed registry,
 * data folder removal and a failed install by calling the functions directly in the test process.
 * The test binary is therefore the running program that an autostart entry has to name to point
 * "here". Folders are steered through environment variables set to places below a temporary
 * folder, which must happen before the first call that resolves a path. Results are read back
 * through the same functions or as plain files, and the autostart entry is also given to dex and
 * desktop-file-validate.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "install/autostart.h"
#include "install/install_paths.h"
#include "install/installer.h"
#include "link/desktop_entry.h"
#include "link/url_schemes.h"
#include "platform/system/registry.h"
#include "platform/system/system.h"
#include "support/process/child_process.h"
#include "support/tempenv/temp_env.h"

namespace wl::install {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

Status put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  return write_file_atomic(file, text);
}

TEST(SamePath, ComparesFileIdentity) {
  test::TempDir dir;
  ASSERT_TRUE(put(dir / "prog", "a"));
  ASSERT_TRUE(put(dir / "PROG", "b"));
  fs::create_symlink(dir / "prog", dir / "link");
  fs::create_hard_link(dir / "prog", dir / "hard");
  struct Case {
    fs::path a, b;
    bool same;
  };
  // Files that exist are compared by identity, so a symlink, a hard link and a detour through
  // sub/.. all match, while prog and PROG are two files. When neither exists the normalised
  // spelling decides: x/../missing equals missing, but MISSING does not. One existing and one
  // missing path differ.
  const std::vector<Case> cases = {
      {dir / "prog", dir / "prog", true},
      {dir / "prog", dir / "PROG", false},
      {dir / "prog", dir / "link", true},
      {dir / "prog", dir / "hard", true},
      {dir / "prog", dir / "sub/../prog", true},
      {dir / "missing", dir / "missing", true},
      {dir / "missing", dir / "x/../missing", true},
      {dir / "missing", dir / "MISSING", false},
      {dir / "prog", dir / "missing", false},
  };
  // Must exist before the loop, since the file system resolves sub/../prog only through a real
  // folder.
  fs::create_directory(dir / "sub");
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(CommandExePath, Table) {
  // A quoted path runs to the closing quote, or to the end of the line if there is none, so it may
  // hold blanks. An unquoted one ends at the first white space after leading blanks are skipped.
  // The no-break space, bytes C2 A0, counts as white space: "/opt/a", that space and "rest" give
  // "/opt/a". Backslashes stay as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"/opt/Wendloop/wendloop\" --tray", "/opt/Wendloop/wendloop"},
      {"  /opt/Wendloop/Wendloop --tray", "/opt/Wendloop/Wendloop"},
      {"\"/opt/mit blank/w\"", "/opt/mit blank/w"},
      {"\"/opt/open quote", "/opt/open quote"},
      {"/opt/a\xC2\xA0rest", "/opt/a"},
      {"C:\\Prog\\W.exe /x", "C:\\Prog\\W.exe"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(command_exe_path(line), path) << line;
}

class Autostart : public ::testing::Test {
 protected:
  test::IsolatedFolders folders;
  // Path of the test binary, which is what set_autostart writes and autostart_points_here compares
  // with.
  std::string running = platform::running_program_path()->string();
  void SetUp() override {
    folders.env.set("XDG_CONFIG_HOME", (folders.root / "xdgconfig").string());
    folders.env.set("XDG_DATA_HOME", (folders.root / "xdgdata").string());
    folders.env.set("TN_SYSTEM_ROOT", (folders.root / "sys").string());
    folders.env.unset("XDG_CURRENT_DESKTOP");
    folders.env.unset("SUDO_UID");
    folders.env.unset("PKEXEC_UID");
  }
  void write_entry(const std::string& text) { ASSERT_TRUE(link::write_entry_file(autostart_entry_path(), text)); }
};

TEST_F(Autostart, OnOffAndWhatDexWouldRun) {
  ASSERT_TRUE(set_autostart(true));
  EXPECT_EQ(read_autostart(), "\"" + running + "\" --tray");
  EXPECT_TRUE(autostart_points_here());
  test::ChildProcess dex({"/usr/bin/dex", "--autostart", "--dry-run", "--environment", "GNOME"});
  ASSERT_EQ(dex.wait_exit(60s), 0) << dex.output();
  EXPECT_NE(dex.output().find(running), std::string::npos) << dex.output();
  test::ChildProcess validate({"/usr/bin/desktop-file-validate", autostart_entry_path().string()});
  EXPECT_EQ(validate.wait_exit(60s), 0) << validate.output();
  ASSERT_TRUE(set_autostart(false));
  EXPECT_EQ(read_autostart(), std::nullopt);
  EXPECT_TRUE(set_autostart(false));  // off without a value succeeds
}

TEST_F(Autostart, ForeignFiles) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
    bool here;
  };
  // CRLF and a path without quotes are accepted. Of two Exec lines the first wins, so the later
  // one naming this program does not count. Hidden=true reads as no autostart although Exec is
  // there, and an Exec line outside the [Desktop Entry] group is not seen.
  const std::vector<Case> cases = {
      {"[Desktop Entry]\r\nExec=" + running + " --tray\r\n", running + " --tray", true},
      {"[Desktop Entry]\nExec=\"/elsewhere/wendloop\" --tray\n", "\"/elsewhere/wendloop\" --tray", false},
      {"[Desktop Entry]\nExec=/elsewhere/wendloop\nExec=" + running + "\n", "/elsewhere/wendloop", false},
      {"[Desktop Entry]\nHidden=true\nExec=" + running + "\n", std::nullopt, false},
      {"[Desktop Entry]\nName=Wendloop\n", std::nullopt, false},
      {"Exec=" + running + "\n", std::nullopt, false},
  };
  for (const auto& c : cases) {
    write_entry(c.text);
    EXPECT_EQ(read_autostart(), c.value) << c.text;
    EXPECT_EQ(autostart_points_here(), c.here) << c.text;
  }
}

// The window start's repair steps: a foreign autostart path is rewritten, none is added, and a
// foreign "tarnovelle" handler stays.
TEST_F(Autostart, WindowStartRepairs) {
  // With no entry present the repair succeeds and does nothing; otherwise a window start would
  // switch autostart on unasked.
  ASSERT_TRUE(repair_autostart());
  EXPECT_FALSE(fs::exists(autostart_entry_path()));
  write_entry("[Desktop Entry]\nExec=\"/old/place/wendloop\" --tray\n");
  ASSERT_TRUE(repair_autostart());
  EXPECT_EQ(read_autostart(), "\"" + running + "\" --tray");
  // This entry already points here, though unquoted. The surviving X-Mine line shows that the file
  // was left alone, as a rewrite would have dropped it.
  write_entry("[Desktop Entry]\nExec=" + running + " --tray\nX-Mine=1\n");
  ASSERT_TRUE(repair_autostart());
  EXPECT_NE(read_file(autostart_entry_path()).value_or("").find("X-Mine=1"), std::string::npos);

  ASSERT_TRUE(link::write_entry_file(link::user_applications_folder() / "foreign.desktop",
                                     "[Desktop Entry]\nName=F\nExec=/bin/true %u\n"));
  const std::string list = "[Default Applications]\nx-scheme-handler/tarnovelle=foreign.desktop;\n";
  ASSERT_TRUE(link::write_entry_file(link::mimeapps_path(link::SchemeRoot::User), list));
  // The answer turns from false to true although tarnovelle still belongs to foreign.desktop, so
  // it does not depend on who handles that scheme.
  EXPECT_FALSE(link::url_handler_points_here());
  ASSERT_TRUE(link::ensure_url_schemes());
  EXPECT_TRUE(link::url_handler_points_here());
  auto after = read_file(link::mimeapps_path(link::SchemeRoot::User)).value_or("");
  EXPECT_EQ(link::mimeapps_default(after, "x-scheme-handler/tarnovelle"), "foreign.desktop");
  EXPECT_FALSE(fs::exists(link::scheme_entry_path(link::SchemeRoot::User, link::product_scheme)));
}

TEST(Registry, ADamagedHiveIsNotReplaced) {
  test::IsolatedFolders folders;
  auto hive = folders.root / "registry/hklm.json";
  // The JSON breaks off before its closing braces. Write and delete must both fail and leave the
  // bytes alone, because starting over with an empty hive would lose the other keys.
  ASSERT_TRUE(put(hive, "{\"Key\": {\"a\": \"b\""));
  EXPECT_FALSE(platform::registry_write_string(platform::Hive::LocalMachine, "Key", "c", "d"));
  EXPECT_FALSE(platform::registry_delete_tree(platform::Hive::LocalMachine, "Key"));
  EXPECT_EQ(read_file(hive), "{\"Key\": {\"a\": \"b\"");
}

TEST(Registry, NumbersOrderAndKeyTrees) {
  test::IsolatedFolders folders;
  using platform::Hive;
  ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, "A\\B", "z", "1"));
  ASSERT_TRUE(platform::registry_write_dword(Hive::LocalMachine, "A\\B", "a", 7));
  ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, "A\\B\\C", "x", "y"));
  // Shares the beginning of its name with A\B but is not below it. Deleting A\B takes A\B\C along
  // and must leave A\BC, so a plain prefix match would be wrong.
  ASSERT_TRUE(platform::registry_write_string(Hive::LocalMachine, "A\\BC", "x", "y"));
  // Names come back in the order they were written, z before a, and not sorted.
  EXPECT_EQ(platform::registry_value_names(Hive::LocalMachine, "A\\B"), (std::vector<std::string>{"z", "a"}));
  EXPECT_EQ(platform::registry_read_dword(Hive::LocalMachine, "A\\B", "a"), 7u);
  // The value exists but is a string, so reading it as a number gives nothing instead of a
  // conversion of "1".
  EXPECT_EQ(platform::registry_read_dword(Hive::LocalMachine, "A\\B", "z"), std::nullopt);
  ASSERT_TRUE(platform::registry_delete_tree(Hive::LocalMachine, "A\\B"));
  EXPECT_EQ(platform::registry_read_string(Hive::LocalMachine, "A\\B\\C", "x"), std::nullopt);
  EXPECT_EQ(platform::registry_read_string(Hive::LocalMachine, "A\\BC", "x"), "y");
}

TEST(DataFolder, ASettingsFolderLosesOnlyTheProgramsFiles) {
  test::TempDir dir;
  auto shared = dir / "Wendloop";
  ASSERT_TRUE(put(shared / "identity.txt", "x"));
  ASSERT_TRUE(put(shared / "partners.json", "x"));
  ASSERT_TRUE(put(shared / "notes.txt", "mine"));
  // With true, the program's own files are deleted by name and the folder stays as long as
  // something else is in it. Once notes.txt is gone, the second call removes state.json and then
  // the empty folder.
  ASSERT_TRUE(remove_data_folder(shared, true));
  EXPECT_FALSE(fs::exists(shared / "identity.txt"));
  EXPECT_FALSE(fs::exists(shared / "partners.json"));
  EXPECT_EQ(read_file(shared / "notes.txt"), "mine");
  fs::remove(shared / "notes.txt");
  ASSERT_TRUE(put(shared / "state.json", "x"));
  ASSERT_TRUE(remove_data_folder(shared, true));
  EXPECT_FALSE(fs::exists(shared));
}

TEST(DataFolder, AHomeIsNeverRemoved) {
  test::IsolatedFolders folders;
  auto home = folders.root / "home";
  folders.env.set("HOME", home.string());
  ASSERT_TRUE(put(home / "identity.txt", "x"));
  // The folder is left empty but stays, because it is HOME.
  ASSERT_TRUE(remove_data_folder(home, true));
  EXPECT_TRUE(fs::is_directory(home));
  EXPECT_FALSE(fs::exists(home / "identity.txt"));
  // Even when empty afterwards, and even under the program's own folder name.
  auto named = folders.root / "Wendloop";
  folders.env.set("HOME", named.string());
  ASSERT_TRUE(put(named / "mine.txt", "x"));
  // Called with false this time; HOME still protects the folder and the file in it.
  ASSERT_TRUE(remove_data_folder(named, false));
  EXPECT_TRUE(fs::exists(named / "mine.txt"));
}

TEST(ServiceSteps, AFailedInstallStartsTheServiceItStopped) {
  test::IsolatedFolders folders;
  folders.env.set("ProgramW6432", (folders.root / "pf").string());
  folders.env.set("TN_SYSTEM_ROOT", (folders.root / "sys").string());
  // The installed file cannot be moved aside under any of its twelve names.
  ASSERT_TRUE(put(installed_exe_path(), "old program"));
  for (int n = 0; n <= 11; ++n) ASSERT_TRUE(put(set_aside_path(installed_exe_path(), n) / "busy", "x"));
  std::vector<std::string> calls;
  // The callbacks note their order in calls instead of touching a service. The first one returns
  // true, and the install then stops the service before it tries to move the old program aside.
  set_service_control_for_tests({[] { return true; }, [&] { calls.push_back("stop"); }, [&] { calls.push_back("start"); },
                                 [&] { calls.push_back("remove"); }});
  auto installed = install_program(false);
  // Reset before the first assertion: a failed ASSERT leaves the test, and the callbacks hold a
  // reference to calls, which is gone by then.
  set_service_control_for_tests({});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error_text(), installed_exe_path().string() + ": liess sich nicht beiseite legen - laeuft dort noch etwas?");
  // The start must follow the stop even though the install failed in between, and nothing may be
  // removed.
  EXPECT_EQ(calls, (std::vector<std::string>{"stop", "start"}));
  // A successful install deletes the file it was started from, which here would be the test
  // binary.
  EXPECT_TRUE(fs::exists(*platform::running_program_path()));
}

}  // namespace
}  // namespace wl::install
