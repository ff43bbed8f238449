// The feedback sender: the body's bytes, the endpoint, the answers of a loopback service and the card's
// send row in headless frames.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <thread>

#include "feedback/feedback.h"
#include "app/app_test_support.h"
#include "shared/host_state.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"
#include "support/webservice/fake_web_service.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// CR LF comes out as one escaped newline, other control bytes as a blank, while 0x7F and UTF-8
// text stay as they are. The input with a zero byte needs its length given, as a plain literal
// would end there.
TEST(JsonEscape, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\tb", "a\\tb"},
      {"a\r\nb", "a\\nb"},
      {"\"zitat\"", "\\\"zitat\\\""},
      {"C:\\pfad", "C:\\\\pfad"},
      {std::string("a\0b", 3), "a b"},
      {"\x01\x1f", "  "},
      {"\x7f", "\x7f"},
      {"grüße ✓", "grüße ✓"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out) << c.in;
}

TEST(FeedbackBody, FieldsInOrderCutThenTrimmed) {
  // The whole string is compared, so field order counts too. Version and system are written out
  // here and must follow when the sender reports others.
  EXPECT_EQ(feedback_body(FeedbackKind::Bug, "  Zeile 1\r\nZeile \"2\"\\ \n", " ich@example.org ", "123456789", "Büro"),
            R"({"kind":"fehler","text":"Zeile 1\nZeile \"2\"\\","contact":"ich@example.org","version":"0.29.4",)"
            R"("id":"123456789","device":"Büro","os":"Linux"})");
  EXPECT_TRUE(feedback_body(FeedbackKind::Idea, "x", "", "", "").starts_with(R"({"kind":"idee","text":"x","contact":"")"));

  // 5,000 two-byte characters: the first 4,000 are sent, never half a character.
  std::string long_text;
  // Each of these characters takes two bytes, so the limit of 4,000 characters lets 8,000 bytes
  // through. A limit in bytes would fail the check below. The contact is cut from 250 to 200.
  for (int i = 0; i < 5000; ++i) long_text += "ä";
  std::string body = feedback_body(FeedbackKind::Bug, long_text, std::string(250, 'k'), "", "");
  std::string expected_text;
  for (int i = 0; i < 4000; ++i) expected_text += "ä";
  EXPECT_NE(body.find("\"text\":\"" + expected_text + "\""), std::string::npos);
  EXPECT_NE(body.find("\"contact\":\"" + std::string(200, 'k') + "\""), std::string::npos);

  // Blanks at the cut are trimmed after cutting.
  std::string padded = std::string(3998, 'a') + "   tail";
  // Cutting at 4,000 keeps two of the three blanks and drops "tail"; trimming then leaves 3,998.
  // Trimming first would find nothing at the end and send the two blanks.
  EXPECT_NE(feedback_body(FeedbackKind::Bug, padded, "", "", "").find("\"text\":\"" + std::string(3998, 'a') + "\""),
            std::string::npos);
}

// The relay's path is replaced, wss becomes https and ws becomes http, and an address without a
// scheme gets https. With repeated schemes the outermost decides and all are removed. An override
// is returned unchanged, whatever the relay is.
TEST(FeedbackUrl, Table) {
  struct Case {
    std::string relay;
    std::optional<std::string> override_url;
    std::string url;
  };
  const Case cases[] = {
      {"wss://relay.wendloop.de/tn/ws", std::nullopt, "https://relay.wendloop.de/tn-feedback"},
      {"ws://127.0.0.1:8080/tn/ws", std::nullopt, "http://127.0.0.1:8080/tn-feedback"},
      {"wss://wss://ws://host:9", std::nullopt, "https://host:9/tn-feedback"},
      {"relay.example", std::nullopt, "https://relay.example/tn-feedback"},
      {"ws://127.0.0.1:1/ws", std::string("http://127.0.0.1:2/anders"), "http://127.0.0.1:2/anders"},
  };
  for (const auto& c : cases) EXPECT_EQ(feedback_url_for(c.relay, c.override_url), c.url) << c.relay;
}

TEST(FeedbackUrl, EnvironmentAndBuiltInRelay) {
  test::ScopedEnv env;
  env.unset("TN_RELAY");
  env.unset("TN_FEEDBACK_URL");
  EXPECT_EQ(feedback_url(), "https://relay.wendloop.de/tn-feedback");  // computed only, never contacted
  // TN_RELAY stays set for the last check, which shows that TN_FEEDBACK_URL wins over it.
  env.set("TN_RELAY", "ws://127.0.0.1:4711/tn/ws");
  EXPECT_EQ(feedback_url(), "http://127.0.0.1:4711/tn-feedback");
  env.set("TN_FEEDBACK_URL", "http://127.0.0.1:5/x");
  EXPECT_EQ(feedback_url(), "http://127.0.0.1:5/x");
}

// Points the sender at a local fake service. The send state is reached through a free function and
// so is shared by all tests in the process. The destructor therefore waits for a running send,
// which must not reach into the next test or outlast host_ and web_.
class FeedbackSend : public testing::Test {
 protected:
  FeedbackSend() {
    env_.set("TN_ALLOW_INSECURE_RELAY", "1");
    env_.set("TN_FEEDBACK_URL", web_.origin() + "/tn-feedback");
    env_.set("TN_WEB_FRIST_SEK", "2");
    host_.own_id.set("123456789");
    host_.device_name.set("Testrechner");
  }
  ~FeedbackSend() override { wait_done(); }

  bool wait_done() {
    // Any phase but Sending counts as done, so this returns true at once when nothing was started;
    // it tells nothing about success.
    return eventually([] { return feedback_send_state().phase.load() != FeedbackPhase::Sending; }, 30s);
  }
  std::pair<FeedbackPhase, std::string> send(const std::string& text = "Es klemmt") {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_TRUE(start_feedback_send(host_, FeedbackKind::Bug, text, ""));
    EXPECT_TRUE(wait_done());
    return {feedback_send_state().phase.load(), feedback_send_state().status.get()};
  }

  test::ScopedEnv env_;
  test::FakeWebService web_;
  SharedHostState host_;
};

// The 2xx answers count as sent, while 304 and 500 fail with differently worded texts. For the
// hanging reply only the start of the text is compared, as the rest is the reason reported for the
// failure.
TEST_F(FeedbackSend, AnswersTable) {
  struct Case {
    test::WebReply reply;
    FeedbackPhase phase;
    std::string status;  // a text ending in ": " is a prefix
  };
  const Case cases[] = {
      {test::WebReply{200, "{}"}, FeedbackPhase::Sent, "Danke - ist angekommen."},
      {test::WebReply{201, "{}"}, FeedbackPhase::Sent, "Danke - ist angekommen."},
      {test::WebReply{204, ""}, FeedbackPhase::Sent, "Danke - ist angekommen."},
      {test::WebReply{304, ""}, FeedbackPhase::Failed, "Server sagt 304"},
      {test::WebReply{500, "kaputt"}, FeedbackPhase::Failed, "Nicht erreichbar: Status 500"},
      {test::WebReply{.status = 200, .hang = true}, FeedbackPhase::Failed, "Nicht erreichbar: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    web_.script("/tn-feedback", c.reply);
    auto [phase, status] = send();
    EXPECT_EQ(phase, c.phase);
    if (c.status.ends_with(": ")) EXPECT_TRUE(status.starts_with(c.status)) << status;
    else EXPECT_EQ(status, c.status);
  }
  // Requests of all cases collect under the same path; the first is enough, since each case sends
  // the same text.
  auto bodies = web_.requests_to("/tn-feedback");
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0].headers["content-type"], "application/json");
  EXPECT_EQ(bodies[0].body, feedback_body(FeedbackKind::Bug, "Es klemmt", "", "123456789", "Testrechner"));
}

// Text that is no valid address must end like a failed connection, with the same phase and the
// same start of the status, and not as an exception or a send that never finishes.
TEST_F(FeedbackSend, UnusableEndpointsAreUnreachable) {
  for (std::string url : {"http://127.0.0.1:9/tn-feedback", "::kaputt::", "", "http://[::1"}) {
    SCOPED_TRACE(url);
    env_.set("TN_FEEDBACK_URL", url);
    auto [phase, status] = send();
    EXPECT_EQ(phase, FeedbackPhase::Failed);
    EXPECT_TRUE(status.starts_with("Nicht erreichbar: ")) << status;
  }
}

TEST_F(FeedbackSend, BlankTextOrARunningSendStartsNothing) {
  EXPECT_FALSE(start_feedback_send(host_, FeedbackKind::Idea, " \n\t\xE2\x80\x83", ""));  // incl. EM SPACE
  // The delay keeps the first send running while the second is tried. Without it the first could
  // already be over, and the second would rightly start.
  web_.script("/tn-feedback", test::WebReply{.status = 200, .delay = 1500ms});
  ASSERT_TRUE(start_feedback_send(host_, FeedbackKind::Idea, "eins", ""));
  EXPECT_EQ(feedback_send_state().status.get(), "");
  EXPECT_FALSE(start_feedback_send(host_, FeedbackKind::Idea, "zwei", ""));
  ASSERT_TRUE(wait_done());
  // A single request shows that the refused second text was not queued for later either.
  EXPECT_EQ(web_.requests_to("/tn-feedback").size(), 1u);
}

// The card in headless frames: the send button is the last item while the status line is empty.
class FeedbackCard : public FeedbackSend {
 protected:
  // Clears what an earlier test left in the shared state. A leftover status would be drawn after
  // the button and become the last item, and frame() would then report on the wrong one.
  FeedbackCard() {
    feedback_send_state().phase.store(FeedbackPhase::Idle);
    feedback_send_state().status.set("");
  }

  // Draws one frame; true when the last item (the send button while no status shows) was disabled.
  bool frame() {
    ImGui::NewFrame();
    ImGui::Begin("card");
    feedback_page(host_, kind_, text_, contact_, Rgba{0, 200, 0, 255}, Rgba{128, 128, 128, 255});
    // Must be read before End, which puts back the last-item data saved at Begin.
    bool disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    ImGui::End();
    ImGui::Render();
    return disabled;
  }

  test::HeadlessContext imgui_;
  FeedbackKind kind_ = FeedbackKind::Bug;
  std::string text_, contact_;
};

TEST_F(FeedbackCard, DisabledWhileSendingThenTextEmptiedOnce) {
  text_ = "   ";
  EXPECT_TRUE(frame());  // blank text
  text_ = "Bitte dunkler";
  EXPECT_FALSE(frame());
  web_.script("/tn-feedback", test::WebReply{.status = 200, .delay = 1500ms});
  // Starts the send directly instead of by a click, so the card has to notice a send it did not
  // start itself.
  ASSERT_TRUE(start_feedback_send(host_, kind_, text_, contact_));
  EXPECT_TRUE(frame());  // sending: disabled, and no status beside it
  EXPECT_EQ(feedback_send_state().status.get(), "");
  ASSERT_TRUE(wait_done());
  // The text is emptied by the first frame drawn after the send has finished, not by the sender.
  // The return value is ignored because a status now follows the button.
  frame();
  EXPECT_EQ(text_, "");
  text_ = "Noch etwas";
  frame();
  EXPECT_EQ(text_, "Noch etwas");  // emptied once only
}

}  // namespace
}  // namespace wl
