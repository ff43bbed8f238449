// The web-service client: URLs derived from the relay address, query encoding, and post_json and the
// GET against the scripted loopback fake.
#include <gtest/gtest.h>

#include "account/service_client.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::FakeWebService;
using test::WebReply;

TEST(AccountBaseUrl, FollowsTheRelayAddress) {
  struct Case {
    std::string relay, base;
  } cases[] = {
      {"wss://relay.example:8443/tn/ws", "https://relay.example:8443/tn"},
      {"ws://127.0.0.1:9000/ws", "http://127.0.0.1:9000"},
      {"ws://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"wss://relay.example/", "https://relay.example"},
      {"wss://relay.example/ws/", "https://relay.example/ws"},  // only the last slash goes
      {"wss://relay.example//ws", "https://relay.example/"},   // only "/ws" goes
      {"ws://relay.example///", "http://relay.example"},
      {"WSS://relay.example/tn/ws", "WSS://relay.example/tn"},  // the scheme is compared exactly
      {"https://relay.example/", "https://relay.example"},
      {"relay.example/ws", "relay.example"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(account_base_url(c.relay), c.base) << c.relay;
}

// account_api_url puts "account/" before the call's name, account_url does not, and the query is
// left to the caller, who has to encode the token.
TEST(AccountBaseUrl, BuildsTheCallUrls) {
  const std::string relay = "wss://relay.example:8443/tn/ws";
  EXPECT_EQ(account_api_url(relay, "login"), "https://relay.example:8443/tn/account/login");
  EXPECT_EQ(account_api_url(relay, "data") + "?token=" + percent_encode("ab c+d"),
            "https://relay.example:8443/tn/account/data?token=ab%20c%2Bd");
  EXPECT_EQ(account_url(relay, "setup/claim"), "https://relay.example:8443/tn/setup/claim");
  EXPECT_EQ(account_url("ws://127.0.0.1:1/", "setup/inbox"), "http://127.0.0.1:1/setup/inbox");
}

// Encoding works on bytes, not characters, so ä becomes two escapes, with upper-case hex digits.
// The row with the zero byte gives its length of 3, because a plain literal would end at that
// byte.
TEST(PercentEncode, KeepsOnlyTheUnreservedBytes) {
  struct Case {
    std::string value, encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"+", "%2B"},
      {"\xC3\xA4", "%C3%A4"},  // ä
      {"&#=/?%,", "%26%23%3D%2F%3F%25%2C"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
      {"123456789", "123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.value), c.encoded) << c.value;
}

// TN_RELAY_CA is cleared so that a value from the surrounding environment cannot change the
// results. The deadline of 2 seconds keeps the hanging case short and appears in its expected
// text.
struct PostJsonTest : ::testing::Test {
  test::ScopedEnv env;
  PostJsonTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.unset("TN_RELAY_CA");
    env.set("TN_WEB_FRIST_SEK", "2");
  }
};

// An error status is still a reply, but its body is dropped, as the rows for 404 and 500 show. A
// 200 whose body is too large or not valid UTF-8 becomes an error instead.
TEST_F(PostJsonTest, RepliesAndFailuresOfTheScriptedService) {
  FakeWebService web;
  WebReply hang;
  hang.hang = true;
  struct Case {
    const char* what;
    WebReply reply;
    std::uint16_t status;  // 0: an error is expected
    std::string body_or_error;
  } cases[] = {
      {"200", WebReply::json(200, R"({"token":"t"})"), 200, R"({"token":"t"})"},
      {"200 empty", WebReply::json(200, ""), 200, ""},
      {"204", WebReply::json(204, ""), 204, ""},
      {"401", WebReply::json(401, ""), 401, ""},
      {"404 with a body", WebReply::json(404, R"({"error":"weg"})"), 404, ""},
      {"500", WebReply::json(500, "Fehler im Dienst"), 500, ""},
      {"11 MiB", WebReply::json(200, std::string(11 * 1024 * 1024, ' ')), 0, "Antwort unlesbar: "},
      {"bad UTF-8", WebReply::json(200, "\"\xFF\xFE\""), 0, "Antwort unlesbar: "},
      {"hang", hang, 0, "nicht erreichbar: keine Antwort in 2 s"},
  };
  for (const auto& c : cases) {
    web.script(web.path("/call"), c.reply);
    auto reply = post_json(web.url("/call"), R"({"a":"ü"})");
    if (c.status == 0) {
      ASSERT_FALSE(reply.ok()) << c.what;
      EXPECT_TRUE(reply.error_text().starts_with(c.body_or_error)) << c.what << ": " << reply.error_text();
      continue;
    }
    ASSERT_TRUE(reply.ok()) << c.what << ": " << reply.error_text();
    EXPECT_EQ(reply->status, c.status) << c.what;
    EXPECT_EQ(reply->body, c.body_or_error) << c.what;
  }
  auto seen = web.requests_to(web.path("/call"));
  // Nine rows must leave nine requests: the failing ones were sent too, and none was tried again.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
    EXPECT_EQ(request.body, R"({"a":"ü"})");
  }
}

TEST_F(PostJsonTest, AClosedPortIsUnreachable) {
  std::string url;
  {
    // The fake is destroyed at the end of the block, so the URL has a real port on which nothing
    // listens any more.
    FakeWebService gone;
    url = gone.url("/account/login");
  }
  auto reply = post_json(url, "{}");
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error_text().starts_with("nicht erreichbar: ")) << reply.error_text();
}

TEST_F(PostJsonTest, PlainHttpOnlyWhenPermitted) {
  FakeWebService web;
  // Only "1" permits plain http; empty, "0", "yes" and an unset variable all refuse before
  // anything is sent, which the empty request list proves for the POST and the GET.
  for (const char* permission : {"", "0", "yes"}) {
    env.set("TN_ALLOW_INSECURE_RELAY", permission);
    auto reply = post_json(web.url("/account/login"), R"({"username":"a","password":"geheim"})");
    ASSERT_FALSE(reply.ok()) << permission;
    EXPECT_TRUE(reply.error_text().starts_with("nicht erreichbar: ")) << reply.error_text();
  }
  env.unset("TN_ALLOW_INSECURE_RELAY");
  EXPECT_FALSE(get_from_service(web.url("/online?ids=1")).ok());
  EXPECT_TRUE(web.requests().empty()) << "nothing may reach a plain service unpermitted";
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  // No reply is scripted for this call; ok() needs only an answer, whatever its status.
  EXPECT_TRUE(post_json(web.url("/account/login"), "{}").ok());
}

TEST_F(PostJsonTest, HttpsTrustsTheTestAuthorityOnlyThroughTnRelayCa) {
  // The permission for plain http is removed, so it cannot be what lets the TLS calls through.
  env.unset("TN_ALLOW_INSECURE_RELAY");
  test::FakeWebServiceOptions options;
  options.tls = true;
  FakeWebService web(options);
  web.script(web.path("/call"), WebReply::json(200, "{}"), 2);
  auto untrusted = post_json(web.url("/call"), "{}");
  ASSERT_FALSE(untrusted.ok());
  EXPECT_TRUE(untrusted.error_text().starts_with("nicht erreichbar: ")) << untrusted.error_text();

  env.set("TN_RELAY_CA", web.ca_file().string());
  auto trusted = post_json(web.url("/call"), "{}");
  ASSERT_TRUE(trusted.ok()) << trusted.error_text();
  EXPECT_EQ(trusted->status, 200);
  EXPECT_TRUE(web.requests_to(web.path("/call")).back().tls);

  test::FakeWebServiceOptions wrong_name = options;
  wrong_name.certificate_names = "DNS:anderer.example";
  FakeWebService misnamed(wrong_name);
  // This fake's own authority is trusted here, so the only thing left to refuse is the host name
  // in its certificate.
  env.set("TN_RELAY_CA", misnamed.ca_file().string());
  auto mismatch = post_json(misnamed.url("/call"), "{}");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(mismatch.error_text().starts_with("nicht erreichbar: ")) << mismatch.error_text();
}

TEST_F(PostJsonTest, RedirectsOfThePost) {
  FakeWebService web;
  FakeWebService elsewhere;
  web.script(web.path("/old"), WebReply::redirect(web.path("/new"), 307));
  web.script(web.path("/new"), WebReply::json(200, "{\"da\":1}"));
  // The 307 repeats the POST with its body, whereas the 303 below turns it into a GET.
  auto kept = post_json(web.url("/old"), "{\"x\":1}");
  ASSERT_TRUE(kept.ok()) << kept.error_text();
  EXPECT_EQ(kept->body, "{\"da\":1}");
  auto repeated = web.requests_to(web.path("/new"));
  ASSERT_EQ(repeated.size(), 1u);
  EXPECT_EQ(repeated[0].method, "POST");
  EXPECT_EQ(repeated[0].body, "{\"x\":1}");

  web.script(web.path("/see-other"), WebReply::redirect("/tn/result", 303));
  web.script(web.path("/result"), WebReply::json(200, "[]"));
  auto other = post_json(web.url("/see-other"), "{}");
  ASSERT_TRUE(other.ok()) << other.error_text();
  EXPECT_EQ(web.requests_to(web.path("/result")).at(0).method, "GET");

  // A 308 would repeat the body, password included, at another port. The client has to fail the
  // call instead, and the other service must see no request.
  web.script(web.path("/away"), WebReply::redirect(elsewhere.url("/account/login") + "?token=x", 308));
  auto away = post_json(web.url("/away"), "{\"password\":\"geheim\"}");
  ASSERT_FALSE(away.ok());
  EXPECT_TRUE(away.error_text().starts_with("nicht erreichbar: ")) << away.error_text();
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(PostJsonTest, TheGetFollowsTheSameRules) {
  FakeWebService web;
  web.script(web.path("/setup/inbox"), WebReply::json(404, "{\"nicht\":1}"));
  auto missing = get_from_service(web.url("/setup/inbox?token=t"));
  // As with the POST, 404 is a reply and not an error, and its body is dropped. The script is
  // matched by path, without the query.
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "");
  auto request = web.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.headers.count("content-type"), 0u);
}

}  // namespace
}  // namespace wl
