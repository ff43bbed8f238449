#pragma once
// Viewer sessions started from the window: the running session's handle and the access-request
// window. The connect, ask and end operations themselves are members of `App`.
#include <atomic>
#include <memory>
#include <string>

#include "app/app.h"

namespace wl {

class ViewerSessionStop;

// The one viewer session the window runs: the stop that ends it as "disconnect" does, and a flag the
// session task sets after its own clean-up ran.
struct WindowSessionTask {
  std::shared_ptr<ViewerSessionStop> stop;
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Starts a viewer session on the process runtime; nullopt as password asks the host's user.
std::shared_ptr<WindowSessionTask> start_window_session(const SharedHost& shared, std::string partner_digits,
                                                        std::optional<std::string> password);

// The ASCII digits of a typed ID, in order.
std::string typed_id_digits(std::string_view typed);

// The pending access request as a window titled "Verbindungsanfrage" with its countdown.
void incoming_request_window(App& app, gui::Frame& frame);

// Seconds left of an access request: 60 minus the whole seconds since it arrived, not below 0; 60
// when the clock reads earlier than its arrival.
int request_seconds_left(std::chrono::steady_clock::time_point since, std::chrono::steady_clock::time_point now);

}  // namespace wl
