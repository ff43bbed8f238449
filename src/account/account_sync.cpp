/*
 * Signs a user in and syncs the device list with the account service, using blocking calls that
 * run on worker threads. A start call hands its job to start_worker; the thread body turns the
 * reply into one outcome and gives it, with the job's result slot and busy flag, to leave_outcome.
 * Failures travel as text inside the outcome. A successful login is written to disk before it is
 * reported.
 */
#include "account/account_sync.h"

#include <chrono>

#include "account/service_client.h"
#include "account/service_json.h"
#include "account/session.h"
#include "base/text.h"

namespace wl {

namespace {

// A clock set before 1970 gives 0 here instead of wrapping to a huge unsigned number.
std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

AccountOutcome failed(std::string text) { return AccountOutcome{AccountOutcome::Failed{std::move(text)}}; }

AccountOutcome login_outcome(const LoginJob& job) {
  std::string user = std::string(trim(job.user));
  auto reply = post_json(account_api_url(job.relay, "login"), login_request_body(user, job.password));
  if (!reply) return failed(reply.error_text());
  // An unreadable body becomes an empty record, so the status decides below. A 401 with an empty
  // body gives kWrongLoginText, and a 200 without a readable token ends in the last line with
  // (200).
  LoginReply login = read_login_reply(reply->body).value_or(LoginReply{});
  if (reply->status == 200 && !login.token.empty()) {
    // The service's spelling of the name wins over the typed one, both on disk and in the outcome.
    if (!login.username.empty()) user = login.username;
    // A session that is not on disk is no sign-in: the window would greet a user it then cannot find.
    auto saved = save_session(Session{user, login.token, 0});
    if (!saved) return failed(std::string(kLoginNotSavedText) + saved.error_text());
    return AccountOutcome{AccountOutcome::LoggedIn{user}};
  }
  if (!login.error.empty()) return failed(login.error);
  if (reply->status == 401) return failed(std::string(kWrongLoginText));
  if (reply->status == 429) return failed(std::string(kTooManyLoginsText));
  return failed("Anmeldung fehlgeschlagen (" + std::to_string(reply->status) + ")");
}

AccountOutcome sync_outcome(const AccountSyncJob& job) {
  auto reply = sync_devices(job.relay, job.token, job.devices);
  if (reply) return AccountOutcome{AccountOutcome::Synced{std::move(reply->devices), unix_seconds_now()}};
  // An expired sign-in is recognised by its exact text, so sync_devices must pass kNotSignedInText
  // on without a prefix.
  if (reply.error_text() == kNotSignedInText) return AccountOutcome{AccountOutcome::Expired{}};
  return failed(reply.error_text());
}

}  // namespace

std::string login_request_body(std::string_view user, std::string_view password) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["username"] = std::string(trim(user));
  body["password"] = std::string(password);
  return compact_json(body);
}

// The text is built by hand because write_sync_device appends straight to the string; an empty
// list gives {"devices":[]}.
std::string sync_request_body(const std::vector<SyncDevice>& devices) {
  std::string body = "{\"devices\":[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i > 0) body.push_back(',');
    write_sync_device(devices[i], body);
  }
  body += "]}";
  return body;
}

Result<SyncReply> sync_devices(const std::string& relay, std::string_view token, const std::vector<SyncDevice>& devices) {
  auto reply = post_json(with_token(account_api_url(relay, "data"), token), sync_request_body(devices));
  if (!reply) return reply.error();
  if (reply->status == 401) return fail(std::string(kNotSignedInText));
  if (reply->status != 200) return fail("Konto meldet Fehler " + std::to_string(reply->status));
  auto sync = read_sync_reply(reply->body);
  if (!sync) return sync.error();
  // A reply with status 200 can still carry an error, and its device list must then not count as
  // synced.
  if (!sync->error.empty()) return fail(sync->error);
  return sync;
}

void login_thread(LoginJob job) { leave_outcome(job.result, job.busy, login_outcome(job)); }

void account_sync_thread(AccountSyncJob job) { leave_outcome(job.result, job.busy, sync_outcome(job)); }

bool start_login(LoginJob job) { return start_worker(std::move(job), login_thread); }

bool start_account_sync(AccountSyncJob job) { return start_worker(std::move(job), account_sync_thread); }

}  // namespace wl
