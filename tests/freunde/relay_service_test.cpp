// The friends web-service call against the scripted loopback fake: body bytes, status table, failures,
// time-out, redirects, plain http permission and TLS trust.
#include <gtest/gtest.h>

#include "account/service_client.h"
#include "freunde/relay_service.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using json = nlohmann::json;
using test::FakeWebService;
using test::WebReply;

// Puts the environment into a known state before each test: plain http permitted, no extra
// certificate authority and a time limit of 2 s. The tests change single variables through env
// when they need something else, as the http and TLS tests below do.
struct RelayPostTest : ::testing::Test {
  test::ScopedEnv env;
  RelayPostTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.unset("TN_RELAY_CA");
    // The "hang" row further down expects the text "keine Antwort in 2 s", so this value and that
    // text have to change together. It is also how long that row makes the test run wait.
    env.set("TN_WEB_FRIST_SEK", "2");
  }
};

// The scheme goes from wss to https or from ws to http, and one trailing piece is cut: "/ws" or a
// single slash. That is why "/ws/" loses only its slash and keeps "/ws". An address without a
// scheme stays without one, which the plain http test relies on.
TEST(FriendsBaseUrl, FollowsTheRelayAddress) {
  struct Case {
    std::string relay, base;
  } cases[] = {
      {"wss://relay.example/tn/ws", "https://relay.example/tn"},
      {"ws://relay.example:8080/", "http://relay.example:8080"},
      {"wss://relay.example/ws/", "https://relay.example/ws"},
      {"relay.example:8080/", "relay.example:8080"},
  };
  for (const auto& c : cases) EXPECT_EQ(account_base_url(c.relay), c.base) << c.relay;
}

// Comparing the dumped text pins more than the values: keys in alphabetical order, no white space,
// blanks around the name left alone. An empty token leaves the key out altogether instead of
// sending an empty string.
TEST(FriendsAuthBody, TokenOnlyWhenSignedIn) {
  EXPECT_EQ(friends_auth_body("s", "", " PC ").dump(), R"({"name":" PC ","secret":"s"})");
  EXPECT_EQ(friends_auth_body("s", "t", "PC").dump(), R"({"name":"PC","secret":"s","token":"t"})");
}

TEST_F(RelayPostTest, SendsTheCompactSortedBodyAsJson) {
  FakeWebService web;
  web.script(web.path("/freunde/anfragen"), WebReply::json(200, R"({"ok":true,"angenommen":true})"));
  json body = friends_auth_body("geheim", "tok", "B\xC3\xBCro");
  // Added before "an" on purpose: the json object keeps its keys sorted, so the order of insertion
  // must not show in the body that is sent.
  body["nachricht"] = "Hi";
  body["an"] = "@anna";
  auto reply = relay_friends_post(web.relay_url(), "anfragen", body);
  ASSERT_TRUE(reply) << reply.error_text();
  EXPECT_EQ(reply->at("angenommen"), true);
  auto seen = web.requests_to(web.path("/freunde/anfragen"));
  // Has to be an ASSERT, since seen[0] is read right after it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "{\"an\":\"@anna\",\"nachricht\":\"Hi\",\"name\":\"B\xC3\xBCro\",\"secret\":\"geheim\",\"token\":\"tok\"}");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
}

// Only status 200 counts as success, whatever the body holds: text that is no JSON becomes {}, and
// an array passes as it is. Callers therefore have to check the "ok" field themselves. The relay's
// own "error" text is used for 202, while 409 and 503 keep a fixed text.
TEST_F(RelayPostTest, RepliesAndFailures) {
  FakeWebService web;
  WebReply hang;
  hang.hang = true;
  // With 1000 filler characters the body is 1022 bytes long, so a cut after 300 bytes falls well
  // before its end.
  WebReply truncated = WebReply::json(200, R"({"ok":true,"konto":")" + std::string(1000, 'k') + "\"}");
  truncated.close_after_bytes = 300;  // past the headers, inside the body
  struct Case {
    const char* what;
    WebReply reply;
    bool ok;
    std::string value_or_text;  // the dumped value, or the failure text (a prefix when it ends in ": ")
  } cases[] = {
      {"200 object", WebReply::json(200, R"({"ok":true})"), true, R"({"ok":true})"},
      {"200 not JSON", WebReply::json(200, "<html>"), true, "{}"},
      {"200 empty", WebReply::json(200, ""), true, "{}"},
      {"200 array", WebReply::json(200, "[1]"), true, "[1]"},
      {"202 with error", WebReply::json(202, R"({"error":"Bitte warten"})"), false, "Bitte warten"},
      {"202 without error", WebReply::json(202, R"({"ok":true})"), false, "Relay meldet Fehler 202"},
      {"409 with error", WebReply::json(409, R"({"error":"eigener Text"})"), false, "Geht nicht - das laeuft schon"},
      {"401", WebReply::json(401, ""), false, "Dieses Geraet kennt der Relay noch nicht"},
      {"403", WebReply::json(403, ""), false, "Anfrage nicht moeglich"},
      {"404", WebReply::json(404, ""), false, "Nicht gefunden"},
      {"429", WebReply::json(429, ""), false, "Zu viele Anfragen - bitte kurz warten"},
      {"503", WebReply::json(503, R"({"error":"x"})"), false, "Relay meldet Fehler 503"},
      {"truncated", truncated, false, "Antwort unlesbar: "},
      {"oversize", WebReply::json(200, std::string(kMaxFriendsReplyBytes + 1, ' ')), false,
       "Antwort unlesbar: laenger als 4194304 Bytes"},
      {"hang", hang, false, "Relay nicht erreichbar: keine Antwort in 2 s"},
  };
  for (const auto& c : cases) {
    web.script(web.path("/freunde/stand"), c.reply);
    auto reply = relay_friends_post(web.relay_url(), "stand", friends_auth_body("s", "", "n"));
    // Stops the test at the first mismatch, because the branches below read either the value or
    // the error text, and only the matching one exists.
    ASSERT_EQ(reply.ok(), c.ok) << c.what << ": " << (reply ? reply->dump() : reply.error_text());
    if (c.ok) {
      EXPECT_EQ(reply->dump(), c.value_or_text) << c.what;
    } else if (c.value_or_text.ends_with(": ")) {
      EXPECT_TRUE(reply.error_text().starts_with(c.value_or_text)) << c.what << ": " << reply.error_text();
    } else {
      EXPECT_EQ(reply.error_text(), c.value_or_text) << c.what;
    }
  }
}

TEST_F(RelayPostTest, NoAnswerAtAll) {
  std::uint16_t closed_port = 0;
  {
    // Lives just long enough to be given a port number. Its end at the closing brace gives the
    // port up, so the call below meets an address where the fake no longer answers.
    FakeWebService gone;
    closed_port = gone.port();
  }
  auto reply = relay_friends_post("ws://127.0.0.1:" + std::to_string(closed_port) + "/tn/ws", "stand",
                                  friends_auth_body("s", "", "n"));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error_text().starts_with("Relay nicht erreichbar: ")) << reply.error_text();
}

// A 307 asks the client to repeat the POST with the same body, so following it would hand the
// secret to whatever address the reply names.
TEST_F(RelayPostTest, ARedirectIsNotFollowed) {
  FakeWebService web;
  web.script(web.path("/freunde/stand"), WebReply::redirect(web.url("/freunde/anderswo"), 307));
  // The target would answer with a good reply, so a client that followed the redirect would report
  // success and be caught by the ASSERT_FALSE.
  web.script(web.path("/freunde/anderswo"), WebReply::json(200, R"({"ok":true})"));
  auto reply = relay_friends_post(web.relay_url(), "stand", friends_auth_body("geheim", "", "n"));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error_text().starts_with("Relay nicht erreichbar: ")) << reply.error_text();
  EXPECT_TRUE(web.requests_to(web.path("/freunde/anderswo")).empty());
  // Counts all paths together: the one request that got the redirect, and no second attempt.
  EXPECT_EQ(web.requests().size(), 1u);
}

TEST_F(RelayPostTest, PlainHttpOnlyWithPermission) {
  FakeWebService web;
  // Only two rows may send. The spare replies let a request that is sent by mistake succeed, so it
  // shows up in both ok() and the request count.
  web.script(web.path("/freunde/stand"), WebReply::json(200, "{}"), 5);
  const std::string host = "127.0.0.1:" + std::to_string(web.port()) + "/tn/";
  struct Case {
    const char* permission;  // nullptr: not set
    std::string relay;
    bool sent;
  } cases[] = {
      {nullptr, "ws://" + host + "ws", false},
      {"0", "ws://" + host + "ws", false},
      {nullptr, "http://" + host, false},
      {"1", "ws://" + host + "ws", true},
      {"1", "http://" + host, true},
      {"1", host, false},  // without a scheme the address is never used
      {nullptr, host, false},
  };
  for (const auto& c : cases) {
    // The fixture has already set the variable and earlier rows may have changed it, so a row
    // without permission has to remove it explicitly.
    if (c.permission) env.set("TN_ALLOW_INSECURE_RELAY", c.permission);
    else env.unset("TN_ALLOW_INSECURE_RELAY");
    // The fake's list grows over all rows, hence the comparison with the count before the call. A
    // refused row must add nothing: the refusal comes before any byte of the credentials is sent.
    const std::size_t before = web.requests().size();
    auto reply = relay_friends_post(c.relay, "stand", friends_auth_body("geheim", "tok", "n"));
    EXPECT_EQ(reply.ok(), c.sent) << c.relay << " " << (c.permission ? c.permission : "-");
    EXPECT_EQ(web.requests().size(), before + (c.sent ? 1 : 0)) << c.relay;
    if (!c.sent) {
      EXPECT_TRUE(reply.error_text().starts_with("Relay nicht erreichbar: ")) << reply.error_text();
    }
  }
}

TEST_F(RelayPostTest, TlsIsVerifiedAgainstTheTestAuthority) {
  test::FakeWebServiceOptions options;
  options.tls = true;
  FakeWebService web(options);
  web.script(web.path("/freunde/stand"), WebReply::json(200, R"({"ok":true})"), 2);
  // Taken away to show that a TLS address works without the plain http permission.
  env.unset("TN_ALLOW_INSECURE_RELAY");
  auto untrusted = relay_friends_post(web.relay_url(), "stand", friends_auth_body("s", "", "n"));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error_text().starts_with("Relay nicht erreichbar: ")) << untrusted.error_text();
  // Set between two calls in the same process: the second call already trusts the authority, so
  // the variable is not read just once at the start.
  env.set("TN_RELAY_CA", web.ca_file().string());
  auto trusted = relay_friends_post(web.relay_url(), "stand", friends_auth_body("s", "", "n"));
  ASSERT_TRUE(trusted) << trusted.error_text();
  // Two calls but one request: the first failed before its body with the secret reached the
  // service.
  EXPECT_EQ(web.requests_to(web.path("/freunde/stand")).size(), 1u);
}

}  // namespace
}  // namespace wl
