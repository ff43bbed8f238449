// The HTTP client against the loopback fake web service: broken replies, limits per caller, stop
// requests, redirects, and the relay's port serving both the WebSocket and the web service.
#include <gtest/gtest.h>

#include <thread>

#include "net/http_client.h"
#include "support/relay/loop_thread.h"
#include "support/relay/relay_test_client.h"
#include "support/relay/test_relay.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::FakeWebService;
using test::WebReply;

// The constructor settles these variables before a test body runs, so a value inherited from the
// shell cannot change the outcome. A test that needs another value sets it itself before its
// exchange, as the one for the request limit does.
struct HttpClientTest : ::testing::Test {
  test::ScopedEnv env;
  FakeWebService web;
  HttpClientTest() {
    env.set("TN_ALLOW_INSECURE_RELAY", "1");
    env.unset("TN_RELAY_CA");
    env.unset("TN_WEB_FRIST_SEK");
  }
  // The policy is an argument of each call, so a test can change a copy of the web service policy
  // and leave the others on the default. No stop token is set here; a test that needs one builds
  // its own request.
  Result<HttpReply> get(const std::string& tail, const HttpPolicy& policy = web_service_policy()) {
    HttpRequest request;
    request.url = web.url(tail);
    return http_exchange(request, policy);
  }
};

bool starts_with(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

// The prefix separates two stages of failure: "nicht erreichbar" when no complete headers arrived,
// "Antwort unlesbar" when they did and the body could not be used.
TEST_F(HttpClientTest, BrokenRepliesGiveTheirKindOfFailure) {
  WebReply cut_in_body = WebReply::json(200, std::string(1000, 'x'));
  cut_in_body.close_after_bytes = 200;  // headers complete, body broken off
  WebReply cut_in_headers = WebReply::json(200, "{}");
  // Ten bytes break off inside the status line, since "HTTP/1.1 " alone takes nine. The 200 bytes
  // above get past the headers but end well before the 1000 bytes of body.
  cut_in_headers.close_after_bytes = 10;
  WebReply endless;
  // The service never finishes this body, so the client has to end the exchange by itself.
  endless.endless = true;
  // In the last case 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. That
  // reply arrives complete with status 200 and must still fail.
  struct Case {
    const char* what;
    WebReply reply;
    std::string_view prefix;
  } cases[] = {
      {"body broken off", cut_in_body, "Antwort unlesbar: "},
      {"headers broken off", cut_in_headers, "nicht erreichbar: "},
      {"endless body", endless, "Antwort unlesbar: "},
      {"not UTF-8", WebReply::json(200, "{\"a\":\"\xC3\x28\"}"), "Antwort unlesbar: "},
  };
  for (const auto& c : cases) {
    web.script(web.path("/x"), c.reply);
    auto reply = get("/x");
    ASSERT_FALSE(reply.ok()) << c.what;
    // Only the prefix is compared; the rest of the text is detail and is printed when the check
    // fails.
    EXPECT_TRUE(starts_with(reply.error_text(), c.prefix)) << c.what << ": " << reply.error_text();
  }
}

TEST_F(HttpClientTest, LimitsAreTheCallers) {
  // The 3 MiB lie between the two limits used below, 4 MiB and 1 MiB. 0xFF occurs nowhere in valid
  // UTF-8, so the first fetch can succeed only because body_is_text is off.
  std::string binary(3 * 1024 * 1024, '\xFF');
  web.script(web.path("/file"), WebReply::json(200, binary), 2);
  HttpPolicy download = web_service_policy();
  download.body_is_text = false;
  download.max_body_bytes = 4 * 1024 * 1024;
  auto whole = get("/file", download);
  ASSERT_TRUE(whole.ok()) << whole.error_text();
  EXPECT_EQ(whole->body.size(), binary.size());

  // The same file now exceeds the limit. The changed prefix shows that the failure is worded by
  // the caller's policy and not by a fixed text in the client.
  download.max_body_bytes = 1024 * 1024;
  download.unreadable_prefix = "Download kaputt: ";
  auto too_long = get("/file", download);
  ASSERT_FALSE(too_long.ok());
  EXPECT_TRUE(starts_with(too_long.error_text(), "Download kaputt: ")) << too_long.error_text();
}

TEST_F(HttpClientTest, TheRequestLimitEndsASilentService) {
  // The limit has to be set before the exchange starts. The expected text repeats it as "1 s",
  // which proves that this value ended the wait.
  env.set("TN_WEB_FRIST_SEK", "1");
  WebReply hang;
  hang.hang = true;
  web.script(web.path("/still"), hang);
  auto started = std::chrono::steady_clock::now();
  auto reply = get("/still");
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error_text(), "nicht erreichbar: keine Antwort in 1 s");
  // A generous bound for slow machines, yet only half of the 30 s that apply when the variable is
  // unset.
  EXPECT_LT(took, 15s);
}

TEST_F(HttpClientTest, AStopRequestBreaksAnExchangeOff) {
  WebReply hang;
  hang.hang = true;
  web.script(web.path("/still"), hang);
  std::stop_source stop;
  // The thread waits until the service has seen the request, so the stop meets an exchange that is
  // already running and not one still to begin. Being declared after the stop source, the thread
  // is joined before that source goes away.
  std::jthread stopper([&] {
    web.wait_for([&](const auto& requests) { return !requests.empty(); });
    stop.request_stop();
  });
  HttpRequest request;
  request.url = web.url("/still");
  request.stop = stop.get_token();
  auto started = std::chrono::steady_clock::now();
  auto reply = http_exchange(request, web_service_policy());
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error_text(), "nicht erreichbar: abgebrochen");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);  // far below the 30 s request limit
}

TEST_F(HttpClientTest, RedirectsStayWithinTheOrigin) {
  FakeWebService elsewhere;
  // The target is a path without scheme and host, so the client has to resolve it against the
  // address it just asked.
  web.script(web.path("/moved"), WebReply::redirect(web.path("/here")));
  web.script(web.path("/here"), WebReply::json(200, R"({"ok":true})"));
  auto followed = get("/moved");
  ASSERT_TRUE(followed.ok()) << followed.error_text();
  EXPECT_EQ(followed->body, R"({"ok":true})");

  web.script(web.path("/away"), WebReply::redirect(elsewhere.url("/here")));
  auto refused = get("/away");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(starts_with(refused.error_text(), "nicht erreichbar: Weiterleitung zu fremdem Ziel")) << refused.error_text();
  // The refusal must come before anything is sent to the other service; an error after a request
  // had reached it would not be enough.
  EXPECT_TRUE(elsewhere.requests().empty());

  // Each reply points back to its own path, so the chain has no natural end and the client's own
  // count must stop it.
  web.script(web.path("/loop"), WebReply::redirect(web.path("/loop")), 10);
  auto looping = get("/loop");
  ASSERT_FALSE(looping.ok());
  EXPECT_EQ(looping.error_text(), "nicht erreichbar: zu viele Weiterleitungen");
}

TEST_F(HttpClientTest, OnlySchemesOfTheWebAreUsed) {
  // The first two are well-formed addresses with a scheme the client must not use, while "kein
  // url" has no scheme at all. They share one kind of failure with a malformed address.
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "kein url", ""}) {
    HttpRequest request;
    request.url = url;
    auto reply = http_exchange(request, web_service_policy());
    ASSERT_FALSE(reply.ok()) << url;
    EXPECT_TRUE(starts_with(reply.error_text(), "nicht erreichbar: Adresse unbrauchbar")) << reply.error_text();
  }
}

TEST(HttpThroughRelay, TheRelayPortServesTheWebServiceAndTheWebSocket) {
  test::ScopedEnv env;
  env.set("TN_ALLOW_INSECURE_RELAY", "1");
  for (bool tls : {false, true}) {
    // The relay gets a pointer to this service through its options, so the service is declared
    // first and thereby outlives the relay.
    FakeWebService web;
    test::TestRelayOptions options;
    options.tls = tls;
    options.web_service = &web;
    test::TestRelay relay(options);
    // The relay's test certificate is accepted only if its CA file is named. The plain pass runs
    // first, before the variable is set.
    if (tls) env.set("TN_RELAY_CA", relay.ca_file().string());
    test::LoopThread loop;
    test::RelayTestClient host(loop, relay.url());
    // The host stays connected by WebSocket while the web request below goes to the same port, so
    // its ID must be reported as online.
    std::string id = host.register_host(std::string(64, 'c'));

    HttpRequest request;
    request.url = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(relay.port()) +
                  "/tn/online?ids=" + id + ",123456789";
    auto reply = http_exchange(request, web_service_policy());
    ASSERT_TRUE(reply.ok()) << reply.error_text();
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"" + id + "\":{\"online\":true,\"name\":\"Test\""), std::string::npos) << reply->body;
    EXPECT_NE(reply->body.find("\"123456789\":{\"online\":false,\"name\":\"\",\"seen\":0}"), std::string::npos)
        << reply->body;
    // The host's WebSocket connection must not show up as a web request, so exactly one is
    // counted.
    ASSERT_EQ(web.requests().size(), 1u);
    EXPECT_EQ(web.requests()[0].tls, tls);
  }
}

}  // namespace
}  // namespace wl
