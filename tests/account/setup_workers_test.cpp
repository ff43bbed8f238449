// Setup-link create, inbox and revoke, the claim, and every worker ending within the client's
// time-out against a service that never answers.
#include <gtest/gtest.h>

#include "account/account_sync.h"
#include "account/setup_claim.h"
#include "account/setup_links.h"
#include "worker_fixture.h"

namespace wl {
namespace {

using test::WebReply;

// Drives the setup-link and claim workers against a fake web service and compares what they leave
// in their outcome slots. The helpers create, inbox and claim call a worker directly on the test's
// thread, check that it cleared its busy flag and then take the outcome. Table tests script one
// reply per row, while the tests of overlap and time-out use the start functions and wait for the
// flag. Claims have a slot and a flag of their own, apart from the other workers. The last test
// runs create, inbox and claim in sequence without scripted replies.
struct SetupWorkers : WorkerTest {
  SetupResult result = make_outcome_slot<SetupOutcome>();
  BusyFlag busy = make_busy_flag();
  ClaimSlot claim_slot = make_outcome_slot<ClaimResult>();
  BusyFlag claim_busy = make_busy_flag();

  // The options reach the fake service before it starts, which is how SetupRoad switches TLS on.
  explicit SetupWorkers(test::FakeWebServiceOptions options = {}) : WorkerTest(std::move(options)) {}

  SetupOutcome create(const std::string& token, SetupCreateRequest request) {
    // Raised by hand because the worker is called without its start function. Otherwise the check
    // that the flag is clear would also pass for a worker that never touches it.
    busy->store(true);
    create_setup_link_thread(SetupCreateJob{relay, token, std::move(request), result, busy});
    EXPECT_FALSE(busy->load());
    // An empty slot becomes a failure with a text of its own, so a worker that leaves nothing
    // shows up as a readable mismatch.
    return take_outcome(result).value_or(SetupOutcome{SetupOutcome::Failed{"kein Ergebnis"}});
  }
  SetupOutcome inbox(const std::string& token) {
    busy->store(true);
    setup_inbox_thread(SetupInboxJob{relay, token, result, busy});
    EXPECT_FALSE(busy->load());
    return take_outcome(result).value_or(SetupOutcome{SetupOutcome::Failed{"kein Ergebnis"}});
  }
  ClaimResult claim(const std::string& code, const std::string& id, const std::string& name) {
    claim_busy->store(true);
    claim_setup_code_thread(SetupClaimJob{relay, {code, id, name}, claim_slot, claim_busy});
    EXPECT_FALSE(claim_busy->load());
    return take_outcome(claim_slot).value_or(ClaimResult(fail("kein Ergebnis")));
  }
};

// An outcome that did not fail gives a placeholder text, so a row that expects a certain failure
// reports the mismatch instead of reading the wrong alternative.
std::string failed_text(const SetupOutcome& outcome) {
  auto* failed = std::get_if<SetupOutcome::Failed>(&outcome.value);
  return failed ? failed->text : "(kein Fehler)";
}

std::string error_of(const ClaimResult& result) { return result ? "(kein Fehler)" : result.error_text(); }

// Only status 200 with a code that is not empty counts as created, and then an "error" beside it
// is ignored. With an empty code the service's error text is shown; with an unreadable body the
// status is reported instead. A 201 fails even when it carries a code.
TEST_F(SetupWorkers, CreateTable) {
  struct Case {
    const char* what;
    WebReply reply;
    // Set for a row that must succeed; "text" is not compared then.
    std::optional<SetupOutcome::Created> created;
    std::string text;
  } cases[] = {
      {"200 with code", WebReply::json(200, R"({"code":"c1","link":"l1","web":"w1","error":"egal"})"),
       SetupOutcome::Created{"c1", "l1", "w1"}, ""},
      {"200 empty code and error", WebReply::json(200, R"({"code":"","error":"Limit erreicht"})"), std::nullopt,
       "Limit erreicht"},
      {"200 empty", WebReply::json(200, ""), std::nullopt, "Relay meldet Fehler 200"},
      {"200 not JSON", WebReply::json(200, "nein"), std::nullopt, "Relay meldet Fehler 200"},
      {"201 with code", WebReply::json(201, R"({"code":"c1"})"), std::nullopt, "Relay meldet Fehler 201"},
      {"401", WebReply::json(401, ""), std::nullopt, "nicht angemeldet"},
      {"500", WebReply::json(500, ""), std::nullopt, "Relay meldet Fehler 500"},
  };
  for (const auto& c : cases) {
    web.script(web.path("/setup/create"), c.reply);
    auto outcome = create("tok", {"pw", "", 1});
    if (c.created) EXPECT_EQ(outcome, SetupOutcome{*c.created}) << c.what << ": " << failed_text(outcome);
    else EXPECT_EQ(failed_text(outcome), c.text) << c.what;
  }
}

TEST_F(SetupWorkers, CreateSendsEscapedTextsAndTheBrand) {
  web.script(web.path("/setup/create"), WebReply::json(200, R"({"code":"c"})"));
  (void)create("a b+c", {"  pw\"1 ", " Büro \"A\"\t", 0});
  auto sent = web.requests_to(web.path("/setup/create"));
  // Stops the test before sent[0] is read from an empty list, and shows that one call sends one
  // request.
  ASSERT_EQ(sent.size(), 1u);
  // A bare plus in a query can be read as a space, so it has to travel as %2B.
  EXPECT_EQ(sent[0].query, "token=a%20b%2Bc");
  // Password and name hint lose the blanks and the tab around them, and their inner quotes are
  // escaped. A max_uses of 0 is sent as 0, not left out, and the worker adds the brand itself.
  EXPECT_EQ(sent[0].body, R"({"password":"pw\"1","name_hint":"Büro \"A\"","max_uses":0,"brand":"qulmo"})");
  EXPECT_EQ(sent[0].headers["content-type"], "application/json");
}

// A missing max_uses reads as 1, but a 0 that was sent stays 0. Records may come as objects or as
// arrays in field order: ["c","h",5,3,1] gives max_uses 3 and uses 1. Unknown keys are skipped,
// whereas duplicates, nulls, wrong types and surplus array elements make the whole reply
// unreadable. An error text wins over lists beside it.
TEST_F(SetupWorkers, InboxTable) {
  using Inbox = SetupOutcome::Inbox;
  struct Case {
    const char* what;
    WebReply reply;
    // Set for a row that must be read. The limit for max_uses lies at 32 bits: 4294967296 is 2^32,
    // one too many, and is refused instead of wrapping to 0.
    std::optional<Inbox> inbox;
    std::string text;  // exact, or a prefix ending in ": "
  } cases[] = {
      {"empty object", WebReply::json(200, "{}"), Inbox{}, ""},
      {"missing max_uses", WebReply::json(200, R"({"pending":[{"code":"c","name_hint":"h","uses":0}]})"),
       Inbox{{SetupPending{"c", "h", 0, 1, 0}}, {}}, ""},
      {"max_uses 0", WebReply::json(200, R"({"pending":[{"code":"c","max_uses":0,"uses":4}]})"),
       Inbox{{SetupPending{"c", "", 0, 0, 4}}, {}}, ""},
      {"both lists", WebReply::json(200, R"({"claimed":[{"id":"1","name":"n","password":" p ","at":9}],)"
                                         R"("pending":[["c","h",5,3,1]]})"),
       Inbox{{SetupPending{"c", "h", 5, 3, 1}}, {SetupClaimed{"1", "n", " p ", 9}}}, ""},
      {"unknown nested keys", WebReply::json(200, R"({"x":{"a":{"b":[1]}},"pending":[{"code":"c","y":{"z":1}}]})"),
       Inbox{{SetupPending{"c", "", 0, 1, 0}}, {}}, ""},
      {"error beside lists", WebReply::json(200, R"({"pending":[],"claimed":[],"error":"gesperrt"})"), std::nullopt,
       "gesperrt"},
      {"pending twice", WebReply::json(200, R"({"pending":[],"pending":[]})"), std::nullopt, "Antwort unverstaendlich: "},
      {"pending null", WebReply::json(200, R"({"pending":null})"), std::nullopt, "Antwort unverstaendlich: "},
      {"code a number", WebReply::json(200, R"({"pending":[{"code":5}]})"), std::nullopt, "Antwort unverstaendlich: "},
      {"max_uses beyond u32", WebReply::json(200, R"({"pending":[{"max_uses":4294967296}]})"), std::nullopt,
       "Antwort unverstaendlich: "},
      {"array too long", WebReply::json(200, R"([[],[],"",1])"), std::nullopt, "Antwort unverstaendlich: "},
      {"record array too long", WebReply::json(200, R"({"claimed":[["1","n","p",0,0]]})"), std::nullopt,
       "Antwort unverstaendlich: "},
      {"200 empty", WebReply::json(200, ""), std::nullopt, "Antwort unverstaendlich: "},
      {"over 10 MiB", WebReply::json(200, "{\"x\":\"" + std::string(10 * 1024 * 1024, 'x') + "\"}"), std::nullopt,
       "Antwort unlesbar: "},
      {"500", WebReply::json(500, ""), std::nullopt, "Relay meldet Fehler 500"},
      {"204", WebReply::json(204, ""), std::nullopt, "Relay meldet Fehler 204"},
      {"401", WebReply::json(401, ""), std::nullopt, "nicht angemeldet"},
  };
  // A body over the size limit fails with a different text than one that arrives but cannot be
  // parsed, so the two prefixes must stay distinct.
  for (const auto& c : cases) {
    web.script(web.path("/setup/inbox"), c.reply);
    auto outcome = inbox("tok");
    if (c.inbox) EXPECT_EQ(outcome, SetupOutcome{*c.inbox}) << c.what << ": " << failed_text(outcome);
    else expect_text(failed_text(outcome), c.text, c.what);
  }
  // Holds the requests of all rows together; looking at the first is enough because each row calls
  // the worker in the same way.
  auto sent = web.requests_to(web.path("/setup/inbox"));
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].query, "token=tok");
  EXPECT_TRUE(sent[0].body.empty());
}

// Run on the test's thread: a detached revoke would still be on its way when the test ends.
TEST_F(SetupWorkers, RevokeSendsTheCodeAndLeavesNothing) {
  // The revoke job carries neither slot nor flag. The flag is raised here so that the end of the
  // test can show it still raised.
  busy->store(true);
  // Even a failing reply must leave no outcome behind, since a revoke reports to nobody.
  web.script(web.path("/setup/revoke"), WebReply::json(500, ""));
  revoke_setup_link_thread(SetupRevokeJob{relay, "a+b", "abc\"1"});
  auto sent = web.requests_to(web.path("/setup/revoke"));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, "token=a%2Bb");
  EXPECT_EQ(sent[0].body, R"({"code":"abc\"1"})");
  EXPECT_TRUE(busy->load());
  EXPECT_FALSE(take_outcome(result));
}

// A claim sends no token, so a 401 gets the general status text here and not "nicht angemeldet".
// 404 and 410 have texts of their own. With another status such as 201, a readable error text is
// shown, but a 200 that holds an error still succeeds and hands the error on inside the reply.
TEST_F(SetupWorkers, ClaimTable) {
  struct Case {
    const char* what;
    WebReply reply;
    // Set for a row that must be read. Fields missing from the reply stay empty, and a password
    // keeps its blanks: "  pw " arrives unchanged.
    std::optional<SetupClaimReply> reply_read;
    std::string text;  // exact, or a prefix ending in ": "
  } cases[] = {
      {"404", WebReply::json(404, ""), std::nullopt, "Code unbekannt oder abgelaufen"},
      {"410", WebReply::json(410, ""), std::nullopt, "Code wurde schon verwendet"},
      {"500", WebReply::json(500, ""), std::nullopt, "Relay meldet Fehler 500"},
      {"401", WebReply::json(401, ""), std::nullopt, "Relay meldet Fehler 401"},
      {"201 with error", WebReply::json(201, R"({"error":"Code gesperrt"})"), std::nullopt, "Code gesperrt"},
      {"201 without error", WebReply::json(201, R"({"password":"p"})"), std::nullopt, "Relay meldet Fehler 201"},
      {"201 unreadable", WebReply::json(201, "kaputt"), std::nullopt, "Relay meldet Fehler 201"},
      {"200 owner", WebReply::json(200, R"({"password":"pw","name_hint":"Büro","owner":"anna"})"),
       SetupClaimReply{"pw", "Büro", "anna", ""}, ""},
      {"200 hint only", WebReply::json(200, R"({"name_hint":"Büro"})"), SetupClaimReply{"", "Büro", "", ""}, ""},
      {"200 neither", WebReply::json(200, "{}"), SetupClaimReply{}, ""},
      {"200 empty password", WebReply::json(200, R"({"password":"","owner":"anna"})"),
       SetupClaimReply{"", "", "anna", ""}, ""},
      {"200 password with blanks", WebReply::json(200, R"({"password":"  pw "})"), SetupClaimReply{"  pw ", "", "", ""},
       ""},
      {"200 error and password", WebReply::json(200, R"({"password":"p","error":"x"})"), SetupClaimReply{"p", "", "", "x"},
       ""},
      {"200 unreadable", WebReply::json(200, "<html>"), std::nullopt, "Antwort unverstaendlich: "},
      {"200 empty body", WebReply::json(200, ""), std::nullopt, "Antwort unverstaendlich: "},
      {"200 owner null", WebReply::json(200, R"({"owner":null})"), std::nullopt, "Antwort unverstaendlich: "},
  };
  for (const auto& c : cases) {
    web.script(web.path("/setup/claim"), c.reply);
    auto result = claim("code1", "123456789", "PC");
    if (c.reply_read) {
      // Ends the whole test on a failure, because the next check reads the value inside the
      // result.
      ASSERT_TRUE(result) << c.what << ": " << result.error_text();
      EXPECT_EQ(*result, *c.reply_read) << c.what;
    } else {
      expect_text(error_of(result), c.text, c.what);
    }
  }
}

TEST_F(SetupWorkers, ClaimSendsTheCleanedNameAndNoToken) {
  web.script(web.path("/setup/claim"), WebReply::json(200, "{}"));
  // Cleaning drops the "#" and the "!" but keeps the umlaut, the spaces and the digit, so "Büro PC
  // #2!" goes out as "Büro PC 2".
  ASSERT_TRUE(claim("k\"1", "123456789", "Büro PC #2!"));
  auto sent = web.requests_to(web.path("/setup/claim"));
  ASSERT_EQ(sent.size(), 1u);
  // The target equals the bare path, which shows that no query, and so no token, was attached.
  EXPECT_EQ(sent[0].target, web.path("/setup/claim"));
  EXPECT_EQ(sent[0].body, R"({"code":"k\"1","id":"123456789","name":"Büro PC 2"})");
}

TEST_F(SetupWorkers, ClaimWithoutAnIdSpendsNothing) {
  // Without an ID the worker must fail before it sends anything; a request could use up a code
  // that works only once.
  auto result = claim("code1", "", "PC");
  EXPECT_EQ(error_of(result), "Noch keine ID vom Relay - bitte kurz warten");
  EXPECT_TRUE(web.requests().empty());
}

TEST_F(SetupWorkers, SecondClaimWhileOneRunsStartsNothing) {
  // Shortens the client's time-out from the fixture's 2 seconds, since this test has to sit out a
  // claim that hangs.
  env.set("TN_WEB_FRIST_SEK", "1");
  web.script(web.path("/setup/claim"), hang());
  ASSERT_TRUE(start_claim_setup_code(SetupClaimJob{relay, {"c", "123456789", "PC"}, claim_slot, claim_busy}));
  // Waits until the first claim has reached the service, so that it is surely under way when the
  // second one is tried.
  ASSERT_TRUE(web.wait_for([&](const auto& all) { return !all.empty(); }));
  EXPECT_FALSE(start_claim_setup_code(SetupClaimJob{relay, {"c", "123456789", "PC"}, claim_slot, claim_busy}));
  // The claim has its own flag: account workers start beside it.
  web.script(web.path("/setup/inbox"), WebReply::json(200, "{}"));
  ASSERT_TRUE(start_setup_inbox(SetupInboxJob{relay, "tok", result, busy}));
  ASSERT_TRUE(wait_clear(busy));
  // The request count and the slot are read only after the claim has ended; before that the slot
  // could still be empty.
  ASSERT_TRUE(wait_clear(claim_busy));
  EXPECT_EQ(web.requests_to(web.path("/setup/claim")).size(), 1u);
  auto claimed = take_outcome(claim_slot);
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(error_of(*claimed).starts_with("nicht erreichbar: ")) << error_of(*claimed);
}

// Every worker against a service that accepts the request and never answers: each ends within the
// client's time-out, leaves a failure and clears its flag.
TEST_F(SetupWorkers, SilentServiceReleasesEveryFlag) {
  env.set("TN_WEB_FRIST_SEK", "1");
  auto account_result = make_outcome_slot<AccountOutcome>();
  // Each row wraps its job in a closure, so one loop can drive workers with different job and
  // outcome types.
  struct Case {
    const char* what;
    std::string path;
    std::function<bool()> start;
    BusyFlag flag;
    // Empties the slot as it reads it, so a failure left by one row cannot pass for the result of
    // the next.
    std::function<std::string()> taken;
  };
  // Both an empty slot and an outcome other than a failure give "(keins)", which does not match
  // the expected prefix.
  auto account_text = [&] {
    auto o = take_outcome(account_result);
    auto* f = o ? std::get_if<AccountOutcome::Failed>(&o->value) : nullptr;
    return f ? f->text : std::string("(keins)");
  };
  auto setup_text = [&] {
    auto o = take_outcome(result);
    return o ? failed_text(*o) : std::string("(keins)");
  };
  Case cases[] = {
      {"login", web.path("/account/login"),
       [&] { return start_login(LoginJob{relay, "anna", "pw", account_result, busy}); }, busy, account_text},
      {"sync", web.path("/account/data"),
       [&] { return start_account_sync(AccountSyncJob{relay, "tok", {}, account_result, busy}); }, busy, account_text},
      {"create", web.path("/setup/create"),
       [&] { return start_create_setup_link(SetupCreateJob{relay, "tok", {"pw", "", 1}, result, busy}); }, busy,
       setup_text},
      {"inbox", web.path("/setup/inbox"), [&] { return start_setup_inbox(SetupInboxJob{relay, "tok", result, busy}); },
       busy, setup_text},
      {"claim", web.path("/setup/claim"),
       [&] { return start_claim_setup_code(SetupClaimJob{relay, {"c", "123456789", "PC"}, claim_slot, claim_busy}); },
       claim_busy,
       [&] {
         auto o = take_outcome(claim_slot);
         return o ? error_of(*o) : std::string("(keins)");
       }},
  };
  // Four of the rows share one flag and must run one after the other: a start while the flag is
  // still raised would be refused.
  for (auto& c : cases) {
    web.script(c.path, hang());
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.start()) << c.what;
    ASSERT_TRUE(wait_clear(c.flag)) << c.what;
    // Tighter than the 30 seconds that wait_clear allows: a worker that ends after 25 seconds
    // passes the wait but fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << c.what;
    // Read right after the flag clears, so a worker must post its outcome before it lowers the
    // flag.
    EXPECT_TRUE(c.taken().starts_with("nicht erreichbar: ")) << c.what;
  }
}

// The parameter decides whether the fake service speaks TLS, so the same steps run once over each
// kind of connection.
struct SetupRoad : SetupWorkers, ::testing::WithParamInterface<bool> {
  SetupRoad() : SetupWorkers(test::FakeWebServiceOptions{.tls = GetParam()}) {}
};

// create → claim from a second machine → inbox, against the contract fake, plain and over TLS.
TEST_P(SetupRoad, CreateClaimInbox) {
  web.add_account("anna", "pw");
  auto account_result = make_outcome_slot<AccountOutcome>();
  login_thread(LoginJob{relay, "anna", "pw", account_result, busy});
  auto signed_in = take_outcome(account_result);
  ASSERT_TRUE(signed_in && std::holds_alternative<AccountOutcome::LoggedIn>(signed_in->value));
  // The steps below use a token issued by the fake service for the same account, not the one from
  // the login outcome.
  std::string token = web.issue_token("anna");

  auto created = create(token, {"neues pw", "Büro", 1});
  auto* link = std::get_if<SetupOutcome::Created>(&created.value);
  ASSERT_TRUE(link) << failed_text(created);
  // The link must contain the code, otherwise whoever receives only the link could not claim with
  // it.
  EXPECT_NE(link->link.find(link->code), std::string::npos);

  auto before = inbox(token);
  auto* open = std::get_if<SetupOutcome::Inbox>(&before.value);
  ASSERT_TRUE(open) << failed_text(before);
  // Guards the index below, and shows that a new link is listed as open before anybody claims it.
  ASSERT_EQ(open->pending.size(), 1u);
  EXPECT_EQ(open->pending[0].code, link->code);
  EXPECT_EQ(open->pending[0].max_uses, 1u);

  // A different ID stands for the second machine; its name is cleaned on the way and shows up
  // cleaned in the inbox below.
  auto claimed = claim(link->code, "987654321", "Büro PC #2!");
  ASSERT_TRUE(claimed) << claimed.error_text();
  EXPECT_EQ(claimed->password, "neues pw");
  EXPECT_EQ(claimed->owner, "anna");
  EXPECT_EQ(claimed->name_hint, "Büro");

  auto after = inbox(token);
  auto* listed = std::get_if<SetupOutcome::Inbox>(&after.value);
  ASSERT_TRUE(listed) << failed_text(after);
  // The link was made for one use, so a single claim takes it out of the open list and adds one
  // entry to the claimed list.
  EXPECT_TRUE(listed->pending.empty());
  ASSERT_EQ(listed->claimed.size(), 1u);
  EXPECT_EQ(listed->claimed[0].id, "987654321");
  EXPECT_EQ(listed->claimed[0].name, "Büro PC 2");
  EXPECT_EQ(listed->claimed[0].password, "neues pw");

  // A used code must stay distinguishable from one that was never issued: the first gives the text
  // for 410, the second the one for 404.
  EXPECT_EQ(error_of(claim(link->code, "555666777", "Zweiter")), "Code wurde schon verwendet");
  EXPECT_EQ(error_of(claim("unbekannt", "555666777", "Zweiter")), "Code unbekannt oder abgelaufen");

  // The claimed machine reaches the account's device list.
  auto reply = sync_devices(relay, token, {});
  ASSERT_TRUE(reply) << reply.error_text();
  ASSERT_EQ(reply->devices.size(), 1u);
  EXPECT_EQ(reply->devices[0].id, "987654321");
  // Checks each recorded request, so a single worker that went out over the wrong kind of
  // connection is noticed.
  for (const auto& request : web.requests()) EXPECT_EQ(request.tls, GetParam()) << request.path;
}

// Bool() supplies false and true, and the function below turns them into readable test names.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, SetupRoad, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
}  // namespace wl
