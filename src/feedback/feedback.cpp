/*
 * Sends the feedback form as a JSON POST from a detached thread and reports progress through one
 * process-wide state. start_feedback_send prepares body and address and sets the phase to Sending
 * before it starts the thread. There send_feedback turns the reply into a status text and ends in
 * Sent or Failed through finish.
 */
#include "feedback/feedback.h"


#include "account/worker_slots.h"
#include "base/build_settings.h"
#include "base/env.h"
#include "base/unicode_text.h"
#include "net/http_client.h"
#include "shared/host_state.h"

namespace wl {
namespace {

// The system this build runs on.
constexpr std::string_view kOsName = "Linux";

HttpPolicy feedback_policy() {
  HttpPolicy policy = web_service_policy();
  policy.no_answer_prefix = std::string(kFeedbackUnreachable);
  policy.unreadable_prefix = std::string(kFeedbackUnreachable);
  policy.body_is_text = false;  // the answer's body is not read
  return policy;
}

// Removes the prefix as often as it occurs at the start. The prefix must not be empty, or the loop
// would not end.
std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The status is set before the phase, so a reader who sees Sent or Failed finds the matching text
// already there.
void finish(FeedbackPhase phase, std::string status) {
  FeedbackSendState& state = feedback_send_state();
  state.status.set(std::move(status));
  state.phase.store(phase);
}

}  // namespace

FeedbackSendState& feedback_send_state() {
  static FeedbackSendState state;
  return state;
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        // Without the cast, a signed char would make the bytes of non-ASCII characters negative,
        // and they would turn into spaces.
        if (static_cast<unsigned char>(c) < 0x20) out += ' ';
        else out += c;
    }
  }
  return out;
}

std::string feedback_body(FeedbackKind kind, std::string_view text, std::string_view contact, std::string_view id,
                          std::string_view device) {
  std::string_view kind_name = kind == FeedbackKind::Bug ? "fehler" : "idee";
  auto field = [](std::string_view key, std::string_view value) {
    return "\"" + std::string(key) + "\":\"" + json_escape(value) + "\"";
  };
  // Cutting comes before escaping, so the limits count the characters as typed and no escape
  // sequence is split.
  return "{" + field("kind", kind_name) + "," +
         field("text", trim_white_space(first_chars(text, kFeedbackTextChars))) + "," +
         field("contact", trim_white_space(first_chars(contact, kFeedbackContactChars))) + "," +
         field("version", build::version) + "," + field("id", id) + "," + field("device", device) + "," +
         field("os", kOsName) + "}";
}

std::string feedback_url_for(std::string_view relay_address, const std::optional<std::string>& override_url) {
  if (override_url) return *override_url;
  std::string_view rest = strip_repeated(strip_repeated(relay_address, "wss://"), "ws://");
  // Without a slash, find returns npos and the whole rest is the host.
  std::string_view host = rest.substr(0, rest.find('/'));
  std::string_view scheme = relay_address.starts_with("ws://") ? "http" : "https";
  return std::string(scheme) + "://" + std::string(host) + "/tn-feedback";
}

std::string feedback_url() {
  std::string relay = env_text("TN_RELAY").value_or(std::string("wss://") + build::relay_host + "/tn/ws");
  return feedback_url_for(relay, env_text("TN_FEEDBACK_URL"));
}

void send_feedback(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = body;
  auto reply = http_exchange(request, feedback_policy());
  if (!reply) return finish(FeedbackPhase::Failed, reply.error_text());
  std::uint16_t status = reply->status;
  if (status >= 200 && status < 300) return finish(FeedbackPhase::Sent, std::string(kFeedbackThanks));
  // Catches codes below 200 and redirects, for example "Server sagt 302"; from 400 on the text is
  // like "Nicht erreichbar: Status 503".
  if (status < 400) return finish(FeedbackPhase::Failed, "Server sagt " + std::to_string(status));
  finish(FeedbackPhase::Failed, std::string(kFeedbackUnreachable) + "Status " + std::to_string(status));
}

bool start_feedback_send(const SharedHostState& host, FeedbackKind kind, std::string_view text,
                         std::string_view contact) {
  FeedbackSendState& state = feedback_send_state();
  if (state.phase.load() == FeedbackPhase::Sending || trim_white_space(text).empty()) return false;
  // Copied here because the thread gets only the finished URL and body and so never touches the
  // host state.
  std::string id = host.own_id.get();
  std::string device = host.device_name.get();
  std::string body = feedback_body(kind, text, contact, id, device);
  std::string url = feedback_url();
  // Must come before the thread starts: set later, it could overwrite the Sent or Failed of a
  // quick sender.
  state.phase.store(FeedbackPhase::Sending);
  state.status.set("");
  state.success_taken = false;
  if (start_detached([url = std::move(url), body = std::move(body)] { send_feedback(url, body); })) return true;
  // Takes the phase out of Sending; otherwise each later send would be refused.
  finish(FeedbackPhase::Failed, std::string(kFeedbackUnreachable) + "kein Thread für das Senden");
  return false;
}

}  // namespace wl
