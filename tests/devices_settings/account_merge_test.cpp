// The account's device list merged into the book, and the window's handling of the account results.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/account_results.h"
#include "app/app_test_support.h"
#include "partners/secret.h"
#include "texts/texts.h"

namespace wl {
namespace {

// Builds the local side of a merge. Name, count and secret differ from what device() sets, so a
// test can tell from the result which side a field came from. Leaving last at zero gives an entry
// that was never used.
Partner entry(std::string id, std::uint64_t at, std::uint64_t last = 0) {
  Partner p;
  p.id = std::move(id);
  p.name = "lokal";
  p.at = at;
  p.last = last;
  p.count = 5;
  p.secret = "versiegelt";
  return p;
}

// Builds the account's side. It carries no password, and its count of 9 is above the local 5 on
// purpose: a count that stays 5 proves the remote entry was not taken.
SyncDevice device(std::string id, std::uint64_t at) {
  SyncDevice d;
  d.id = std::move(id);
  d.name = "konto";
  d.group = "Arbeit";
  d.at = at;
  d.count = 9;
  return d;
}

struct MergeCase {
  const char* what;
  Partner local;
  SyncDevice remote;
  bool changed;
  std::string name_after;
};

TEST(AccountMerge, NewerStampWinsAndEverythingElseStays) {
  // The stamp decides, and a tie goes to the local entry. When the local stamp is 0, the last use
  // stands in for it: with last = 200, a remote stamp of 150 loses and 201 wins.
  std::vector<MergeCase> cases = {
      {"equal stamps change nothing, even with a higher count", entry("111111111", 100), device("111111111", 100),
       false, "lokal"},
      {"older remote stamp loses", entry("111111111", 100), device("111111111", 99), false, "lokal"},
      {"newer remote stamp wins", entry("111111111", 100), device("111111111", 101), true, "konto"},
      {"an unstamped entry compares its last use: older", entry("111111111", 0, 200), device("111111111", 150), false,
       "lokal"},
      {"an unstamped entry compares its last use: newer", entry("111111111", 0, 200), device("111111111", 201), true,
       "konto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Book book;
    book.entries = {c.local};
    EXPECT_EQ(merge_account_devices(book, {c.remote}), c.changed);
    ASSERT_EQ(book.entries.size(), 1u);
    EXPECT_EQ(book.entries[0].name, c.name_after);
    // The higher remote count is taken over only together with a winning stamp; a losing entry
    // leaves even its counters behind.
    EXPECT_EQ(book.entries[0].count, c.changed ? 9u : 5u);
  }
}

// The tombstone's stamp of 300 beats the local 100, so the entry is marked deleted and loses its
// secret, but stays in the list with the new stamp. An unknown device is appended without a
// secret. The device with an empty id is ignored although its stamp is the highest, hence two
// entries and not three.
TEST(AccountMerge, RemoteTombstoneDropsThePasswordAndNewDevicesComeWithout) {
  Book book;
  book.entries = {entry("111111111", 100)};
  SyncDevice gone = device("111111111", 300);
  gone.deleted = true;
  SyncDevice fresh = device("222222222", 50);
  SyncDevice nameless = device("", 900);
  EXPECT_TRUE(merge_account_devices(book, {gone, fresh, nameless}));
  ASSERT_EQ(book.entries.size(), 2u);
  EXPECT_TRUE(book.entries[0].deleted);
  EXPECT_FALSE(book.entries[0].secret.has_value());
  EXPECT_EQ(book.entries[0].at, 300u);
  EXPECT_EQ(book.entries[1].id, "222222222");
  EXPECT_FALSE(book.entries[1].secret.has_value());
}

// The remote stamp of 200 wins, yet the usage figures are merged one by one: last is the greater
// of 5000 and 10, count of 5 and 1, seconds of 70 and 900. The local secret survives too, as a
// winning entry that is not deleted does not clear it.
TEST(AccountMerge, TheGreaterOfTheCountersIsKept) {
  Book book;
  Partner local = entry("111111111", 100, 5000);
  local.seconds = 70;
  book.entries = {local};
  SyncDevice remote = device("111111111", 200);
  remote.last = 10;
  remote.count = 1;
  remote.seconds = 900;
  ASSERT_TRUE(merge_account_devices(book, {remote}));
  EXPECT_EQ(book.entries[0].last, 5000u);
  EXPECT_EQ(book.entries[0].count, 5u);
  EXPECT_EQ(book.entries[0].seconds, 900u);
  EXPECT_EQ(book.entries[0].secret, std::optional<std::string>("versiegelt"));
}

// Runs the window's handling of sync outcomes without a network. A test places an outcome in
// account_result, where poll_account() picks it up and changes the status, session and book. The
// token in account_sync_token notes which session the sync belongs to and matches the signed-in
// one unless a test changes it.
class AccountResults : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  void SetUp() override {
    set_ui_language_from("de");
    app = make_app();
    app->account = Session{"anna", "token-1", 0};
    app->account_sync_token = "token-1";
  }
  // Stands in for the end of a background sync; nothing happens until poll_account() is called.
  void leave(AccountOutcome outcome) { app->account_result->set(std::move(outcome)); }

  std::unique_ptr<App> app;
};

TEST_F(AccountResults, EmptyListIsUpToDateAndStoresTheSyncTime) {
  leave({AccountOutcome::Synced{{}, 1'700'000'000}});
  app->poll_account();
  EXPECT_EQ(app->account_status, tr("acc.uptodate"));
  EXPECT_EQ(app->account->synced, 1'700'000'000u);
  // Loaded from disk again, so the sync time has to be in the session file and not just in memory.
  auto stored = load_session();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->synced, 1'700'000'000u);
  EXPECT_TRUE(app->book.entries.empty());
}

TEST_F(AccountResults, ChangedListIsSavedAndAnnounced) {
  leave({AccountOutcome::Synced{{device("222222222", 50)}, 1}});
  app->poll_account();
  EXPECT_EQ(app->account_status, tr("acc.updated"));
  // Reads the book file, which shows that the merged list was saved and not merely held by the
  // window.
  ASSERT_TRUE(Book::read_file());
  EXPECT_EQ(Book::read_file()->entries.size(), 1u);
}

TEST_F(AccountResults, ExpiredDeletesTheSessionFile) {
  // The file has to exist first, or its absence after the poll would prove nothing.
  ASSERT_TRUE(save_session(*app->account));
  ASSERT_TRUE(std::filesystem::exists(session_path()));
  leave({AccountOutcome::Expired{}});
  app->poll_account();
  EXPECT_FALSE(std::filesystem::exists(session_path()));
  EXPECT_FALSE(app->account);
  EXPECT_EQ(app->account_status, tr("acc.expired"));
}

TEST_F(AccountResults, FailureTextIsShownAsItCame) {
  leave({AccountOutcome::Failed{"Relay meldet Fehler 500"}});
  app->poll_account();
  EXPECT_EQ(app->account_status, "Relay meldet Fehler 500");
}

TEST_F(AccountResults, ListAfterSignOutOrForAnotherAccountIsDropped) {
  // The session is gone while the outcome of its sync still arrives. It must not fill the book of
  // a user who has signed out.
  app->account.reset();
  leave({AccountOutcome::Synced{{device("222222222", 50)}, 1}});
  app->poll_account();
  EXPECT_TRUE(app->book.entries.empty());

  app->account = Session{"bert", "token-2", 0};  // signed in again as someone else
  // The sync token is still "token-1" while the session now holds "token-2". The list therefore
  // belongs to the earlier account and is dropped, and the new session's sync time stays 0.
  leave({AccountOutcome::Synced{{device("333333333", 50)}, 2}});
  app->poll_account();
  EXPECT_TRUE(app->book.entries.empty());
  EXPECT_EQ(app->account->synced, 0u);
}

TEST_F(AccountResults, SyncNowWhileBusyStartsNothing) {
  // Makes it look as if a sync were already running. A request then changes the status and sets
  // the next sync 120 seconds ahead, but leaves the token and the empty result alone, which shows
  // that no second sync began.
  app->account_busy->store(true);
  app->account_sync_token = "before";
  auto before = app->now();
  app->start_account_sync(true);
  EXPECT_EQ(app->account_status, tr("acc.syncing"));
  EXPECT_EQ(app->account_sync_token, "before");
  // The exact comparison relies on app->now() giving the same instant here and inside
  // start_account_sync().
  EXPECT_EQ(app->account_sync_due, before + std::chrono::seconds(120));
  EXPECT_FALSE(app->account_result->get().has_value());
  app->account_busy->store(false);
}

}  // namespace
}  // namespace wl
