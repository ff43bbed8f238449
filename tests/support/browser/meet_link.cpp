/*
 * Joins a meeting room over a plain WebSocket as a participant driven by a test, and keeps
 * incoming JSON until the test asks for it. The constructor connects, starts a reader thread and
 * sends the join. The reader appends to a queue under mutex_ and signals; wait_message and latest
 * take matching messages out of it. Writing has a mutex of its own, so a slow send does not hold
 * up the queue.
 */
#include "support/browser/meet_link.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace wl::test {
namespace websocket = boost::beast::websocket;
using boost::asio::ip::tcp;

struct MeetLink::Socket {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::mutex write_mutex;
};

MeetLink::MeetLink(std::uint16_t port, const std::string& room, const std::string& name)
    : socket_(std::make_unique<Socket>()) {
  boost::system::error_code ec;
  socket_->ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port), ec);
  if (!ec) socket_->ws.handshake("127.0.0.1:" + std::to_string(port), "/ws", ec);
  if (ec) return;
  // Must be set before the join below, because send() returns at once while it is false.
  ok_ = true;
  reader_ = std::thread([this] { read_loop(); });
  send({{"t", "join"}, {"room", room}, {"pass", "test"}, {"name", name}, {"tnid", ""}, {"caps", nlohmann::json::array()}});
}

MeetLink::~MeetLink() {
  if (reader_.joinable()) {
    boost::system::error_code ec;
    // Ends the blocking read in read_loop with an error; without it the join would wait until the
    // server hung up.
    socket_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader_.join();
  }
}

void MeetLink::send(const nlohmann::json& message) {
  if (!ok_) return;
  std::lock_guard lock(socket_->write_mutex);
  boost::system::error_code ec;
  socket_->ws.text(true);
  socket_->ws.write(boost::asio::buffer(message.dump()), ec);
}

void MeetLink::read_loop() {
  for (;;) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    socket_->ws.read(buffer, ec);
    if (ec) return;
    // With exceptions turned off, malformed text gives a discarded value, which is skipped.
    auto message = nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
    if (message.is_discarded()) continue;
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(message));
    changed_.notify_all();
  }
}

std::optional<nlohmann::json> MeetLink::wait_message(const std::string& type, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  // The predicate also runs before the first wait, so a message already queued returns at once;
  // after a timeout the result stays empty.
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (it->value("t", "") == type) {
        found = std::move(*it);
        received_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<nlohmann::json> MeetLink::latest(const std::string& type) {
  std::lock_guard lock(mutex_);
  std::optional<nlohmann::json> found;
  for (auto it = received_.begin(); it != received_.end();) {
    if (it->value("t", "") == type) {
      // A later match overwrites an earlier one, so the last in the queue wins; other types keep
      // their order.
      found = std::move(*it);
      it = received_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

double available_outgoing_bitrate(const nlohmann::json& report) {
  for (const auto& s : report["stats"])
    if (s.value("type", "") == "candidate-pair" && s.value("nominated", false) && s.contains("availableOutgoingBitrate"))
      return s["availableOutgoingBitrate"].get<double>();
  return 0;
}

}  // namespace wl::test
