#pragma once
// One viewer session: connects to a host by its ID through the relay, runs the handshake (password
// proof, or an access request without a password), then receives the host's wire messages until the
// session ends. The outcome is seen only through the shared state (viewer status line, picture, ...).
//
//   co_await run_viewer_session(shared, "123 456 789", std::string("pw"));   // or std::nullopt: ask
//   spawn_viewer_session(executor, shared, id, password);                  // runs detached
//
// The session runs on the executor it is awaited on; on a multi-thread runtime that must be a strand
// (spawn_viewer_session makes one).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"
#include "shared/host_state.h"

namespace wl {

class RelayStream;

// Lets another thread end a running session as the user's "disconnect" does: the session stops reading
// its relay link and ends normally ("Sitzung beendet").
class ViewerSessionStop {
 public:
  void stop();
  bool requested() const;
  // The session's link while it is open (set and cleared by the session loop).
  void attach(std::shared_ptr<RelayStream> stream, boost::asio::any_io_executor executor);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool requested_ = false;
  std::shared_ptr<RelayStream> stream_;
  boost::asio::any_io_executor executor_;
};

// Runs one session to its end and leaves the end state: viewer status "Sitzung beendet" or
// "Fehler: {}", no picture, no session outbox, viewer_running and viewer_connected false.
boost::asio::awaitable<void> run_viewer_session(SharedHost shared, std::string partner_id,
                                                std::optional<std::string> password,
                                                std::shared_ptr<ViewerSessionStop> stop = nullptr);

// The session loop: success when the relay link ended normally, else the reason in German.
boost::asio::awaitable<Status> viewer_session_loop(SharedHost shared, std::string partner_id,
                                                   std::optional<std::string> password,
                                                   std::shared_ptr<ViewerSessionStop> stop = nullptr);

// Spawns run_viewer_session on a strand of `executor`, detached; the result ends the session on request.
std::shared_ptr<ViewerSessionStop> spawn_viewer_session(const boost::asio::any_io_executor& executor, SharedHost shared,
                                                        std::string partner_id, std::optional<std::string> password);

// The partner ID as the relay gets it: its digits '0' to '9' alone, in order.
std::string partner_id_digits(std::string_view partner_id);

}  // namespace wl
