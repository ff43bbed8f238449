#pragma once
// The host session task's dealings with viewers: handshakes of the viewers the relay pairs with this
// host, access requests for the local user, the hand-over to session start, and the running session's
// sealed frames from the viewer. Driven only by the five events of the relay loop.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "base/clock.h"
#include "hostside/relay_loop.h"
#include "hostside/session_start.h"
#include "shared/host_state.h"

namespace wl {

struct WireMessage;

// An access request that nobody answers is refused after this long.
inline constexpr std::chrono::seconds kAccessRequestTimeout{60};

class HostSessionHandling final : public HostSessionEvents {
 public:
  // Session tasks (send pump, direct path) run on a strand of `executor`, one per session; `clock` times
  // access requests.
  HostSessionHandling(SharedHost shared, boost::asio::any_io_executor executor, const Clock& clock = system_clock());
  ~HostSessionHandling() override;

  void viewer_announced(const RelayOutbox& relay) override;
  void peer_gone(const RelayOutbox& relay) override;
  void binary_message(const Bytes& message, const RelayOutbox& relay) override;
  void tick(const RelayOutbox& relay) override;
  void link_ended() override;

  // For tests: the phase of the current record, none without one.
  std::optional<HostSessionPhase> phase() const;
  // For tests: the running session's direct path, none without one.
  DirectPathPtr direct_path() const;

 private:
  void handshake_frame(std::span<const std::uint8_t> frame, const RelayOutbox& relay);
  void sealed_frame(std::span<const std::uint8_t> frame, const RelayOutbox& relay);
  void dispatch(WireMessage message, const RelayOutbox& relay);
  void decide_access_request(const RelayOutbox& relay);
  void place_access_request(SessionKey session_key, std::string code, std::string device_name);
  void start_session(const SessionKey& session_key, const RelayOutbox& relay);
  void refuse(std::string reason, const RelayOutbox& relay);
  void end_session(const std::string& reason);
  void end_record();

  SharedHost shared_;
  boost::asio::any_io_executor executor_;
  const Clock& clock_;
  std::unique_ptr<HostSession> session_;
};

// The session handling the host session task gets in a real process: tasks on the process runtime.
std::unique_ptr<HostSessionEvents> make_host_session_handling(SharedHost shared);

}  // namespace wl
