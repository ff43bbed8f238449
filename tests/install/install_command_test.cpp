// The console commands run by the real program: --autostart as any user; --install and
// --uninstall as root into temporary roots, from a copy of the program (the installer deletes it).
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "platform/system/registry.h"
#include "support/process/child_process.h"
#include "support/xserver/x_server.h"
#include "support/tempenv/temp_env.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wl::read_file;
using wl::write_file_atomic;

wl::Status put(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  return write_file_atomic(file, text);
}

struct RunResult {
  // Empty if the wait gave no exit code. An empty optional equals no number, so comparing it with
  // 0 or 1 fails the check.
  std::optional<int> code;
  std::string output;
};

class Commands : public ::testing::Test {
 protected:
  wl::test::IsolatedFolders folders;
  fs::path root = folders.root.path();
  void SetUp() override {
    // The install, desktop and XDG folders are moved below the temporary root. The search lists
    // XDG_CONFIG_DIRS and XDG_DATA_DIRS are moved too, so dex and xdg-mime look here and not in
    // the machine's own folders.
    folders.env.set("ProgramW6432", (root / "pf").string());
    folders.env.set("PUBLIC", (root / "public").string());
    folders.env.set("TN_SYSTEM_ROOT", (root / "sys").string());
    folders.env.set("XDG_CONFIG_HOME", (root / "xdgconfig").string());
    folders.env.set("XDG_DATA_HOME", (root / "xdgdata").string());
    folders.env.set("XDG_CONFIG_DIRS", (root / "etcxdg").string());
    folders.env.set("XDG_DATA_DIRS", (root / "sys/usr/local/share").string());
    folders.env.set("TN_RELAY", "ws://127.0.0.1:9/tn/ws");
    // Left over from the caller's desktop or from a run through sudo or pkexec, these could steer
    // the program. Tests that need one set it themselves.
    for (auto name : {"ProgramFiles", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "SUDO_UID", "PKEXEC_UID"}) {
      folders.env.unset(name);
    }
  }
  fs::path installed() const { return root / "pf/Wendloop/wendloop"; }
  fs::path menu_entry() const { return root / "sys/usr/local/share/applications/Wendloop.desktop"; }
  fs::path launcher() const { return root / "public/Desktop/Wendloop.desktop"; }
  fs::path setup_copy(const std::string& name = "wendloop-setup") {
    auto copy = root / "download" / name;
    fs::create_directories(copy.parent_path());
    fs::copy_file(WENDLOOP_BINARY, copy, fs::copy_options::overwrite_existing);
    return copy;
  }
  RunResult run(std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
    wl::test::ChildProcess child(std::move(argv), std::move(env));
    RunResult result{child.wait_exit(120s), ""};
    result.output = wl::trimmed(child.output());
    return result;
  }
  // Every file and folder below the roots the installer writes to.
  std::set<std::string> listing() const {
    // Names are relative to root and kept in a set, so two listings compare equal whatever order
    // the folders were read in. File contents are not part of it.
    std::set<std::string> names;
    for (auto sub : {"pf", "public", "sys", "xdgconfig", "xdgdata"}) {
      // A root that does not exist yet sets ec and is passed over instead of throwing; before the
      // first install pf is such a case.
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root / sub, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
        names.insert(fs::relative(it->path(), root).string());
      }
    }
    return names;
  }
  static bool validates(const fs::path& entry) {
    wl::test::ChildProcess validate({"/usr/bin/desktop-file-validate", entry.string()});
    return validate.wait_exit(60s) == 0;
  }
  void skip_unless_root() {
    if (::geteuid() != 0) GTEST_SKIP() << "installing into the machine-wide roots needs root";
  }
};

// Builds the quoted form in which the program prints the autostart value: backslash and quote get
// a backslash in front, other bytes stay. The value "/opt/w" --tray, quotes included, becomes
// "\"/opt/w\" --tray".
std::string debug_form(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

TEST_F(Commands, AutostartTable) {
  auto program = WENDLOOP_BINARY;
  auto now = [&](const std::string& value, bool here) {
    return "Autostart jetzt: " + value + " (zeigt hierher: " + (here ? "true" : "false") + ")";
  };
  const std::string on_value = "Some(" + debug_form("\"" + std::string(program) + "\" --tray") + ")";
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // The rows share one autostart entry, so their order matters: a status line shows what the rows
  // before it left behind. "On" with a capital letter does not switch anything. It prints the
  // status line alone, without "Autostart an", and the value it shows was set by the row before.
  const std::vector<Case> cases = {
      {{"--autostart", "off"}, "Autostart aus\n" + now("None", false)},
      {{"--autostart"}, now("None", false)},
      {{"--autostart", "on"}, "Autostart an\n" + now(on_value, true)},
      {{"--autostart", "On"}, now(on_value, true)},
      {{"--autostart", "off"}, "Autostart aus\n" + now("None", false)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto result = run(argv);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.output, c.output) << c.args.back();
  }
}

// The name of the copy holds blanks, quotes, a dollar, a percent sign, a backslash and umlauts,
// some of which must be escaped in the Exec line. The command has to print the path as it is on
// disk, while the file still passes the validator.
TEST_F(Commands, AutostartKeepsAwkwardPathsIntact) {
  auto copy = setup_copy("w \"q\" $HOME 100% back\\slash Grüße");
  auto result = run({copy.string(), "--autostart", "on"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.output, "Autostart an\nAutostart jetzt: Some(" + debug_form("\"" + copy.string() + "\" --tray") +
                               ") (zeigt hierher: true)");
  wl::test::ChildProcess validate({"/usr/bin/desktop-file-validate", (root / "xdgconfig/autostart/Wendloop.desktop").string()});
  EXPECT_EQ(validate.wait_exit(60s), 0) << validate.output();
  // dex 0.9 undoes neither "%%" nor backslash escapes; a blank and an umlaut it runs as written.
  auto plain = setup_copy("mit blank Grüße");
  ASSERT_EQ(run({plain.string(), "--autostart", "on"}).code, 0);
  // With --dry-run dex prints the command it would start, so this checks how another program reads
  // the entry without launching anything.
  wl::test::ChildProcess dex({"/usr/bin/dex", "--autostart", "--dry-run", "--environment", "GNOME"});
  ASSERT_EQ(dex.wait_exit(60s), 0);
  EXPECT_NE(dex.output().find("Executing command: " + plain.string() + " --tray"), std::string::npos) << dex.output();
}

TEST_F(Commands, AutostartFailurePrintsAndExitsOne) {
  // The autostart folder is a file: the entry cannot be written.
  ASSERT_TRUE(put(root / "xdgconfig/autostart", "x"));
  auto result = run({WENDLOOP_BINARY, "--autostart", "on"});
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.output.starts_with("FAIL: ")) << result.output;
  EXPECT_NE(result.output.find("Autostart jetzt: None (zeigt hierher: false)"), std::string::npos);
}

TEST_F(Commands, InstallThenUninstallLeavesWhatWasThere) {
  skip_unless_root();
  // Foreign files that must come through untouched.
  const std::string foreign_list = "# fremd\r\n[Default Applications]\r\ntext/html=ff.desktop\r\n";
  ASSERT_TRUE(put(root / "sys/usr/local/share/applications/mimeapps.list", foreign_list));
  ASSERT_TRUE(put(root / "public/Desktop/other.desktop", "[Desktop Entry]\n"));
  // Taken after the foreign files are in place and before the install, so it is the state the
  // uninstall must return to. The setup copy lies in download, which listing() leaves out.
  const auto before = listing();

  auto setup = setup_copy();
  auto result = run({setup.string(), "--install"});
  ASSERT_EQ(result.code, 0) << result.output;
  EXPECT_EQ(result.output, "installiert nach " + (root / "pf/Wendloop").string());
  EXPECT_FALSE(fs::exists(setup)) << "the setup file deletes itself";
  struct stat info {};
  ASSERT_EQ(::stat(installed().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(installed()), read_file(WENDLOOP_BINARY));
  EXPECT_TRUE(validates(menu_entry()));
  EXPECT_TRUE(validates(launcher()));
  for (auto scheme : {"wendloop", "tarnovelle"}) {
    EXPECT_TRUE(validates(root / "sys/usr/local/share/applications" / (std::string("wendloop-scheme-") + scheme + ".desktop")));
    wl::test::ChildProcess query({"/usr/bin/xdg-mime", "query", "default", std::string("x-scheme-handler/") + scheme});
    ASSERT_EQ(query.wait_exit(60s), 0);
    EXPECT_EQ(wl::trimmed(query.output()), std::string("wendloop-scheme-") + scheme + ".desktop");
  }
  using wl::platform::Hive;
  const char* key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Wendloop";
  EXPECT_EQ(wl::platform::registry_value_names(Hive::LocalMachine, key),
            (std::vector<std::string>{"DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation",
                                      "UninstallString", "QuietUninstallString", "NoModify", "NoRepair",
                                      "EstimatedSize", "URLInfoAbout"}));
  EXPECT_EQ(wl::platform::registry_read_string(Hive::LocalMachine, key, "UninstallString"),
            "\"" + installed().string() + "\" --uninstall");
  // Whole KiB, rounded down: a program of 1,050,000 bytes is entered as 1025.
  EXPECT_EQ(wl::platform::registry_read_dword(Hive::LocalMachine, key, "EstimatedSize"), fs::file_size(installed()) >> 10);

  auto gone = run({installed().string(), "--uninstall"});
  EXPECT_EQ(gone.code, 0) << gone.output;
  EXPECT_EQ(gone.output, "deinstalliert");
  // Folders are listed too, so an empty one left behind would fail here.
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(read_file(root / "sys/usr/local/share/applications/mimeapps.list"), foreign_list);
}


// A second install started from the installed program acts as a repair: menu entry and launcher
// come back, the stale set-aside copy goes, and the program file is kept.
TEST_F(Commands, InstallFromTheInstalledCopyCopiesNothing) {
  skip_unless_root();
  ASSERT_EQ(run({setup_copy().string(), "--install"}).code, 0);
  struct stat first {};
  ASSERT_EQ(::stat(installed().c_str(), &first), 0);
  fs::remove(menu_entry());
  fs::remove(launcher());
  ASSERT_TRUE(put(root / "pf/Wendloop/wendloop.old3", "left over"));
  auto again = run({installed().string(), "--install"});
  ASSERT_EQ(again.code, 0) << again.output;
  struct stat second {};
  ASSERT_EQ(::stat(installed().c_str(), &second), 0);
  // An equal inode number shows that the same file is still in place, not a new copy moved there.
  EXPECT_EQ(first.st_ino, second.st_ino) << "not copied again, not deleted";
  EXPECT_TRUE(validates(menu_entry()));
  EXPECT_TRUE(validates(launcher()));
  EXPECT_FALSE(fs::exists(root / "pf/Wendloop/wendloop.old3"));
}

TEST_F(Commands, AFolderNamedOldMakesTheInstallUseOld1) {
  skip_unless_root();
  ASSERT_TRUE(put(installed(), "old program"));
  // A rename cannot put a file over a folder, so wendloop.old is taken. The old program has to go
  // aside as wendloop.old1, and that copy must be gone once the install has finished.
  ASSERT_TRUE(put(root / "pf/Wendloop/wendloop.old/busy", "x"));
  auto result = run({setup_copy().string(), "--install"});
  ASSERT_EQ(result.code, 0) << result.output;
  EXPECT_EQ(read_file(installed()), read_file(WENDLOOP_BINARY));
  EXPECT_TRUE(fs::exists(root / "pf/Wendloop/wendloop.old/busy"));
  EXPECT_FALSE(fs::exists(root / "pf/Wendloop/wendloop.old1")) << "set-aside copies are cleaned";
}

TEST_F(Commands, TwelveBlockedNamesFailTheInstall) {
  skip_unless_root();
  ASSERT_TRUE(put(installed(), "old program"));
  // The suffixes "" and 1 to 11 make twelve names, wendloop.old to wendloop.old11, each blocked by
  // a folder. The file inside keeps the folder from being removed as an empty one.
  for (std::string suffix : {"", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}) {
    ASSERT_TRUE(put(root / "pf/Wendloop" / ("wendloop.old" + suffix) / "busy", "x"));
  }
  auto setup = setup_copy();
  auto result = run({setup.string(), "--install"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.output, "Installation fehlgeschlagen: " + installed().string() +
                               ": liess sich nicht beiseite legen - laeuft dort noch etwas?");
  // Giving up must cost nothing: the old program is still in place and the setup file is not
  // deleted, so the install can be tried again.
  EXPECT_EQ(read_file(installed()), "old program");
  EXPECT_TRUE(fs::exists(setup));
}

TEST_F(Commands, InstallWithoutRootRightsFails) {
  skip_unless_root();
  auto setup = setup_copy();
  // Others get read and search rights on the root so that the unprivileged user can reach and
  // start the setup file, but no write right, so the install has to fail.
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Being root is needed here to step down to uid 65534. --clear-groups drops the supplementary
  // groups, which could otherwise still grant access.
  auto result = run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", setup.string(), "--install"},
                    {{"HOME", (root / "nobody").string()}, {"TN_REGISTRY_DIR", (root / "nobody/reg").string()}});
  EXPECT_EQ(result.code, 1) << result.output;
  EXPECT_TRUE(result.output.find("Installation fehlgeschlagen: ") != std::string::npos) << result.output;
  EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Commands, AnElevatedRunWritesTheUsersFilesAsThatUser) {
  skip_unless_root();
  // Without PUBLIC the launcher goes to the user's own desktop, which is found through
  // XDG_DESKTOP_DIR in user-dirs.dirs.
  folders.env.unset("PUBLIC");
  auto user_config = root / "userconfig";
  auto user_desktop = root / "userdesk";
  ASSERT_TRUE(put(user_config / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"" + user_desktop.string() + "\"\n"));
  fs::create_directories(user_desktop);
  // The test runs as root and so created both folders as root; they are handed to uid 65534 to
  // look like a real user's.
  for (const auto& dir : {user_config, user_desktop}) ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  // SUDO_UID names the user behind an elevated run, while the process itself keeps uid 0. That is
  // why the launcher must belong to 65534 and the program to root.
  std::map<std::string, std::string> env{{"SUDO_UID", "65534"}, {"XDG_CONFIG_HOME", user_config.string()}};
  auto result = run({setup_copy().string(), "--install"}, env);
  ASSERT_EQ(result.code, 0) << result.output;
  struct stat info {};
  ASSERT_EQ(::stat((user_desktop / "Wendloop.desktop").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(installed().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  auto gone = run({installed().string(), "--uninstall"}, env);
  EXPECT_EQ(gone.output, "deinstalliert");
  EXPECT_FALSE(fs::exists(user_desktop / "Wendloop.desktop"));
}

TEST_F(Commands, UninstallAllRemovesTheDataFolders) {
  skip_unless_root();
  ASSERT_EQ(run({setup_copy().string(), "--install"}).code, 0);
  ASSERT_EQ(run({installed().string(), "--autostart", "on"}).code, 0);
  // Not written by the test: the program runs above have created it. The machine-wide file is put
  // there by hand.
  ASSERT_TRUE(fs::exists(folders.user_folder() / "identity.txt"));
  ASSERT_TRUE(put(folders.machine_folder() / "identity.txt", "x"));
  auto gone = run({installed().string(), "--uninstall", "--all"});
  EXPECT_EQ(gone.output, "deinstalliert");
  EXPECT_FALSE(fs::exists(folders.machine_folder()));
  EXPECT_FALSE(fs::exists(root / "xdgconfig/autostart/Wendloop.desktop"));
  EXPECT_FALSE(fs::exists(root / "pf/Wendloop"));
  EXPECT_EQ(wl::platform::registry_value_names(wl::platform::Hive::LocalMachine, "SOFTWARE\\Wendloop").size(), 0u);
}

TEST_F(Commands, UninstallAllWithASettingsFolderTakesOnlyOwnFiles) {
  skip_unless_root();
  auto shared = root / "shared";
  ASSERT_TRUE(put(shared / "notes.txt", "mine"));
  // TN_CONFIG makes the data folder one that may hold other files as well. With --all the
  // program's identity.txt goes, while notes.txt and therefore the folder stay.
  std::map<std::string, std::string> env{{"TN_CONFIG", shared.string()}};
  ASSERT_EQ(run({setup_copy().string(), "--install"}, env).code, 0);
  ASSERT_TRUE(fs::exists(shared / "identity.txt"));
  auto gone = run({installed().string(), "--uninstall", "--all"}, env);
  EXPECT_EQ(gone.output, "deinstalliert");
  EXPECT_FALSE(fs::exists(shared / "identity.txt"));
  EXPECT_EQ(read_file(shared / "notes.txt"), "mine");
}

TEST_F(Commands, AFailedUninstallStepIsReported) {
  skip_unless_root();
  ASSERT_EQ(run({setup_copy().string(), "--install"}).code, 0);
  auto hive = root / "registry/hklm.json";
  // Twenty characters cut the JSON off in the middle, so the hive cannot be parsed. The uninstall
  // entry then cannot be removed, and the damaged file must stay byte for byte as it is.
  auto damaged = read_file(hive).value_or("").substr(0, 20);
  ASSERT_TRUE(put(hive, damaged));
  auto gone = run({installed().string(), "--uninstall"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_TRUE(gone.output.starts_with("FAIL: Deinstallations-Eintrag: ")) << gone.output;
  EXPECT_EQ(gone.output.find("deinstalliert"), std::string::npos);
  EXPECT_EQ(read_file(hive), damaged);
  EXPECT_FALSE(fs::exists(menu_entry())) << "the other steps still ran";
}

TEST_F(Commands, XdgOpenHandsTheLinkToTheInstalledCopy) {
  skip_unless_root();
  ASSERT_EQ(run({setup_copy().string(), "--install"}).code, 0);
  // xdg-open hands links to a scheme handler only where there is a display.
  std::string why;
  auto server = wl::test::XServer::start({.width = 800, .height = 600}, &why);
  if (!server) GTEST_SKIP() << why;
  // The program started by the link leaves it in this file below TN_CONFIG. The blanks in the link
  // must survive the way through xdg-open and the scheme entry.
  auto inbox = root / "data/inbox.txt";
  wl::test::ChildProcess open({"/usr/bin/xdg-open", "wendloop://control/123 456 789"},
                              {{"TN_CONFIG", (root / "data").string()}, {"DISPLAY", server->display()}});
  // The file is polled for, because the end of xdg-open would not say when the handler has done
  // its work.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(inbox) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(inbox), "wendloop://control/123 456 789") << open.output();
  open.kill(SIGKILL);
  (void)open.wait_exit(30s);
}

}  // namespace
