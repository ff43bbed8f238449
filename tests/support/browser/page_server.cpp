/*
 * Serves one HTML page over HTTP on loopback and passes JSON between that page and a test through
 * two queues. An accept thread starts one worker thread per connection, and each worker answers
 * requests until the peer closes or stops keeping the connection alive. Posts from the page fill
 * from_page_ and wake wait_message; send_to_page fills to_page_, which the page empties by
 * polling. One mutex guards both queues, the open sockets, the workers and the stop flag.
 */
#include "support/browser/page_server.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>

namespace wl::test {
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// Reads the file anew for each request; a file that cannot be opened gives an empty page.
std::string page_text() {
  std::ifstream in(WL_BROWSER_PAGE);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// Port 0 lets the system pick a free port, which is read back before the accept thread starts.
PageServer::PageServer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0)) {
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_loop(); });
}

PageServer::~PageServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    boost::system::error_code ec;
    // Wakes workers blocked in a read. One that has not registered its socket yet sees stopping_
    // in serve() and leaves by itself.
    for (auto& s : open_) s->shutdown(tcp::socket::shutdown_both, ec);
  }
  {
    // A blocking accept does not wake when the acceptor closes; one last connection wakes it.
    boost::system::error_code ec;
    tcp::socket wake(io_);
    wake.connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), port_), ec);
  }
  // Joined before the workers because this thread is the one that adds to workers_; afterwards the
  // vector can be walked without the lock.
  acceptor_thread_.join();
  for (auto& w : workers_) w.join();
}

std::string PageServer::page_url(const std::string& query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/page.html?" + query;
}

void PageServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    std::lock_guard lock(mutex_);
    if (ec || stopping_) {
      acceptor_.close(ec);
      return;
    }
    workers_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

void PageServer::serve(tcp::socket plain) {
  auto socket = std::make_shared<tcp::socket>(std::move(plain));
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    open_.push_back(socket);
  }
  // Lives across requests, since a read may already take in the start of the next one.
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    boost::system::error_code ec;
    http::read(*socket, buffer, request, ec);
    if (ec) return;
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::cache_control, "no-store");
    std::string target(request.target());
    if (target.starts_with("/page.html")) {
      response.set(http::field::content_type, "text/html; charset=utf-8");
      response.body() = page_text();
    } else if (target == "/to-test" && request.method() == http::verb::post) {
      auto message = nlohmann::json::parse(request.body(), nullptr, false);
      std::lock_guard lock(mutex_);
      if (!message.is_discarded()) from_page_.push_back(std::move(message));
      changed_.notify_all();
    } else if (target == "/to-page") {
      std::lock_guard lock(mutex_);
      if (to_page_.empty()) {
        // An empty queue answers 204 at once, so a poll does not block its worker.
        response.result(http::status::no_content);
      } else {
        response.set(http::field::content_type, "application/json");
        response.body() = to_page_.front().dump();
        to_page_.pop_front();
      }
    } else {
      response.result(http::status::not_found);
    }
    response.keep_alive(request.keep_alive());
    // Derives the content length from the body, so it has to come after the body is set.
    response.prepare_payload();
    http::write(*socket, response, ec);
    if (ec || !request.keep_alive()) return;
  }
}

void PageServer::send_to_page(const nlohmann::json& message) {
  std::lock_guard lock(mutex_);
  to_page_.push_back(message);
}

std::optional<nlohmann::json> PageServer::wait_message(const std::string& type, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = from_page_.begin(); it != from_page_.end(); ++it) {
      if (it->value("type", "") == type) {
        found = std::move(*it);
        from_page_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<nlohmann::json> PageServer::latest(const std::string& type) {
  std::lock_guard lock(mutex_);
  std::optional<nlohmann::json> found;
  for (auto it = from_page_.begin(); it != from_page_.end();) {
    if (it->value("type", "") == type) {
      found = std::move(*it);
      it = from_page_.erase(it);
    } else {
      ++it;
    }
  }
  return found;
}

}  // namespace wl::test
