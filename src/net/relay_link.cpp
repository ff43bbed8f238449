/*
 * Joins a relay stream to an outgoing queue that a single writer coroutine empties in push order.
 * RelayLink::open starts that writer, and a failed write closes the queue, so later sends report a
 * broken line. Control frames leave their arrival time in a shared atomic, which
 * last_control_frame reads.
 */
#include "net/relay_link.h"

#include <boost/asio/co_spawn.hpp>

namespace wl {

Status RelayOutbox::send(RelayMessage message) const {
  if (!sender_.push(std::move(message))) return fail(relay_line_broken);
  return {};
}

boost::asio::awaitable<void> relay_writer_task(std::shared_ptr<RelayStream> stream, QueueReceiver<RelayMessage> queue) {
  while (auto message = co_await queue.next()) {
    if (!(co_await stream->write(*message))) break;
  }
  queue.close();
}

RelayLink RelayLink::open(std::shared_ptr<RelayStream> stream, const boost::asio::any_io_executor& executor) {
  RelayLink link;
  link.control_seen_ = std::make_shared<std::atomic<std::int64_t>>(0);
  // The callback holds the shared atomic rather than the link, because the link is a local that is
  // handed to the caller.
  stream->on_control_frame([seen = link.control_seen_] {
    seen->store(std::chrono::steady_clock::now().time_since_epoch().count());
  });
  auto [sender, receiver] = make_async_queue<RelayMessage>(executor);
  link.outbox_ = RelayOutbox(std::move(sender));
  link.stream_ = stream;
  boost::asio::co_spawn(executor, relay_writer_task(std::move(stream), std::move(receiver)),
                        end_process_on_task_failure);
  return link;
}

std::chrono::steady_clock::time_point RelayLink::last_control_frame() const {
  // Without a link, or before the first control frame, the result is the clock's epoch.
  if (!control_seen_) return {};
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(control_seen_->load()));
}

void RelayLink::finish(bool normal_end) {
  // A second call does nothing, since the first one resets stream_.
  if (!stream_) return;
  if (normal_end) outbox_.stop_writer();
  outbox_.reset();
  stream_->stop_reading();
  stream_.reset();
}

}  // namespace wl
