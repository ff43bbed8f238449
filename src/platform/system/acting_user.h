#pragma once
// Elevated runs (pkexec, sudo) act for the user who asked for them. Steps that touch that user's own
// files run in a child process dropped to the user, so root never follows a path the user controls.
#include <sys/types.h>

#include <functional>
#include <optional>

#include "base/result.h"

namespace wl::platform {

// The user an elevated run acts for: PKEXEC_UID, else SUDO_UID, when this process runs as root and
// the value names another existing user; none otherwise (the process acts for itself).
std::optional<uid_t> requesting_user();

// Runs the step for the requesting user: in a forked child with that user's groups, ids and HOME
// (XDG_* settings of the environment stay), or here when there is no requesting user. The step's
// error text comes back unchanged.
Status run_as_requesting_user(const std::function<Status()>& step);

}  // namespace wl::platform
