/*
 * Exercises the lock files that keep a second process from taking the same role, gui or agent, for
 * the same user. A fixture redirects the runtime, temp and config folders into one temporary tree,
 * so each test can block, remove or replace a location and see where the lock ends up. A claim
 * holds its lock for as long as the returned object lives, so the tests depend on the order in
 * which claims are made and dropped. The runtime folder comes first, the folder under temp is the
 * fallback, and if both fail the process may start anyway.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/tempenv/temp_env.h"
#include "tray/instance.h"
#include "tray/tray.h"

namespace wl::tray {
namespace {

namespace fs = std::filesystem;

class Instance : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "tmp");
    fs::create_directories(dir / "config");
    env.set("XDG_RUNTIME_DIR", (dir / "run").string());
    env.set("TMPDIR", (dir / "tmp").string());
    env.set("TN_CONFIG", (dir / "config").string());
    env.set("USERNAME", "anna");
  }
  // The effective user id is part of the folder name: user 1000 gets tmp/wendloop-1000.
  fs::path fallback() const { return dir / "tmp" / ("wendloop-" + std::to_string(::geteuid())); }
  std::string capture_log() const {
    std::ifstream in(dir / "config" / "capture.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir;
  test::ScopedEnv env;
};

TEST_F(Instance, UserPartOfTheName) {
  // A missing, empty or unusable name becomes "user". Unusable here means a path separator, "..",
  // 300 characters or bytes that are not valid UTF-8; "J\xc3\xb6rg" is valid UTF-8 and is kept
  // unchanged.
  struct Case {
    std::optional<std::string> username;
    std::string expected;
  } cases[] = {
      {"anna", "Tarnovelle-gui-anna.lock"},
      {std::nullopt, "Tarnovelle-gui-user.lock"},
      {"", "Tarnovelle-gui-user.lock"},
      {"a/../../etc", "Tarnovelle-gui-user.lock"},
      {std::string(300, 'x'), "Tarnovelle-gui-user.lock"},
      {"..", "Tarnovelle-gui-user.lock"},
      {"J\xc3\xb6rg", "Tarnovelle-gui-J\xc3\xb6rg.lock"},
      {"bad\xff", "Tarnovelle-gui-user.lock"},
  };
  for (const auto& c : cases) {
    if (c.username) env.set("USERNAME", *c.username);
    else env.unset("USERNAME");
    EXPECT_EQ(instance_lock_file_name(false), c.expected);
  }
  env.unset("USERNAME");
  EXPECT_EQ(instance_lock_file_name(true), "Tarnovelle-agent-user.lock");
}

TEST_F(Instance, SecondClaimOfARoleIsRefusedUntilTheFirstEnds) {
  auto first = claim_instance_lock(false);
  ASSERT_TRUE(first) << first.error_text();
  EXPECT_EQ(first->outcome, platform::ClaimOutcome::claimed);
  EXPECT_TRUE(fs::is_regular_file(dir / "run" / "Tarnovelle-gui-anna.lock"));
  EXPECT_TRUE(gui_instance_running());
  // Both claims come from the same process, so the lock has to refuse its own process too, not
  // just a foreign one.
  auto second = claim_instance_lock(false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, platform::ClaimOutcome::held_elsewhere);
  auto agent = claim_instance_lock(true);  // the other role is free
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->outcome, platform::ClaimOutcome::claimed);
  // Assigning an error destroys the claim that was held, and that releases the lock.
  first = fail("released");
  EXPECT_FALSE(gui_instance_running());
  auto third = claim_instance_lock(false);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->outcome, platform::ClaimOutcome::claimed);
}

TEST_F(Instance, AnotherUsersNameIsAnotherLock) {
  auto anna = claim_instance_lock(false);
  env.set("USERNAME", "bert");
  auto bert = claim_instance_lock(false);
  ASSERT_TRUE(anna && bert);
  EXPECT_EQ(bert->outcome, platform::ClaimOutcome::claimed);
}

TEST_F(Instance, TheLockDiesWithItsProcess) {
  pid_t child = ::fork();
  if (child == 0) {
    // _exit runs no destructors, so the claim is not given back by its own code; the lock has to
    // vanish with the process. Exit code 0 tells the parent that the child really held it.
    auto claim = claim_instance_lock(false);
    ::_exit(claim && claim->outcome == platform::ClaimOutcome::claimed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(gui_instance_running());
  auto claim = claim_instance_lock(false);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->outcome, platform::ClaimOutcome::claimed);
}

TEST_F(Instance, ALinkOrFolderInPlaceOfTheLockFileGoesToTheFallbackFolder) {
  const fs::path lock = dir / "run" / "Tarnovelle-gui-anna.lock";
  const fs::path target = dir / "victim";
  std::ofstream(target) << "keep";
  for (int kind = 0; kind < 2; ++kind) {
    // Removes the link itself, not its target, so the second round starts with a free name and the
    // victim file intact. The claim of the first round has already ended with its loop body.
    fs::remove_all(lock);
    if (kind == 0) fs::create_symlink(target, lock);
    else fs::create_directory(lock);
    auto claim = claim_instance_lock(false);
    ASSERT_TRUE(claim) << claim.error_text();
    EXPECT_EQ(claim->outcome, platform::ClaimOutcome::claimed);
    EXPECT_TRUE(fs::is_regular_file(fallback() / "Tarnovelle-gui-anna.lock"));
    EXPECT_TRUE(gui_instance_running());
    // lstat does not follow links, so this looks at the fallback folder itself, which must be open
    // to its owner only.
    struct stat info {};
    ASSERT_EQ(::lstat(fallback().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    auto second = claim_instance_lock(false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->outcome, platform::ClaimOutcome::held_elsewhere);
  }
  // Had the claim followed the link, the file could have been truncated or rewritten.
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(Instance, WithoutRuntimeFolderTheFallbackFolderServes) {
  env.unset("XDG_RUNTIME_DIR");
  auto claim = claim_instance_lock(false);
  ASSERT_TRUE(claim) << claim.error_text();
  EXPECT_TRUE(fs::is_regular_file(fallback() / "Tarnovelle-gui-anna.lock"));
  EXPECT_EQ(claim_instance_lock(false)->outcome, platform::ClaimOutcome::held_elsewhere);
}

TEST_F(Instance, AFallbackFolderThatIsALinkIsRefused) {
  env.unset("XDG_RUNTIME_DIR");
  // The link's target is a real, writable folder, so the link is the only reason for the refusal.
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", fallback());
  auto claim = claim_instance_lock(false);
  EXPECT_FALSE(claim);
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "Tarnovelle-gui-anna.lock"));
}

TEST_F(Instance, WhenNoLockCanBeMadeTheProcessStartsAndLogsIt) {
  // A folder occupies the lock's name in the runtime folder; with the fallback blocked as well, no
  // place is left.
  fs::create_directory(dir / "run" / "Tarnovelle-gui-anna.lock");
  std::ofstream(fallback()) << "no folder";  // the fallback folder's place taken by a file
  EXPECT_TRUE(claim_instance_mutex(false));
  EXPECT_TRUE(claim_instance_mutex(false));  // no lock, so no refusal either
  EXPECT_NE(capture_log().find("Instanz-Sperre nicht anzulegen"), std::string::npos) << capture_log();
}

TEST_F(Instance, ClaimsRacingTheWatcherAreNeverRefused) {
  std::atomic<bool> done{false};
  std::atomic<int> looks{0};
  std::thread watcher([&] {
    while (!done.load()) {
      (void)gui_instance_running();
      ++looks;
    }
  });
  while (looks.load() == 0) std::this_thread::yield();
  int refused = 0;
  // Each claim ends with its loop round, so the next must succeed unless the watcher's look is
  // mistaken for a holder. Refusals are counted rather than asserted, because leaving the test
  // before join would destroy a running thread and terminate the process.
  for (int i = 0; i < 500; ++i) {
    auto claim = claim_instance_lock(false);
    if (!claim || claim->outcome != platform::ClaimOutcome::claimed) ++refused;
  }
  done = true;
  watcher.join();
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace wl::tray
