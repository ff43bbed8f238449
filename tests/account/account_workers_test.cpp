// Login and device-list sync workers against the scripted and the contract fake.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "account/account_sync.h"
#include "account/session.h"
#include "base/files.h"
#include "worker_fixture.h"

namespace wl {
namespace {

std::uint64_t system_seconds() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

using test::WebReply;
using Outcome = AccountOutcome;

// Both helpers call the worker function directly on the test's own thread, so the outcome is ready
// when they return. Tests that use start_login or start_account_sync run it in the background and
// have to wait for busy to clear.
struct AccountWorkers : WorkerTest {
  AccountResult result = make_outcome_slot<AccountOutcome>();
  BusyFlag busy = make_busy_flag();

  // The flag is raised by hand because no start function is involved, and the worker must have
  // cleared it on return. An empty `at` means the fixture's relay. A missing outcome becomes a
  // Failed text, so the caller's comparison fails with a readable message.
  AccountOutcome login(const std::string& user, const std::string& password, const std::string& at = {}) {
    busy->store(true);
    login_thread(LoginJob{at.empty() ? relay : at, user, password, result, busy});
    EXPECT_FALSE(busy->load());
    return take_outcome(result).value_or(Outcome{Outcome::Failed{"kein Ergebnis"}});
  }
  AccountOutcome sync(const std::string& token, std::vector<SyncDevice> devices = {}) {
    busy->store(true);
    account_sync_thread(AccountSyncJob{relay, token, std::move(devices), result, busy});
    EXPECT_FALSE(busy->load());
    return take_outcome(result).value_or(Outcome{Outcome::Failed{"kein Ergebnis"}});
  }
  std::string login_path() const { return web.path("/account/login"); }
  std::string data_path() const { return web.path("/account/data"); }
};

// The marker for outcomes that are not failures matches none of the expected texts, so a test
// comparing texts also fails when the worker unexpectedly succeeded.
std::string failed_text(const AccountOutcome& outcome) {
  auto* failed = std::get_if<AccountOutcome::Failed>(&outcome.value);
  return failed ? failed->text : "(kein Fehler)";
}

// Only status 200 with a non-empty token signs in; the same token with 201 is refused. The name in
// the reply wins over the typed one ("Anna"), and without it the typed name is saved without its
// spaces ("anna"). An error text in the reply replaces the general message.
TEST_F(AccountWorkers, LoginTable) {
  struct Case {
    const char* what;
    WebReply reply;
    std::optional<std::string> user;  // LoggedIn with this name, else Failed with `text`
    std::string text;
  } cases[] = {
      {"token and name", WebReply::json(200, R"({"token":"t1","username":"Anna"})"), "Anna", ""},
      {"token only", WebReply::json(200, R"({"token":"t1"})"), "anna", ""},
      {"200 not JSON", WebReply::json(200, "<html>"), std::nullopt, "Anmeldung fehlgeschlagen (200)"},
      {"200 empty", WebReply::json(200, ""), std::nullopt, "Anmeldung fehlgeschlagen (200)"},
      {"empty token and error", WebReply::json(200, R"({"token":"","error":"Konto gesperrt"})"), std::nullopt,
       "Konto gesperrt"},
      {"token null", WebReply::json(200, R"({"token":null})"), std::nullopt, "Anmeldung fehlgeschlagen (200)"},
      {"201 with token", WebReply::json(201, R"({"token":"t1"})"), std::nullopt, "Anmeldung fehlgeschlagen (201)"},
      {"401", WebReply::json(401, ""), std::nullopt, "Benutzername oder Passwort stimmt nicht"},
      {"429", WebReply::json(429, ""), std::nullopt, "Zu viele Versuche - bitte kurz warten"},
      {"500", WebReply::json(500, ""), std::nullopt, "Anmeldung fehlgeschlagen (500)"},
  };
  for (const auto& c : cases) {
    // A session saved by an earlier row would otherwise still be there and break the check that a
    // failed login saves none.
    delete_session();
    web.script(login_path(), c.reply);
    auto outcome = login("  anna ", "pw");
    if (c.user) {
      EXPECT_EQ(outcome, (Outcome{Outcome::LoggedIn{*c.user}})) << c.what << ": " << failed_text(outcome);
      auto session = load_session();
      ASSERT_TRUE(session) << c.what;
      EXPECT_EQ(*session, (Session{*c.user, "t1", 0})) << c.what;
    } else {
      EXPECT_EQ(failed_text(outcome), c.text) << c.what;
      EXPECT_FALSE(load_session()) << c.what;
    }
  }
}

// The user name loses its surrounding blanks, the password keeps them, and the quote inside it is
// escaped for JSON. The fake knows the account under the untrimmed password, so cutting it would
// also fail the login.
TEST_F(AccountWorkers, LoginSendsExactBytesAndSealsTheToken) {
  web.add_account("anna", " p\"w ");
  auto outcome = login(" anna\t", " p\"w ");
  ASSERT_EQ(outcome, (Outcome{Outcome::LoggedIn{"anna"}})) << failed_text(outcome);
  auto sent = web.requests_to(login_path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, R"({"username":"anna","password":" p\"w "})");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
  auto file = read_file(session_path());
  ASSERT_TRUE(file);
  auto session = load_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user, "anna");
  EXPECT_FALSE(session->token.empty());
  EXPECT_EQ(file->find(session->token), std::string::npos);  // kept sealed
  // The saved token is the one the service accepts.
  auto synced = sync(session->token);
  EXPECT_TRUE(std::holds_alternative<Outcome::Synced>(synced.value)) << failed_text(synced);
}

TEST_F(AccountWorkers, LoginThatCannotBeSavedIsNoSignIn) {
  // A file where the user folder's parent should be: creating the folder fails, for root as well.
  std::ofstream(folders.root / "plainfile") << "x";
  env.set("HOME", (folders.root / "plainfile").string());
  // The service accepts the login, so the failure can come only from saving, and it must turn the
  // whole login into a Failed outcome.
  web.script(login_path(), WebReply::json(200, R"({"token":"t1","username":"anna"})"));
  auto outcome = login("anna", "pw");
  EXPECT_TRUE(failed_text(outcome).starts_with("Anmeldung nicht gespeichert: ")) << failed_text(outcome);
  EXPECT_FALSE(load_session());
}

TEST_F(AccountWorkers, LoginToAClosedPortIsUnreachable) {
  auto outcome = login("anna", "pw", closed_relay());
  EXPECT_TRUE(failed_text(outcome).starts_with("nicht erreichbar: ")) << failed_text(outcome);
}

// Status 401 and the error text "nicht angemeldet" both mean Expired, even when the text comes
// with status 200. Missing fields are accepted, as "{}" shows, but a null name, a rev that is text
// or negative, repeated keys and text after the JSON make the reply unreadable. A four-element
// array is read like the object; a fifth element is refused.
TEST_F(AccountWorkers, SyncTable) {
  struct Case {
    const char* what;
    WebReply reply;
    int kind;  // 0 Synced without devices, 1 Expired, 2 Failed with text, 3 Failed starting with text
    std::string text;
  } cases[] = {
      {"204", WebReply::json(204, ""), 2, "Konto meldet Fehler 204"},
      {"200 empty", WebReply::json(200, ""), 3, "Antwort unverstaendlich: "},
      {"401", WebReply::json(401, ""), 1, ""},
      {"error says not signed in", WebReply::json(200, R"({"error":"nicht angemeldet"})"), 1, ""},
      {"other error", WebReply::json(200, R"({"devices":[],"error":"Wartung"})"), 2, "Wartung"},
      {"500", WebReply::json(500, ""), 2, "Konto meldet Fehler 500"},
      {"empty object", WebReply::json(200, "{}"), 0, ""},
      {"username null", WebReply::json(200, R"({"username":null})"), 3, "Antwort unverstaendlich: "},
      {"rev as text", WebReply::json(200, R"({"rev":"3"})"), 3, "Antwort unverstaendlich: "},
      {"rev negative", WebReply::json(200, R"({"rev":-1})"), 3, "Antwort unverstaendlich: "},
      {"devices twice", WebReply::json(200, R"({"devices":[],"devices":[]})"), 3, "Antwort unverstaendlich: "},
      {"array form", WebReply::json(200, R"([7,[],"anna",""])"), 0, ""},
      {"array too long", WebReply::json(200, R"([7,[],"anna","",1])"), 3, "Antwort unverstaendlich: "},
      {"trailing text", WebReply::json(200, "{} x"), 3, "Antwort unverstaendlich: "},
  };
  for (const auto& c : cases) {
    web.script(data_path(), c.reply);
    // The worker stamps with the system clock; time() reads a coarser clock that can still show the
    // last second when the system clock has already passed into the next.
    auto before = system_seconds();
    auto outcome = sync("tok");
    auto after = system_seconds();
    switch (c.kind) {
      case 0: {
        auto* synced = std::get_if<Outcome::Synced>(&outcome.value);
        ASSERT_TRUE(synced) << c.what << ": " << failed_text(outcome);
        EXPECT_TRUE(synced->devices.empty()) << c.what;
        // Comparing with both readings allows for the second changing during the call; equality
        // with one of them could fail by chance.
        EXPECT_GE(synced->at, before);
        EXPECT_LE(synced->at, after);
        break;
      }
      case 1: EXPECT_EQ(outcome, Outcome{Outcome::Expired{}}) << c.what << ": " << failed_text(outcome); break;
      case 2: EXPECT_EQ(failed_text(outcome), c.text) << c.what; break;
      default: EXPECT_TRUE(failed_text(outcome).starts_with(c.text)) << c.what << ": " << failed_text(outcome);
    }
  }
}

TEST_F(AccountWorkers, SyncSendsTheBookAndEncodesTheToken) {
  Book book;
  // `at` is 0 here but goes out as 50, the value of `last`; the second partner has its own 80 and
  // keeps it. The secret has no counterpart in the expected body, so it must not leave the machine
  // through the sync.
  book.entries.push_back(Partner{.id = "123456789", .name = "Büro", .last = 50, .count = 2, .seconds = 9,
                                 .favorite = true, .secret = "geheim", .group = "G", .note = "N", .at = 0});
  book.entries.push_back(Partner{.id = "987654321", .name = "Alt", .last = 7, .at = 80, .deleted = true});
  web.script(data_path(), WebReply::json(200, "{}"));
  (void)sync("a b+c", book.sync_devices());
  auto sent = web.requests_to(data_path());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "token=a%20b%2Bc");
  EXPECT_EQ(sent[0].body,
            R"({"devices":[{"id":"123456789","name":"Büro","group":"G","note":"N","favorite":true,"last":50,)"
            R"("count":2,"seconds":9,"at":50,"deleted":false},{"id":"987654321","name":"Alt","group":"",)"
            R"("note":"","favorite":false,"last":7,"count":0,"seconds":0,"at":80,"deleted":true}]})");
}

TEST_F(AccountWorkers, DeviceListsReachTheOutcomeAsRead) {
  // The first three ids are empty, not numeric and spaced, and all must pass through unchanged,
  // because the worker does no filtering. With them the list has 10,003 devices, and the last one,
  // i = 9999, has id 100009999 at index 10002.
  std::string devices = R"({"id":""},{"id":"abc","name":"x"},{"id":"12 34"})";
  for (int i = 0; i < 10000; ++i) devices += R"(,{"id":")" + std::to_string(100000000 + i) + R"(","at":5})";
  web.script(data_path(), WebReply::json(200, R"({"rev":3,"devices":[)" + devices + "]}"));
  auto outcome = sync("tok");
  auto* synced = std::get_if<Outcome::Synced>(&outcome.value);
  ASSERT_TRUE(synced) << failed_text(outcome);
  ASSERT_EQ(synced->devices.size(), 10003u);
  EXPECT_EQ(synced->devices[0].id, "");
  EXPECT_EQ(synced->devices[1].id, "abc");
  EXPECT_EQ(synced->devices[2].id, "12 34");
  EXPECT_EQ(synced->devices[10002].id, "100009999");
}

TEST_F(AccountWorkers, OversizedReplyIsUnreadable) {
  // The wrapper adds 12 bytes to 10 MiB of text, giving 10,485,772 bytes. The body is valid JSON
  // with an error field, so reading it in full would give that text, not "Antwort unlesbar".
  web.script(data_path(), WebReply::json(200, R"({"error":")" + std::string(10 * 1024 * 1024, 'x') + "\"}"));
  EXPECT_TRUE(failed_text(sync("tok")).starts_with("Antwort unlesbar: "));
}

TEST_F(AccountWorkers, SecondStartWhileOneHangsStartsNothing) {
  env.set("TN_WEB_FRIST_SEK", "1");
  web.script(data_path(), hang());
  ASSERT_TRUE(start_account_sync(AccountSyncJob{relay, "tok", {}, result, busy}));
  // Waits until the request has arrived, so the first worker is certainly in its call when the
  // next two starts are tried.
  ASSERT_TRUE(web.wait_for([&](const auto& all) { return !all.empty(); }));
  // Login and sync share one busy flag, so a running sync refuses both kinds. The single request
  // counted below shows that neither reached the service.
  EXPECT_FALSE(start_login(LoginJob{relay, "anna", "pw", result, busy}));
  EXPECT_FALSE(start_account_sync(AccountSyncJob{relay, "tok", {}, result, busy}));
  ASSERT_TRUE(wait_clear(busy));
  EXPECT_EQ(web.requests().size(), 1u);
  auto outcome = take_outcome(result);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(failed_text(*outcome).starts_with("nicht erreichbar: ")) << failed_text(*outcome);
}

TEST_F(AccountWorkers, OutcomeLandsBeforeTheFlagClears) {
  // If the flag cleared first, a reader that sees it clear could find the slot empty. The order
  // depends on thread timing, so one round might pass by luck; twenty make a wrong order likelier
  // to show.
  for (int round = 0; round < 20; ++round) {
    web.script(data_path(), WebReply::json(200, "{}"));
    ASSERT_TRUE(start_account_sync(AccountSyncJob{relay, "tok", {}, result, busy}));
    ASSERT_TRUE(wait_clear(busy));
    ASSERT_TRUE(take_outcome(result)) << round;
  }
}

TEST_F(AccountWorkers, NewerOutcomeReplacesAnUnreadOne) {
  web.script(data_path(), WebReply::json(500, ""));
  web.script(data_path(), WebReply::json(200, R"({"devices":[{"id":"111222333"}]})"));
  // The replies are served in the order scripted: 500 first, then the list. Nothing is taken
  // between the runs, so the second outcome has to overwrite the first in the slot.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_account_sync(AccountSyncJob{relay, "tok", {}, result, busy}));
    ASSERT_TRUE(wait_clear(busy));
  }
  auto outcome = take_outcome(result);
  ASSERT_TRUE(outcome);
  auto* synced = std::get_if<Outcome::Synced>(&outcome->value);
  ASSERT_TRUE(synced) << failed_text(*outcome);
  ASSERT_EQ(synced->devices.size(), 1u);
  EXPECT_FALSE(take_outcome(result));
}

}  // namespace
}  // namespace wl
