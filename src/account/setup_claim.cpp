#include "account/setup_claim.h"

#include "account/service_client.h"
#include "account/service_json.h"
#include "account/setup_links.h"
#include "datafiles/device_name.h"

namespace wl {

namespace {

ClaimResult claim_result(const SetupClaimJob& job) {
  // A code spent without an ID leaves a machine in the creator's list that nobody can reach.
  if (job.request.id.empty()) return fail(std::string(kNoIdYetText));
  auto reply = post_json(account_url(job.relay, "setup/claim"), setup_claim_body(job.request));
  if (!reply) return reply.error();
  auto claim = read_setup_claim_reply(reply->body);
  // An unreadable success must not start an install with nothing known about the link.
  if (reply->status == 200) return claim;
  SetupClaimReply read = claim.value_or(SetupClaimReply{});
  if (!read.error.empty()) return fail(read.error);
  if (reply->status == 404) return fail(std::string(kCodeUnknownText));
  if (reply->status == 410) return fail(std::string(kCodeUsedText));
  return fail(relay_error_text(reply->status));
}

}  // namespace

std::string setup_claim_body(const SetupClaimRequest& request) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = request.code;
  body["id"] = request.id;
  body["name"] = sanitize_device_name(request.name);
  return compact_json(body);
}

void claim_setup_code_thread(SetupClaimJob job) { leave_outcome(job.result, job.busy, claim_result(job)); }

bool start_claim_setup_code(SetupClaimJob job) { return start_worker(std::move(job), claim_setup_code_thread); }

}  // namespace wl
