#pragma once
// Per-user instance locks: an open-file-description lock on a file in the user's runtime folder.
// The lock lives as long as its descriptor, so the system drops it when the process ends, however
// it ends.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wl::platform {

class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  int fd_ = -1;
};

enum class ClaimOutcome { claimed, held_elsewhere };

struct Claim {
  ClaimOutcome outcome = ClaimOutcome::claimed;
  InstanceLock lock;  // held when claimed
};

// "Tarnovelle-{role}-{user}.lock".
std::string instance_lock_name(std::string_view role, std::string_view user);

// $XDG_RUNTIME_DIR when it is an absolute folder; else none.
std::optional<std::filesystem::path> runtime_lock_folder();
// Our own 0700 folder under the temp folder, created when missing and refused unless it is a real
// folder (no link) owned by this user.
Result<std::filesystem::path> fallback_lock_folder();

// Takes the lock in `folder`; an error when the file cannot be opened as our own regular file (a link
// or a folder in its place) or the lock call fails for another reason than a holder.
Result<Claim> claim_lock_in(const std::filesystem::path& folder, const std::string& name);

// True when some process holds the lock in `folder`. Only looks: takes nothing, creates nothing.
bool lock_is_held_in(const std::filesystem::path& folder, const std::string& name);

}  // namespace wl::platform
