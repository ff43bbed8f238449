#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <string_view>

#include "base/result.h"

namespace wl::platform {

// Sends one notification; an error when there is no session bus or no notification service on it.
Result<void> send_desktop_notification(std::string_view title, std::string_view text);

}  // namespace wl::platform
