#pragma once
// The setup-link calls of a signed-in account: create a link, fetch the inbox of open links and claimed
// machines, revoke a link. Create and inbox leave one SetupOutcome and clear the account busy flag;
// revoke leaves nothing and touches no flag.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/worker_slots.h"
#include "base/result.h"

namespace wl {

struct SetupCreateRequest {
  std::string password;   // trimmed
  std::string name_hint;  // trimmed, may be empty
  std::uint32_t max_uses = 1;  // 0 = no limit
};

struct SetupCreateReply {
  std::string code;
  std::string link;
  std::string web;
  std::string error;
  bool operator==(const SetupCreateReply&) const = default;
};

struct SetupPending {
  std::string code;
  std::string name_hint;
  std::uint64_t at = 0;
  std::uint32_t max_uses = 1;  // missing means a one-time link; 0 = no limit
  std::uint32_t uses = 0;
  bool operator==(const SetupPending&) const = default;
};

struct SetupClaimed {
  std::string id;
  std::string name;
  std::string password;
  std::uint64_t at = 0;
  bool operator==(const SetupClaimed&) const = default;
};

struct SetupInboxReply {
  std::vector<SetupPending> pending;
  std::vector<SetupClaimed> claimed;
  std::string error;
  bool operator==(const SetupInboxReply&) const = default;
};

struct SetupOutcome {
  struct Created {
    std::string code;
    std::string link;
    std::string web;
    bool operator==(const Created&) const = default;
  };
  struct Inbox {
    std::vector<SetupPending> pending;
    std::vector<SetupClaimed> claimed;
    bool operator==(const Inbox&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Created, Inbox, Failed> value;
  bool operator==(const SetupOutcome&) const = default;
};

using SetupResult = OutcomeSlot<SetupOutcome>;

// {"password","name_hint","max_uses","brand"} compact; password and hint trimmed here.
std::string setup_create_body(const SetupCreateRequest& request);
std::string setup_revoke_body(std::string_view code);
Result<SetupCreateReply> read_setup_create_reply(std::string_view body);
Result<SetupInboxReply> read_setup_inbox_reply(std::string_view body);

// "Relay meldet Fehler {status}".
std::string relay_error_text(std::uint16_t status);

struct SetupCreateJob {
  std::string relay;
  std::string token;
  SetupCreateRequest request;
  SetupResult result;
  BusyFlag busy;
};

struct SetupInboxJob {
  std::string relay;
  std::string token;
  SetupResult result;
  BusyFlag busy;
};

struct SetupRevokeJob {
  std::string relay;
  std::string token;
  std::string code;
};

void create_setup_link_thread(SetupCreateJob job);
void setup_inbox_thread(SetupInboxJob job);
void revoke_setup_link_thread(SetupRevokeJob job);

// Create and inbox take the account busy flag (false: another account worker runs, nothing started);
// revoke starts beside them.
bool start_create_setup_link(SetupCreateJob job);
bool start_setup_inbox(SetupInboxJob job);
bool start_revoke_setup_link(SetupRevokeJob job);

}  // namespace wl
