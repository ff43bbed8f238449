#pragma once
// Installing and removing the system service (a systemd unit) and the two status questions.
#include "base/result.h"

namespace wl::install {

// As root: the shared machine folder (users may write, default ACL so their agents can too), the
// requesting user's identity files copied there, a session password when there is none, the unit
// written, enabled and started, and the user's own autostart switched off.
Status install_service();
// As root: stop (a service that does not stop within 6 s is killed), disable, unit removed, the
// user's autostart switched on again when it has none.
Status uninstall_service();
bool service_is_installed();
bool service_is_running();

}  // namespace wl::install
