#pragma once
// The viewer session's sending tasks: the outbox task seals every queued wire message onto the relay,
// the ping task sends a Ping every 2 seconds. Both seal under the cipher's lock and queue while still
// holding it, so frames enter the relay queue in the order of their counters.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "crypto/sealing.h"
#include "net/async_queue.h"
#include "net/relay_link.h"
#include "shared/host_state.h"

namespace wl {

struct WireMessage;

inline constexpr std::chrono::seconds kViewerPingInterval{2};

// The sending end of a viewer session's outbox, as send_to_session sees it.
class ViewerOutbox final : public SessionOutbox {
 public:
  explicit ViewerOutbox(QueueSender<WireMessage> sender) : sender_(std::move(sender)) {}
  bool push(WireMessage message) override;

 private:
  QueueSender<WireMessage> sender_;
};

// Ends when the outbox has no sender left or the relay queue is closed.
boost::asio::awaitable<void> viewer_outbox_task(QueueReceiver<WireMessage> outbox,
                                                std::shared_ptr<LockedSessionCipher> cipher, RelayOutbox relay);

// Stops the ping task at its current wait; used from the session's own executor.
class PingTaskControl {
 public:
  explicit PingTaskControl(const boost::asio::any_io_executor& executor) : timer_(executor) {}
  void stop() {
    stopped_ = true;
    timer_.cancel();
  }
  bool stopped() const { return stopped_; }
  boost::asio::steady_timer& timer() { return timer_; }

 private:
  boost::asio::steady_timer timer_;
  bool stopped_ = false;
};

boost::asio::awaitable<void> viewer_ping_task(std::shared_ptr<PingTaskControl> control,
                                              std::chrono::steady_clock::time_point start,
                                              std::shared_ptr<LockedSessionCipher> cipher, RelayOutbox relay);

}  // namespace wl
