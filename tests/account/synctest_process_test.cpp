// `wendloop --synctest` as a process against the contract fake: the book goes up, the account's list
// comes back and is printed, and nothing local changes.
#include <gtest/gtest.h>

#include "account/session.h"
#include "base/files.h"
#include "partners/book.h"
#include "support/process/child_process.h"
#include "worker_fixture.h"

namespace wl {
namespace {

// Runs the program with --synctest as a child process and judges it by its exit code, its printed
// lines and what reaches the fake service in the test process. A test first puts a book, a session
// or both into the isolated folders, or neither. The child is pointed at the same folders and at
// the fake's address. Afterwards the stored devices and the last token sent show what went up, and
// a comparison of files shows that the local side stayed as it was.
struct SyncTestProcess : WorkerTest {
  std::string token;

  SyncTestProcess() {
    web.add_account("anna", "pw");
    token = web.issue_token("anna");
  }

  // The configuration folder is the one that holds the fixture's fixed identity, so a session
  // token sealed by the test opens in the child.
  std::map<std::string, std::string> child_env() const {
    return {{"HOME", (folders.root / "home").string()},
            {"ProgramData", (folders.root / "programdata").string()},
            {"TN_REGISTRY_DIR", (folders.root / "registry").string()},
            {"TN_CONFIG", (folders.root / "cfg").string()},
            {"TN_RELAY", relay},
            {"TN_ALLOW_INSECURE_RELAY", "1"},
            {"TN_NOP2P", "1"}};
  }

  struct Run {
    int code = -1;
    std::vector<std::string> lines;
  };
  Run run(std::vector<std::string> args) {
    args.insert(args.begin(), WENDLOOP_BINARY);
    test::ChildProcess child(args, child_env());
    Run result;
    // A child that has not ended in time gives -1, which matches neither of the exit codes
    // expected here.
    result.code = child.wait_exit(120s).value_or(-1);
    result.lines = child.lines();
    return result;
  }

  // The three entries differ on purpose: an ordinary one, one without a name and with "at" 0, and
  // a deleted one that must still be uploaded.
  void put_book_of_three() {
    Book book;
    book.entries.push_back(Partner{.id = "111111111", .name = "Eins", .last = 10, .at = 20});
    book.entries.push_back(Partner{.id = "222222222", .name = "", .last = 30, .at = 0});
    book.entries.push_back(Partner{.id = "333333333", .name = "Weg", .last = 5, .at = 40, .deleted = true});
    book.save();
  }

  // 22 devices another PC has synced, every fourth one removed.
  void seed_account() {
    std::string devices = "[";
    for (int i = 0; i < 22; ++i) {
      if (i > 0) devices += ",";
      // IDs run from 400000000 and "at" from 1000, so both show the index; 3, 7, 11, 15 and 19 are
      // marked deleted.
      devices += R"({"id":")" + std::to_string(400000000 + i) + R"(","name":"Gerät )" + std::to_string(i) +
                 R"(","at":)" + std::to_string(1000 + i) + R"(,"deleted":)" + (i % 4 == 3 ? "true" : "false") + "}";
    }
    web.add_devices("anna", devices + "]");
  }

  // Looks at the newest request because a test may run the child several times. The two
  // placeholders tell no request at all from a request without a token.
  std::string last_token_sent() const {
    auto sent = web.requests_to(web.path("/account/data"));
    return sent.empty() ? std::string("(nichts)") : sent.back().query_value("token").value_or("(keins)");
  }
};

TEST_F(SyncTestProcess, UploadsTheBookAndPrintsTheAccountsList) {
  put_book_of_three();
  seed_account();
  ASSERT_TRUE(save_session(Session{"anna", token, 7}));
  // Kept for the comparison at the end: neither the 25 devices that come back nor the new revision
  // may be written to disk.
  auto book_before = read_file(partners_path());
  auto session_before = read_file(session_path());
  ASSERT_TRUE(book_before && session_before);

  auto result = run({"--synctest"});
  ASSERT_EQ(result.code, 0);
  // Makes sure that index 21 exists before the lines are read.
  ASSERT_GE(result.lines.size(), 22u);
  EXPECT_EQ(result.lines[0], "SYNCTEST: 3 Geraete gehen hoch");
  // The account's 22 devices and the 3 uploaded ones have no ID in common, which makes 25.
  EXPECT_EQ(result.lines[1],
            "SYNCTEST OK: Konto anna, Stand " + std::to_string(web.revision("anna")) + ", 25 Geraete zurueck");
  ASSERT_EQ(result.lines.size(), 22u);  // the first 20 devices only
  EXPECT_EQ(result.lines[2], "  400000000 Gerät 0 1000");
  EXPECT_EQ(result.lines[5], "  400000003 Gerät 3 1003 (entfernt)");
  // Two lines of heading come first, so device 19 stands at index 21.
  EXPECT_EQ(result.lines[21], "  400000019 Gerät 19 1019 (entfernt)");
  EXPECT_EQ(last_token_sent(), token);

  // The upload carried the tombstone and the "at" of 0 as "last".
  auto stored = web.devices_json("anna");
  EXPECT_NE(stored.find(R"("id":"333333333")"), std::string::npos);
  EXPECT_NE(stored.find(R"("deleted":true)"), std::string::npos);
  EXPECT_NE(stored.find(R"("last":30,"count":0,"seconds":0,"at":30)"), std::string::npos) << stored;

  EXPECT_EQ(read_file(partners_path()).value_or(""), *book_before);
  EXPECT_EQ(read_file(session_path()).value_or(""), *session_before);
}

TEST_F(SyncTestProcess, AnEmptyNameIsPrintedAsADash) {
  put_book_of_three();
  auto result = run({"--synctest", token});
  ASSERT_EQ(result.code, 0);
  // Two lines of heading and the three uploaded devices, as the account held none before.
  ASSERT_EQ(result.lines.size(), 5u);
  // The number is 30 and not 0, because an "at" of 0 was replaced by "last" in the upload.
  EXPECT_EQ(result.lines[3], "  222222222 - 30");
  EXPECT_EQ(result.lines[4], "  333333333 Weg 40 (entfernt)");
}

TEST_F(SyncTestProcess, TokenArgumentWinsAndAnOptionDoesNot) {
  // Both tokens belong to the same account and are accepted, so only the token in the request
  // tells which one was chosen.
  std::string saved = web.issue_token("anna");
  ASSERT_TRUE(save_session(Session{"anna", saved, 0}));
  EXPECT_EQ(run({"--synctest", token}).code, 0);
  EXPECT_EQ(last_token_sent(), token);
  // An argument that looks like an option is not taken for a token, and neither is an empty one
  // below; both fall back to the saved session.
  EXPECT_EQ(run({"--synctest", "--x"}).code, 0);
  EXPECT_EQ(last_token_sent(), saved);
  EXPECT_EQ(run({"--synctest", ""}).code, 0);
  EXPECT_EQ(last_token_sent(), saved);
}

TEST_F(SyncTestProcess, FailuresEndWithExitCodeOne) {
  // With neither a session nor an argument the program stops before it contacts the service.
  auto none = run({"--synctest"});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.lines, std::vector<std::string>{"SYNCTEST: kein Token - erst anmelden"});
  EXPECT_TRUE(web.requests().empty());

  // No book was saved, so the upload holds 0 devices, yet the request is still made and the
  // service turns the token down.
  auto rejected = run({"--synctest", "a b+c"});
  EXPECT_EQ(rejected.code, 1);
  EXPECT_EQ(rejected.lines,
            (std::vector<std::string>{"SYNCTEST: 0 Geraete gehen hoch", "SYNCTEST FEHLER: nicht angemeldet"}));
  auto sent = web.requests_to(web.path("/account/data"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "token=a%20b%2Bc");
}

}  // namespace
}  // namespace wl
