#pragma once
// A session task's relay link: the open stream, the unbounded outgoing queue (`relay_outbox`) and
// the `relay_writer_task` that drains it. Only the session task reads; only the writer writes.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "net/async_queue.h"
#include "net/relay_message.h"
#include "net/relay_stream.h"

namespace wl {

// The error of every send after the writer task has ended.
inline constexpr const char* relay_line_broken = "Leitung zum Relay abgerissen";

// Sending end of a link's outgoing queue. Copies are clones that other tasks of the same session
// may keep. Sending never waits for the network and works from any thread.
class RelayOutbox {
 public:
  RelayOutbox() = default;
  explicit RelayOutbox(QueueSender<RelayMessage> sender) : sender_(std::move(sender)) {}

  // Fails with relay_line_broken once the writer task has ended (or for an empty outbox).
  Status send(RelayMessage message) const;
  Status send_text(std::string_view json) const { return send(RelayMessage::text(json)); }
  Status send_binary(Bytes bytes) const { return send(RelayMessage::binary(std::move(bytes))); }
  Status send_ping() const { return send(RelayMessage::ping()); }
  bool closed() const { return sender_.receiver_gone(); }

  // Ends the writer task after the message it is writing; queued messages are dropped.
  void stop_writer() const { sender_.close_queue(); }
  // Drops this clone; the writer ends once every clone is gone and the queue has drained.
  void reset() { sender_.reset(); }

 private:
  QueueSender<RelayMessage> sender_;
};

// Writes the queued messages in order, each one finished before the next; ends when the queue is
// closed and empty, when it is stopped, or at the first failed write.
boost::asio::awaitable<void> relay_writer_task(std::shared_ptr<RelayStream> stream, QueueReceiver<RelayMessage> queue);

// Completion for spawned tasks: an exception escaping a task ends the process.
inline void end_process_on_task_failure(std::exception_ptr failure) noexcept {
  if (failure) std::rethrow_exception(failure);
}

class RelayLink {
 public:
  // Splits the freshly opened stream: starts relay_writer_task on `executor` (the stream's) and
  // keeps the reading half and relay_outbox. Nothing is queued yet.
  static RelayLink open(std::shared_ptr<RelayStream> stream, const boost::asio::any_io_executor& executor);

  RelayLink(RelayLink&&) noexcept = default;
  RelayLink& operator=(RelayLink&&) noexcept = default;
  RelayLink(const RelayLink&) = delete;
  ~RelayLink() { finish(false); }

  const RelayOutbox& outbox() const { return outbox_; }
  // The reading half, for the one task that reads.
  const std::shared_ptr<RelayStream>& reading_half() const { return stream_; }
  // Waits for the next message; at most one call at a time, and not to be raced against another
  // wait (a lost race would drop the message).
  boost::asio::awaitable<RelayReceived> receive() { return stream_->read(); }
  // When the last ping, pong or close frame arrived (time_point{} before the first).
  std::chrono::steady_clock::time_point last_control_frame() const;

  // Leaves the link. A normal end (close message, end of stream) stops the writer; otherwise the
  // outbox is only dropped, so the writer ends once every clone is gone. Either way the reading
  // direction is shut so that a pending read ends and the connection is released. Idempotent.
  void finish(bool normal_end);

 private:
  RelayLink() = default;
  std::shared_ptr<RelayStream> stream_;
  RelayOutbox outbox_;
  std::shared_ptr<std::atomic<std::int64_t>> control_seen_;  // steady clock ticks
};

}  // namespace wl
