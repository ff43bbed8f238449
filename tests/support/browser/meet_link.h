#pragma once
// The test's own participant in a room of the test meeting server: a WebSocket that joins, sends JSON
// messages and queues what arrives, so a test can exchange SDP with a browser page through the server.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace wl::test {

class MeetLink {
 public:
  // Connects to ws://127.0.0.1:<port>/ws and joins `room`; ok() tells whether both worked.
  MeetLink(std::uint16_t port, const std::string& room, const std::string& name);
  ~MeetLink();
  MeetLink(const MeetLink&) = delete;
  MeetLink& operator=(const MeetLink&) = delete;

  bool ok() const { return ok_; }
  void send(const nlohmann::json& message);
  // The oldest waiting message whose "t" is `type`, waiting up to `timeout`.
  std::optional<nlohmann::json> wait_message(const std::string& type, std::chrono::milliseconds timeout);
  // The newest waiting message of a type; older ones of that type are dropped.
  std::optional<nlohmann::json> latest(const std::string& type);

  struct Socket;

 private:
  void read_loop();

  std::unique_ptr<Socket> socket_;
  bool ok_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::json> received_;
  std::thread reader_;
};

// Chromium's estimate on its nominated candidate pair in a "stats" report of the page, 0 when it has none.
double available_outgoing_bitrate(const nlohmann::json& report);

}  // namespace wl::test
