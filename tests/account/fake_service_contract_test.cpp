// What the loopback fake web service promises the tests built on it, through the program's own client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "account/service_client.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using test::FakeWebService;
using Json = nlohmann::json;

// Every test gets a fresh fake with one account, so revisions, failed logins and setup links start
// from nothing. The fake is called over plain http, which the client refuses without this
// permission.
struct FakeServiceContract : ::testing::Test {
  test::ScopedEnv env;
  FakeWebService web;
  FakeServiceContract() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.unset("TN_WEB_FRIST_SEK");
    web.add_account("anna", "geheim");
  }
  std::string relay() const { return web.relay_url(); }
  // Any HTTP status counts as a reply, so callers can check for 401 or 404. Only a call that got
  // no usable reply is recorded as a failure here, and the test goes on with a default reply
  // rather than reading a missing one.
  ServiceReply post(const std::string& url, const Json& body) {
    auto reply = post_json(url, body.dump());
    EXPECT_TRUE(reply.ok()) << reply.error_text();
    return reply.ok() ? *reply : ServiceReply{};
  }
  std::string with_token(const std::string& url, const std::string& token) { return url + "?token=" + percent_encode(token); }
  Json body_of(const ServiceReply& reply) { return Json::parse(reply.body); }
};

Json device(const std::string& id, const std::string& name, std::uint64_t at) {
  return Json{{"id", id},  {"name", name}, {"group", ""},   {"note", ""}, {"favorite", false},
              {"last", 0}, {"count", 0},   {"seconds", 0}, {"at", at},  {"deleted", false}};
}

TEST_F(FakeServiceContract, LoginGivesATokenRefusesAndThrottles) {
  auto login = account_api_url(relay(), "login");
  auto good = post(login, {{"username", "anna"}, {"password", "geheim"}});
  EXPECT_EQ(good.status, 200);
  EXPECT_FALSE(body_of(good)["token"].get<std::string>().empty());
  EXPECT_EQ(body_of(good)["username"], "anna");
  // The five wrong passwords still get 401; after them even the right one gets 429. The unknown
  // name below is still answered with 401, so the limit does not hit every login.
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(post(login, {{"username", "anna"}, {"password", "falsch"}}).status, 401) << attempt;
  }
  EXPECT_EQ(post(login, {{"username", "anna"}, {"password", "geheim"}}).status, 429);
  EXPECT_EQ(post(login, {{"username", "niemand"}, {"password", "x"}}).status, 401);
}

TEST_F(FakeServiceContract, DeviceListsMergeByAtWithRisingRevision) {
  std::string token = web.issue_token("anna");
  auto data = with_token(account_api_url(relay(), "data"), token);
  // The list inside the braces holds objects, not pairs, so the JSON library makes it an array,
  // even with one device as in the later calls.
  auto first = post(data, {{"devices", {device("111111111", "Alt", 10), device("222222222", "Zwei", 10)}}});
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(body_of(first)["rev"], 1);
  // `at` 5 is older than the stored 10, so the name stays "Alt" and the revision stays 1. The
  // later call with 20 wins and raises it to 2.
  auto older = post(data, {{"devices", {device("111111111", "Aelter", 5)}}});
  EXPECT_EQ(body_of(older)["rev"], 1) << "nothing changed";
  EXPECT_EQ(body_of(older)["devices"][0]["name"], "Alt");
  auto newer = post(data, {{"devices", {device("111111111", "Neu", 20)}}});
  EXPECT_EQ(body_of(newer)["rev"], 2);
  EXPECT_EQ(body_of(newer)["devices"][0]["name"], "Neu");
  // That call sent one device but gets two back: the reply carries the whole merged list, not just
  // what was sent.
  EXPECT_EQ(body_of(newer)["devices"].size(), 2u);
  EXPECT_EQ(body_of(newer)["username"], "anna");
  EXPECT_EQ(post(with_token(account_api_url(relay(), "data"), "unbekannt"), {{"devices", Json::array()}}).status, 401);
}

TEST_F(FakeServiceContract, SetupLinksAreCreatedListedClaimedAndRevoked) {
  std::string token = web.issue_token("anna");
  auto created = post(with_token(account_url(relay(), "setup/create"), token),
                      {{"password", "neu-pw"}, {"name_hint", "Büro"}, {"max_uses", 1}, {"brand", "qulmo"}});
  ASSERT_EQ(created.status, 200);
  std::string code = body_of(created)["code"];
  EXPECT_FALSE(code.empty());

  auto inbox = get_from_service(with_token(account_url(relay(), "setup/inbox"), token));
  ASSERT_TRUE(inbox.ok());
  auto listed = Json::parse(inbox->body);
  ASSERT_EQ(listed["pending"].size(), 1u);
  EXPECT_EQ(listed["pending"][0]["code"], code);
  EXPECT_EQ(listed["pending"][0]["name_hint"], "Büro");
  EXPECT_EQ(listed["pending"][0]["max_uses"], 1);

  auto claim_url = account_url(relay(), "setup/claim");
  // A wrong code must not use up the link, whose single use is still needed for the next call.
  EXPECT_EQ(post(claim_url, {{"code", "falsch"}, {"id", "1"}, {"name", "x"}}).status, 404);
  auto claimed = post(claim_url, {{"code", code}, {"id", "333333333"}, {"name", "Neuer PC"}});
  ASSERT_EQ(claimed.status, 200);
  EXPECT_EQ(body_of(claimed)["password"], "neu-pw");
  EXPECT_EQ(body_of(claimed)["owner"], "anna");
  EXPECT_EQ(body_of(claimed)["name_hint"], "Büro");
  // A used-up code answers 410, while an unknown or revoked one answers 404, so a client can tell
  // them apart.
  EXPECT_EQ(post(claim_url, {{"code", code}, {"id", "4"}, {"name", "y"}}).status, 410);

  // The claim moves the link from pending to claimed, so the inbox has to be fetched again.
  listed = Json::parse(get_from_service(with_token(account_url(relay(), "setup/inbox"), token))->body);
  EXPECT_TRUE(listed["pending"].empty());
  ASSERT_EQ(listed["claimed"].size(), 1u);
  EXPECT_EQ(listed["claimed"][0]["id"], "333333333");
  EXPECT_EQ(listed["claimed"][0]["password"], "neu-pw");
  EXPECT_NE(web.devices_json("anna").find("\"333333333\""), std::string::npos) << "the machine joins the list";

  auto again = post(with_token(account_url(relay(), "setup/create"), token), {{"password", "p"}, {"max_uses", 0}});
  std::string second = body_of(again)["code"];
  EXPECT_EQ(post(with_token(account_url(relay(), "setup/revoke"), token), {{"code", second}}).status, 200);
  EXPECT_EQ(post(claim_url, {{"code", second}, {"id", "5"}, {"name", "z"}}).status, 404);
  EXPECT_EQ(get_from_service(with_token(account_url(relay(), "setup/inbox"), "x"))->status, 401);
}

TEST_F(FakeServiceContract, FeedbackIsKeptAndUnknownPathsAre404) {
  auto sent = post(web.origin() + "/tn-feedback", {{"kind", "idee"}, {"text", "Mehr Farbe"}});
  EXPECT_EQ(sent.status, 200);
  ASSERT_EQ(web.feedback().size(), 1u);
  EXPECT_NE(web.feedback()[0].find("Mehr Farbe"), std::string::npos);
  EXPECT_EQ(post(account_url(relay(), "gibt/es/nicht"), Json::object()).status, 404);
  // The bare string is sent as valid JSON, so the 400 is for not being an object rather than for a
  // parse error.
  EXPECT_EQ(post(account_api_url(relay(), "login"), "kein objekt").status, 400);
}

}  // namespace
}  // namespace wl
