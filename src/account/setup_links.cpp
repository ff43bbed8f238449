/*
 * Talks to the relay's setup calls for a signed-in account and turns each reply into a result the
 * window can show. A start function hands its job to a detached thread; for create and inbox that
 * thread does the blocking HTTP work, boils every ending down to one SetupOutcome, leaves it in
 * the job's slot and only then clears the busy flag. Revoke runs outside that scheme: it takes no
 * flag and drops its reply.
 */
#include "account/setup_links.h"

#include "account/service_client.h"
#include "account/service_json.h"
#include "base/text.h"

namespace wl {

namespace {

SetupOutcome failed(std::string text) { return SetupOutcome{SetupOutcome::Failed{std::move(text)}}; }

// Checks run from the most specific answer to the least. A body that cannot be read counts as an
// empty reply, so the status still decides the text: an unreadable body with status 500 ends as
// "Relay meldet Fehler 500". Success needs both status 200 and a code; a 401 gets the sign-in text
// even when the service sent its own error.
SetupOutcome create_outcome(const SetupCreateJob& job) {
  auto url = with_token(account_url(job.relay, "setup/create"), job.token);
  auto reply = post_json(url, setup_create_body(job.request));
  if (!reply) return failed(reply.error_text());
  SetupCreateReply created = read_setup_create_reply(reply->body).value_or(SetupCreateReply{});
  if (reply->status == 200 && !created.code.empty()) {
    return SetupOutcome{SetupOutcome::Created{created.code, created.link, created.web}};
  }
  if (reply->status == 401) return failed(std::string(kNotSignedInText));
  if (!created.error.empty()) return failed(created.error);
  return failed(relay_error_text(reply->status));
}

// Unlike create, the status is judged before the body is read, so an error text sent with another
// status than 200 is not shown. A 200 reply may still carry an error, which wins over its lists.
SetupOutcome inbox_outcome(const SetupInboxJob& job) {
  auto reply = get_from_service(with_token(account_url(job.relay, "setup/inbox"), job.token));
  if (!reply) return failed(reply.error_text());
  if (reply->status == 401) return failed(std::string(kNotSignedInText));
  if (reply->status != 200) return failed(relay_error_text(reply->status));
  auto inbox = read_setup_inbox_reply(reply->body);
  if (!inbox) return failed(inbox.error_text());
  if (!inbox->error.empty()) return failed(inbox->error);
  return SetupOutcome{SetupOutcome::Inbox{std::move(inbox->pending), std::move(inbox->claimed)}};
}

}  // namespace

std::string setup_create_body(const SetupCreateRequest& request) {
  // ordered_json keeps the keys in the order they are added; plain nlohmann json would sort them.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["password"] = trimmed(request.password);
  body["name_hint"] = trimmed(request.name_hint);
  body["max_uses"] = request.max_uses;
  body["brand"] = std::string(kBrandWord);
  return compact_json(body);
}

std::string setup_revoke_body(std::string_view code) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = std::string(code);
  return compact_json(body);
}

std::string relay_error_text(std::uint16_t status) { return "Relay meldet Fehler " + std::to_string(status); }

void create_setup_link_thread(SetupCreateJob job) { leave_outcome(job.result, job.busy, create_outcome(job)); }

void setup_inbox_thread(SetupInboxJob job) { leave_outcome(job.result, job.busy, inbox_outcome(job)); }

void revoke_setup_link_thread(SetupRevokeJob job) {
  // A failed revoke shows itself: the link is still listed after the next inbox fetch.
  (void)post_json(with_token(account_url(job.relay, "setup/revoke"), job.token), setup_revoke_body(job.code));
}

bool start_create_setup_link(SetupCreateJob job) { return start_worker(std::move(job), create_setup_link_thread); }

bool start_setup_inbox(SetupInboxJob job) { return start_worker(std::move(job), setup_inbox_thread); }

// No busy flag is taken, so false here means only that no thread could be made. The lambda is
// mutable so that the job can be moved out of it instead of copied.
bool start_revoke_setup_link(SetupRevokeJob job) {
  return start_detached([job = std::move(job)]() mutable { revoke_setup_link_thread(std::move(job)); });
}

}  // namespace wl
