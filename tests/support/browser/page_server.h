#pragma once
// Serves the WebRTC test page on 127.0.0.1 and carries its messages (JSON) both ways: the page posts to
// /to-test and polls /to-page. A stand-in for the meeting server's pass-through until tests use that.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace wl::test {

class PageServer {
 public:
  PageServer();
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string page_url(const std::string& query) const;

  void send_to_page(const nlohmann::json& message);
  // The next message from the page whose "type" is `type` (others of that type stay queued in order).
  std::optional<nlohmann::json> wait_message(const std::string& type, std::chrono::milliseconds timeout);
  // The newest message of a type, dropping older ones.
  std::optional<nlohmann::json> latest(const std::string& type);

 private:
  void accept_loop();
  void serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<nlohmann::json> to_page_;
  std::deque<nlohmann::json> from_page_;
  std::vector<std::shared_ptr<boost::asio::ip::tcp::socket>> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_thread_;
  bool stopping_ = false;
};

}  // namespace wl::test
