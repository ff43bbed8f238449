/*
 * Exercises the file swap, the clean-up of old program files, the flag files, the ending of
 * processes and the restart against real files and real child processes. The swap tests share a
 * fixture with an old target and a new incoming file, and replace_program_file reports a failure
 * through its result, which is empty on success. The process and restart tests fork children, so
 * each child has to be collected with waitpid, and its status tells how it ended. Polling loops
 * with a deadline cover the gaps where another process has yet to start or to write its file.
 */
#include "update/swap.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "tray/tray.h"
#include "update/flags.h"
#include "update/processes.h"
#include "update/update_fixture.h"

namespace wl::update {
namespace {

namespace fs = std::filesystem;
using test::file_bytes;
using test::write_bytes;

class Swap : public ::testing::Test {
 protected:
  // The two files differ in content and in mode, 0751 against 0600, so a test can see which of
  // them each property came from.
  void SetUp() override {
    write_bytes(target, "old program");
    ::chmod(target.c_str(), 0751);
    write_bytes(incoming, "new program");
    ::chmod(incoming.c_str(), 0600);
  }
  test::TempDir temp;
  fs::path target = temp / "wendloop";
  fs::path incoming = temp / "tarnovelle-0.30.0";
};

TEST_F(Swap, PutsTheNewFileInPlaceWithTheOldModeAndKeepsTheOldInode) {
  // The inode is noted before the swap, to prove later that wendloop.old is the old file renamed
  // and not a copy of it.
  struct stat before {};
  ::stat(target.c_str(), &before);
  auto failed = replace_program_file(incoming, target);
  ASSERT_FALSE(failed) << failed->text;
  EXPECT_EQ(file_bytes(target), "new program");
  EXPECT_EQ(file_bytes(temp / "wendloop.old"), "old program");
  struct stat after {}, set_aside {};
  ::stat(target.c_str(), &after);
  ::stat((temp / "wendloop.old").c_str(), &set_aside);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_EQ(set_aside.st_ino, before.st_ino);  // running processes keep their file under the old name
  // A successful swap uses up the incoming file, so a caller that wants to swap again has to write
  // it anew.
  EXPECT_FALSE(fs::exists(incoming));
  EXPECT_FALSE(fs::exists(temp / "wendloop.new"));
}

TEST_F(Swap, AMissingNewFileLeavesTheTargetAlone) {
  fs::remove(incoming);
  auto failed = replace_program_file(incoming, target);
  ASSERT_TRUE(failed);
  // The text's beginning tells the stages apart: "Ersetzen" when the new file cannot be brought
  // in, "Umbenennen" when the target cannot be renamed.
  EXPECT_TRUE(failed->text.starts_with("Ersetzen fehlgeschlagen: ")) << failed->text;
  EXPECT_EQ(file_bytes(target), "old program");
  EXPECT_FALSE(fs::exists(temp / "wendloop.new"));
}

TEST_F(Swap, AMissingTargetFailsTheRename) {
  auto failed = replace_program_file(incoming, temp / "nothing");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->text.starts_with("Umbenennen fehlgeschlagen: ")) << failed->text;
  // The failed rename must not cost the downloaded file.
  EXPECT_TRUE(fs::exists(incoming));
  // Empty paths have to come back as a failure too, not as an exception or a success.
  auto empty = replace_program_file("", "");
  ASSERT_TRUE(empty);
}

TEST_F(Swap, TheTargetIsNeverMissingWhileItIsSwapped) {
  // 8 MiB makes the copying last long enough for the watcher to have a chance of seeing a
  // half-written target.
  std::string big(8 << 20, 'n');
  write_bytes(incoming, big);
  // Atomics, because the watcher thread and the test thread both use them without a lock.
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::atomic<int> partial{0};
  std::thread watcher([&] {
    while (!done) {
      struct stat st {};
      if (::stat(target.c_str(), &st) != 0) ++missing;
      else if (st.st_size != 11 && static_cast<std::size_t>(st.st_size) != big.size()) ++partial;
    }
  });
  // The first round swaps small for big, the later ones big for big, and from the second round on
  // a wendloop.old is already in the way.
  for (int round = 0; round < 5; ++round) {
    write_bytes(incoming, big);
    ASSERT_FALSE(replace_program_file(incoming, target));
  }
  // The watcher loops until this is set, so it has to come before the join.
  done = true;
  watcher.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);  // never half a program
}

TEST(Leftovers, RemovesOnlyThePrograms) {
  test::TempDir temp;
  fs::path program = temp / "wendloop";
  for (const char* name : {"wendloop", "wendloop.old", "wendloop.old3", "WENDLOOP.OLDx", "wendloop.new", "wendloop.txt",
                           "other.old", "wendloop", "notes"}) {
    write_bytes(temp / name, "x");
  }
  // Names are matched without regard to case and by how they begin after the program's name:
  // wendloop.old3 and WENDLOOP.OLDx go, while wendloop.txt, another program's other.old and the
  // program itself stay.
  remove_update_leftovers_beside(program);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(temp.path())) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"wendloop", "wendloop.txt", "other.old", "notes"}));
}

class Flags : public test::UpdateFixture {};

TEST_F(Flags, HeartbeatTable) {
  const std::int64_t now = 1'800'000'000;
  struct Row {
    std::string text;
    bool open;
  };
  // The limit of 90 s is inclusive, and a time in the future counts as open. Surrounding white
  // space is accepted, but a sign, trailing letters or a number too big for 64 bits makes the text
  // invalid, which counts as closed.
  for (const auto& row : std::vector<Row>{{std::to_string(now - 90), true},
                                          {std::to_string(now - 91), false},
                                          {std::to_string(now + 500), true},
                                          {" " + std::to_string(now) + "\n", true},
                                          {"", false},
                                          {"abc", false},
                                          {"-5", false},
                                          {std::to_string(now) + "x", false},
                                          {"99999999999999999999999", false}}) {
    EXPECT_EQ(heartbeat_says_open(row.text, now), row.open) << "'" << row.text << "'";
  }
  write_flag(heartbeat_flag, std::to_string(now - 10));
  EXPECT_TRUE(window_counts_as_open(now));
  write_flag(heartbeat_flag, std::string(1 << 16, '1'));  // garbage too long to be a time
  EXPECT_FALSE(window_counts_as_open(now));
}

TEST_F(Flags, LinksAndFoldersDoNotCount) {
  fs::path flag = machine() / update_now_flag;
  // A folder with the flag's name is neither seen as the flag nor removed by take_flag.
  fs::create_directory(flag);
  EXPECT_FALSE(flag_exists(update_now_flag));
  EXPECT_FALSE(take_flag(update_now_flag));
  EXPECT_TRUE(fs::is_directory(flag));
  fs::remove(flag);

  write_bytes(temp / "elsewhere", "1");
  // The link points to an existing regular file, so a check that followed links would wrongly see
  // the flag here.
  fs::create_symlink(temp / "elsewhere", flag);
  EXPECT_FALSE(flag_exists(update_now_flag));
  EXPECT_FALSE(take_flag(update_now_flag));

  // Writing a flag replaces a link in its place and never writes through it.
  write_bytes(temp / "elsewhere", "keep");
  fs::create_symlink(temp / "elsewhere", machine() / reopen_flag);
  write_flag(reopen_flag, "1");
  EXPECT_FALSE(fs::is_symlink(machine() / reopen_flag));
  EXPECT_EQ(file_bytes(machine() / reopen_flag), "1");
  EXPECT_EQ(file_bytes(temp / "elsewhere"), "keep");
}

// A copy of sleep under its own name, started with SIGTERM ignored when asked.
pid_t start_copy(const fs::path& program, bool ignore_term) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, whereas a handler would be reset, so this works
    // for a program that knows nothing of it. It has to be set before execl.
    if (ignore_term) ::signal(SIGTERM, SIG_IGN);
    ::execl(program.c_str(), program.c_str(), "30", nullptr);
    ::_exit(127);
  }
  return pid;
}

bool ended(pid_t pid) {
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child still runs. A true result also collects the
  // child, so a later call for the same pid no longer returns true.
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

TEST(EndProcesses, OnlyThoseOfTheFileEndTermFirstThenKill) {
  test::TempDir temp;
  fs::copy_file("/bin/sleep", temp / "wendloop");
  fs::copy_file("/bin/sleep", temp / "other" );
  ::chmod((temp / "wendloop").c_str(), 0755);
  ::chmod((temp / "other").c_str(), 0755);
  pid_t polite = start_copy(temp / "wendloop", false);
  pid_t stubborn = start_copy(temp / "wendloop", true);
  pid_t bystander = start_copy(temp / "other", false);
  // Wait until each runs its program (exec done).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Between fork and exec a child still runs the test's own binary and is not counted, so the
  // count reaches 2 only once both have exec'd.
  while (processes_running(temp / "wendloop", 0).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(processes_running(temp / "wendloop", 0).size(), 2u);
  // The second argument is a pid to leave out; 0 above leaves out none.
  ASSERT_EQ(processes_running(temp / "wendloop", stubborn), std::vector<pid_t>{polite});

  auto started = std::chrono::steady_clock::now();
  // The polite process ends on SIGTERM, but the stubborn one lasts through the 1500 ms of grace
  // and then gets SIGKILL. The check below allows 100 ms less than that.
  end_processes_running(temp / "wendloop", ::getpid(), std::chrono::milliseconds(1500));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));  // waited for the stubborn one
  int status = 0;
  // Both are children of this test, so their exit status is kept until it is fetched here and
  // shows which signal ended each.
  ASSERT_EQ(::waitpid(polite, &status, 0), polite);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  ASSERT_EQ(::waitpid(stubborn, &status, 0), stubborn);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(ended(bystander));
  ::kill(bystander, SIGKILL);
  ::waitpid(bystander, &status, 0);
}

}  // namespace
}  // namespace wl::update

namespace wl::update {
namespace {

// The restarted program must find the instance lock free: restart_program lets go of it first.
TEST(Restart, TheNewProcessGetsTheLockAndTheSameArguments) {
  test::TempDir temp;
  test::ScopedEnv env;
  // Set before the fork, so that the child and the program it starts inherit the same runtime
  // folder, user name and probe path.
  env.set("XDG_RUNTIME_DIR", temp.path().string());
  env.set("USERNAME", "restarttest");
  env.set("TN_PROBE_OUT", (temp / "probe").string());
  env.unset("DISPLAY");
  pid_t child = ::fork();
  if (child == 0) {
    // Exit code 3 sets a failed claim apart from a failed restart. The lock must really be held
    // here, or the probe's claim would prove nothing.
    if (!tray::claim_instance_mutex(false)) ::_exit(3);
    restart_program(LOCK_PROBE_BINARY);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child's exit does not mean that the restarted program has already written its file, so the
  // file is awaited separately.
  while (!fs::exists(temp / "probe") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto lines = split(file_bytes(temp / "probe"), '\n');
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "claimed");
  auto own = own_arguments();
  // The first line is the claim result and the arguments follow one per line; the size is checked
  // before iterators are taken that far.
  ASSERT_GE(lines.size(), own.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + own.size()), own);
}

}  // namespace
}  // namespace wl::update
