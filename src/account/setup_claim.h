#pragma once
// The new machine's side of a setup link: redeem the code with this machine's ID and name and receive
// the password its creator chose. The claim carries no account token and has a busy flag of its own.
#include <string>
#include <string_view>

#include "account/worker_slots.h"
#include "base/result.h"

namespace wl {

inline constexpr std::string_view kCodeUnknownText = "Code unbekannt oder abgelaufen";
inline constexpr std::string_view kCodeUsedText = "Code wurde schon verwendet";
inline constexpr std::string_view kNoIdYetText = "Noch keine ID vom Relay - bitte kurz warten";

struct SetupClaimRequest {
  std::string code;
  std::string id;    // this machine's ID
  std::string name;  // the dialog's name, cleaned when the body is written
};

struct SetupClaimReply {
  std::string password;  // as the service sent it, blanks at its ends included
  std::string name_hint;
  std::string owner;
  std::string error;
  bool operator==(const SetupClaimReply&) const = default;
};

// The whole reply on success, else the text for the dialog.
using ClaimResult = Result<SetupClaimReply>;
using ClaimSlot = OutcomeSlot<ClaimResult>;

// {"code","id","name"} compact, the name through sanitize_device_name.
std::string setup_claim_body(const SetupClaimRequest& request);
Result<SetupClaimReply> read_setup_claim_reply(std::string_view body);

struct SetupClaimJob {
  std::string relay;
  SetupClaimRequest request;
  ClaimSlot result;
  BusyFlag busy;
};

// Leaves exactly one claim result, then clears the claim's busy flag.
void claim_setup_code_thread(SetupClaimJob job);
// Takes the claim's busy flag and starts the worker; false when a claim is still running.
bool start_claim_setup_code(SetupClaimJob job);

}  // namespace wl
