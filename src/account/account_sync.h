#pragma once
// Login and device-list sync: the request and reply records, the blocking sync call, and the two
// workers that leave one AccountOutcome each and then clear the account busy flag.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account/worker_slots.h"
#include "base/result.h"
#include "partners/book.h"

namespace wl {

inline constexpr std::string_view kWrongLoginText = "Benutzername oder Passwort stimmt nicht";
inline constexpr std::string_view kTooManyLoginsText = "Zu viele Versuche - bitte kurz warten";
inline constexpr std::string_view kLoginNotSavedText = "Anmeldung nicht gespeichert: ";

struct LoginReply {
  std::string token;
  std::string username;
  std::string error;
  bool operator==(const LoginReply&) const = default;
};

struct SyncReply {
  std::uint64_t rev = 0;
  std::vector<SyncDevice> devices;
  std::string username;
  std::string error;
  bool operator==(const SyncReply&) const = default;
};

struct AccountOutcome {
  struct LoggedIn {
    std::string user;
    bool operator==(const LoggedIn&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };
  struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
  };
  struct Synced {
    std::vector<SyncDevice> devices;
    std::uint64_t at = 0;  // Unix seconds of the sync
    bool operator==(const Synced&) const = default;
  };
  std::variant<LoggedIn, Expired, Failed, Synced> value;
  bool operator==(const AccountOutcome&) const = default;
};

using AccountResult = OutcomeSlot<AccountOutcome>;

// {"username":…,"password":…} compact; the name trimmed, the password as typed.
std::string login_request_body(std::string_view user, std::string_view password);
// {"devices":[…]} with every record in the given order.
std::string sync_request_body(const std::vector<SyncDevice>& devices);
Result<LoginReply> read_login_reply(std::string_view body);
Result<SyncReply> read_sync_reply(std::string_view body);

// One sync call; blocks until the service answers or the client's time-out ends it.
Result<SyncReply> sync_devices(const std::string& relay, std::string_view token, const std::vector<SyncDevice>& devices);

struct LoginJob {
  std::string relay;
  std::string user;
  std::string password;
  AccountResult result;
  BusyFlag busy;
};

struct AccountSyncJob {
  std::string relay;
  std::string token;
  std::vector<SyncDevice> devices;
  AccountResult result;
  BusyFlag busy;
};

// Thread bodies: each leaves exactly one outcome, then clears the flag.
void login_thread(LoginJob job);
void account_sync_thread(AccountSyncJob job);

// Take the busy flag and start the worker detached; false (nothing started) while another one runs.
bool start_login(LoginJob job);
bool start_account_sync(AccountSyncJob job);

}  // namespace wl
