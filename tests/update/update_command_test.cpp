// The two console commands, run as the real program against the update server stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "support/process/child_process.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::file_bytes;

class UpdateCommand : public test::UpdateFixture {
 protected:
  // Each test gets its own copy of the program, since the update replaces the very file it is
  // started from.
  void SetUp() override {
    UpdateFixture::SetUp();
    fs::create_directories(folder);
    // The program under test, without its debug sections (the download tests move it around).
    ASSERT_EQ(std::system(("objcopy --strip-debug '" + std::string(WENDLOOP_BINARY) + "' '" + program.string() + "'").c_str()), 0);
  }

  struct Ran {
    // Empty when the program did not exit within the limit, so comparing it with a number fails
    // then as well.
    std::optional<int> code;
    std::vector<std::string> lines;
  };
  Ran run(std::vector<std::string> argv, const fs::path& binary, std::chrono::seconds limit = std::chrono::seconds(120)) {
    // Callers pass only the arguments; the program's path is put in front of them here.
    argv.insert(argv.begin(), binary.string());
    ChildProcess child(argv, environment());
    Ran ran;
    ran.code = child.wait_exit(limit);
    ran.lines = child.lines();
    return ran;
  }
  // Points the program at the test server, its certificate and folders below temp, so a run
  // touches neither the real configuration nor a real relay.
  std::map<std::string, std::string> environment() const {
    return {{"TN_UPDATE_CA", server.ca_file().string()},
            {"TN_UPDATE_URL", server.url(test::UpdateServer::record_path)},
            {"TN_CONFIG", (temp / "config").string()},
            {"ProgramData", (temp / "programdata").string()},
            {"TN_RELAY", "wss://127.0.0.1:1/tn/ws"}};
  }
  std::string version_of(const fs::path& binary) {
    auto ran = run({"--version"}, binary);
    // A run without output gives an empty text, which fails a comparison instead of reading a line
    // that is not there.
    return ran.lines.empty() ? "" : ran.lines.front();
  }

  fs::path folder = temp / "prog";
  fs::path program = folder / "wendloop";
};

TEST_F(UpdateCommand, SwapsInTheNewerProgram) {
  offer_next();
  // Worked out from the same bytes the server offers, because the command prints the first 12
  // digits of the checksum.
  auto sha = test::sha256_hex(test::next_program());
  auto ran = run({"--update"}, program);
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.lines, (std::vector<std::string>{
                           "lokal: 0.29.4",
                           "relay: 0.30.0 (" + std::to_string(test::next_program().size()) + " Bytes, " + sha.substr(0, 12) + "...)",
                           "installiere...",
                           "geladen + Pruefsumme ok: " + (folder / "tarnovelle-0.30.0").string(),
                           "UPDATE OK -> " + program.string()}));
  EXPECT_EQ(version_of(program), "Wendloop 0.30.0");
  // The old program is still there after the command, while the downloaded file has been used up
  // by the swap.
  EXPECT_TRUE(fs::exists(folder / "wendloop.old"));
  EXPECT_FALSE(fs::exists(folder / "tarnovelle-0.30.0"));

  // The next start of the new program removes the set-aside file; it is current now.
  auto again = run({"--update"}, program);
  EXPECT_EQ(again.code, 0);
  ASSERT_GE(again.lines.size(), 3u);
  EXPECT_EQ(again.lines[0], "lokal: 0.30.0");
  // The output is the local version, then the relay's, then the verdict, so the third line tells
  // that nothing was installed.
  EXPECT_EQ(again.lines[2], "schon aktuell");
  EXPECT_FALSE(fs::exists(folder / "wendloop.old"));
  // One download for both runs: the second stopped at the version comparison.
  EXPECT_EQ(server.count("/dl/next"), 1u);
}

TEST_F(UpdateCommand, CurrentDownloadsNothing) {
  // Offers the version that the program itself has, so the comparison ends the run before the
  // download.
  offer_next("0.29.4");
  auto ran = run({"--update"}, program);
  EXPECT_EQ(ran.code, 0);
  ASSERT_EQ(ran.lines.size(), 3u);
  EXPECT_EQ(ran.lines[2], "schon aktuell");
  EXPECT_EQ(server.count("/dl/next"), 0u);
}

TEST_F(UpdateCommand, DryDownloadsChecksAndLeavesTheProgram) {
  offer_next();
  auto before = file_bytes(program);
  // --dry stands ahead of --update here, so the command must be recognised when it is not the
  // first argument.
  auto ran = run({"--dry", "--update"}, program);
  EXPECT_EQ(ran.code, 0);
  ASSERT_FALSE(ran.lines.empty());
  EXPECT_EQ(ran.lines.back(), "DRY: nicht ersetzt");
  EXPECT_EQ(file_bytes(program), before);
  EXPECT_FALSE(fs::exists(folder / "tarnovelle-0.30.0"));
  // The dry run does fetch the file, and removes it again afterwards.
  EXPECT_EQ(server.count("/dl/next"), 1u);
}

TEST_F(UpdateCommand, FailuresPrintFailAndExitWithOne) {
  // Text after the closing brace makes the whole record invalid, although the part before it would
  // parse. Two lines come out: the local version and the failure.
  server.record("{\"version\":\"0.30.0\"} trailing");
  auto broken = run({"--update"}, program);
  EXPECT_EQ(broken.code, 1);
  ASSERT_EQ(broken.lines.size(), 2u);
  EXPECT_TRUE(broken.lines[1].starts_with("FAIL: ")) << broken.lines[1];

  offer_next();
  // offer_next has put the real file on the server; this record replaces the one it made and names
  // a checksum that the file does not have, so the failure comes after the download.
  server.record(test::record_json("0.30.0", server.url("/dl/next"), std::string(64, '0'), 0));
  auto before = file_bytes(program);
  auto wrong = run({"--update"}, program);
  EXPECT_EQ(wrong.code, 1);
  ASSERT_FALSE(wrong.lines.empty());
  EXPECT_EQ(wrong.lines.back(), "FAIL: Pruefsumme falsch");
  EXPECT_EQ(file_bytes(program), before);
}

TEST_F(UpdateCommand, ApplyUpdateWithoutPathsFailsAfterTheTriesAndExitsWithOne) {
  auto started = std::chrono::steady_clock::now();
  auto ran = run({"--apply-update"}, program);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ran.code, 1);
  ASSERT_FALSE(ran.lines.empty());
  EXPECT_TRUE(ran.lines.back().starts_with("Update fehlgeschlagen: ")) << ran.lines.back();
  // The run has to last at least 8.6 s, which shows that it went on trying and did not give up at
  // the first failure.
  EXPECT_GE(took, std::chrono::milliseconds(4600 + 4000));
}

TEST_F(UpdateCommand, ApplyUpdateWithTheSamePathTwiceTouchesNothing) {
  auto before = file_bytes(program);
  // With source and target the same file, setting the target aside would take away the source as
  // well, so the command must refuse before it renames anything.
  auto ran = run({"--apply-update", program.string(), program.string()}, program);
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(file_bytes(program), before);
  EXPECT_FALSE(fs::exists(folder / "wendloop.old"));
}

// The elevated swap: the folder is locked (immutable) for the first 2 s, then the swap succeeds on a
// later try, the service is stopped and started, and the target is started as the requesting user.
TEST_F(UpdateCommand, ApplyUpdateRetriesUntilTheFolderCanBeWritten) {
  fs::path record = temp / "systemctl.log";
  fs::path systemctl = temp / "systemctl";
  // Stands in for systemctl and appends its arguments as one line per call, so the record shows
  // both the calls and their order.
  test::write_bytes(systemctl, "#!/bin/sh\necho \"$@\" >> '" + record.string() + "'\n");
  ::chmod(systemctl.c_str(), 0755);
  fs::path started = temp / "started";
  // Open to all, because the new program runs as user 65534 and has to create its uid file in
  // here.
  fs::create_directories(started);
  ::chmod(started.c_str(), 0777);
  fs::path incoming = temp / "tarnovelle-0.30.0";
  // The new program only tells who started it.
  test::write_bytes(incoming, "#!/bin/sh\nid -u > '" + (started / "uid").string() + "'\n");
  ::chmod(incoming.c_str(), 0755);
  ::chmod(temp.path().c_str(), 0755);
  fs::path target = folder / "wendloop";
  fs::copy_file(incoming, target, fs::copy_options::overwrite_existing);
  // Gives the target a content that differs from the script, so the check of its first bytes can
  // only pass after the swap.
  test::write_bytes(target, "old");
  ::chmod(target.c_str(), 0755);
  // The immutable attribute keeps even root from creating or renaming entries in the folder, which
  // ordinary mode bits would not do.
  ASSERT_EQ(std::system(("chattr +i '" + folder.string() + "'").c_str()), 0);
  // Unlocks from a second thread, since the main one is busy waiting for the command.
  std::thread unlock([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    (void)std::system(("chattr -i '" + folder.string() + "'").c_str());
  });
  auto env = environment();
  env["TN_SYSTEMCTL"] = systemctl.string();
  // pkexec passes on the id of the user who asked in this variable, and the target must be started
  // under that id, not as root.
  env["PKEXEC_UID"] = "65534";
  // The command runs from a copy outside the locked folder, so the target is not the program that
  // carries out the swap.
  fs::path runner = temp / "wendloop-runner";
  ASSERT_EQ(std::system(("objcopy --strip-debug '" + std::string(WENDLOOP_BINARY) + "' '" + runner.string() + "'").c_str()), 0);
  ChildProcess child({runner.string(), "--apply-update", incoming.string(), target.string()}, env);
  auto code = child.wait_exit(std::chrono::seconds(60));
  unlock.join();
  EXPECT_EQ(code, 0) << child.output();
  EXPECT_NE(child.output().find("Update eingespielt: " + target.string()), std::string::npos) << child.output();
  // "#!/bin/sh" is 9 characters long, enough to tell the script from "old".
  EXPECT_EQ(file_bytes(target).substr(0, 9), "#!/bin/sh");
  EXPECT_EQ(file_bytes(record), "stop wendloop.service\nstart wendloop.service\n");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The target runs as a process of its own, so its file can turn up after the command has ended.
  while (!fs::exists(started / "uid") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(file_bytes(started / "uid"), "65534\n");
}

}  // namespace
}  // namespace wl::update
