/*
 * Checks what start-up derives from the environment and from a config folder: relay address,
 * session password, download folder, initial shared state and files on disk. The first tests call
 * the start-up functions in the test process; the later ones run the built binary and judge its
 * output, exit code and folders. Tests steer both through environment variables set on the
 * fixture, so a variable must be set before the call or launch that reads it.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "main/startup.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace fs = std::filesystem;

// Relay and password variables from the calling shell are removed so that they cannot decide a
// result. The config folder is only named here, not created: a test that puts files into it has to
// create it first.
struct StartupFixture : ::testing::Test {
  test::IsolatedFolders folders;
  fs::path config;
  StartupFixture() {
    config = folders.root / "cfg";
    folders.env.set("TN_CONFIG", config.string());
    folders.env.unset("TN_RELAY");
    folders.env.unset("TN_PASSWORD");
  }
};

TEST_F(StartupFixture, RelayAddress) {
  EXPECT_EQ(startup_relay_url().rfind("wss://", 0), 0u);
  EXPECT_TRUE(startup_relay_url().ends_with("/tn/ws"));
  // An empty value differs from an unset one: it is returned as it stands, as is the padded
  // address below, spaces included.
  folders.env.set("TN_RELAY", "");
  EXPECT_EQ(startup_relay_url(), "");
  folders.env.set("TN_RELAY", " ws://127.0.0.1:1/x ");
  EXPECT_EQ(startup_relay_url(), " ws://127.0.0.1:1/x ");
  folders.env.set("TN_RELAY", "\xff");  // not valid UTF-8 counts as unset
  EXPECT_EQ(startup_relay_url().rfind("wss://", 0), 0u);
}

TEST_F(StartupFixture, SessionPasswordSources) {
  fs::create_directories(config);
  // The file's content is trimmed, so " saved \n" yields "saved".
  std::ofstream(config / "password.txt") << " saved \n";
  folders.env.set("TN_PASSWORD", "");
  EXPECT_EQ(startup_session_password(), "");  // empty value, password.txt not read
  folders.env.unset("TN_PASSWORD");
  EXPECT_EQ(startup_session_password(), "saved");
  // Only blanks count as no saved password. The eight characters expected next cannot come from
  // this three-character file, so they show that a password was generated.
  std::ofstream(config / "password.txt") << "   ";
  EXPECT_EQ(startup_session_password().size(), 8u);
}

TEST_F(StartupFixture, DownloadFolderRules) {
  // The variables are removed one by one to walk down the fallback order: USERPROFILE, then HOME,
  // then a folder inside the config folder.
  folders.env.set("USERPROFILE", (folders.root / "profile").string());
  EXPECT_EQ(startup_download_folder(), folders.root / "profile" / "Downloads" / "Wendloop");
  folders.env.unset("USERPROFILE");
  EXPECT_EQ(startup_download_folder(), folders.root / "home" / "Downloads" / "Wendloop");
  folders.env.unset("HOME");
  EXPECT_EQ(startup_download_folder(), config / "files");
}

TEST_F(StartupFixture, SharedStateValues) {
  fs::create_directories(config / "noclip");  // a folder named noclip counts as the marker
  auto state = build_startup_state();
  EXPECT_FALSE(state.shared->clipboard_sync.load());
  EXPECT_TRUE(state.shared->auto_update.load());
  EXPECT_EQ(state.shared->host_status.get(), "Starte...");
  EXPECT_EQ(state.shared->session_status.get(), "Keine aktive Sitzung");
  EXPECT_EQ(state.shared->remote_screen.get(), (ScreenSize{1920, 1080}));
  EXPECT_EQ(state.identity.size(), 64u);
  EXPECT_TRUE(fs::is_directory(folders.root / "home" / "Downloads" / "Wendloop"));
  EXPECT_FALSE(fs::exists(config / "password.txt"));  // a generated password is never stored
  EXPECT_FALSE(state.shared->audio_switches->mic_on.load());
}

// The real binary in a temporary HOME: start-up effects on disk and the version line.
static std::pair<int, std::string> run_binary(const std::string& args) {
  std::string command = std::string(WENDLOOP_BINARY) + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // A line longer than 255 characters arrives in several pieces, which are simply appended.
  std::array<char, 256> chunk{};
  while (pipe && std::fgets(chunk.data(), chunk.size(), pipe)) out += chunk.data();
  // The result of -1 stands for a failed popen and also for a child ended by a signal, as neither
  // counts as a normal exit.
  int status = pipe ? ::pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST_F(StartupFixture, BinaryPrintsVersionAndPreparesFolders) {
  std::ofstream(folders.root / "noclip-file");
  auto [code, out] = run_binary("--version");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "Wendloop 0.29.4\n");
  EXPECT_TRUE(fs::is_directory(folders.root / "home" / "Downloads" / "Wendloop"));
  // A missing file becomes an empty string and fails on its size instead of on an empty optional.
  EXPECT_EQ(read_file(config / "identity.txt").value_or("").size(), 64u);
  EXPECT_FALSE(fs::exists(config / "password.txt"));
  auto [code2, out2] = run_binary("-V");
  EXPECT_EQ(out2, out);
}

}  // namespace wl

#include <regex>

#include "support/process/child_process.h"

namespace wl {

TEST_F(StartupFixture, HeadlessPrintsItsTwoHeaderLinesAndNoStatusWithoutId) {
  test::ChildProcess host({WENDLOOP_BINARY, "--headless", "--connect", "123456789"},
                          {{"TN_RELAY", "ws://127.0.0.1:9/tn/ws"}, {"TN_PASSWORD", "geheim12"}});
  ASSERT_TRUE(host.wait_for_line(std::regex("^Wendloop headless host, relay = ws://127.0.0.1:9/tn/ws$"),
                                 std::chrono::seconds(20)));
  ASSERT_TRUE(host.wait_for_line(std::regex("^password = geheim12$"), std::chrono::seconds(5)));
  // No host runs beside a console option, so no ID ever arrives and no status line follows.
  EXPECT_FALSE(host.wait_for_line(std::regex("^ID "), std::chrono::milliseconds(4500)));
  // The host keeps running by itself, so the test ends it and checks that it is gone within ten
  // seconds.
  host.kill();
  EXPECT_TRUE(host.wait_exit(std::chrono::seconds(10)).has_value());
}

}  // namespace wl
