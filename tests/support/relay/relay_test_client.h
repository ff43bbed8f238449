/*
 * Lets a test thread talk to a relay with plain blocking calls. The constructor connects or
 * throws, sends go into the link's outbox, and receives run a coroutine on the shared loop and
 * wait for its result. After leave() the link is gone, so sending and receiving must come before
 * it. The loop must outlive the client, because the destructor still runs work on it.
 */
#pragma once
// One end of a relay connection driven from a test thread: a host or viewer as the relay sees it.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "net/relay_link.h"
#include "net/relay_text.h"
#include "support/relay/loop_thread.h"

namespace wl::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

inline asio::awaitable<RelayReceived> receive_or_timeout(RelayLink& link, std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // The first operation to finish cancels the other. Index 0 holds a received item, index 1 means
  // the timer won.
  auto result = co_await (link.receive() || timer.async_wait(asio::use_awaitable));
  if (result.index() == 1) co_return RelayReceived{RelayReceived::Kind::Failed, {}, "time-out"};
  co_return std::get<0>(std::move(result));
}

// One end of a relay connection driven from the test thread.
class RelayTestClient {
 public:
  RelayTestClient(LoopThread& loop, const std::string& url) : loop_(loop) {
    auto stream = loop.run(connect_relay(url));
    if (!stream) throw std::runtime_error(stream.error_text());
    link_.emplace(RelayLink::open(*stream, loop.io().get_executor()));
  }
  ~RelayTestClient() { leave(); }

  // A failed ASSERT leaves just this helper, so the calling test goes on after a refused send.
  void send_text(const std::string& text) { ASSERT_TRUE(link_->outbox().send_text(text).ok()); }
  void send_binary(Bytes bytes) { ASSERT_TRUE(link_->outbox().send_binary(std::move(bytes)).ok()); }
  RelayReceived next(std::chrono::milliseconds timeout = 10s) { return loop_.run(receive_or_timeout(*link_, timeout)); }
  // The type of the next message, which must be a text message.
  std::string next_type() { return read_relay_text(next_text()).type; }
  std::string next_text() {
    RelayReceived received = next();
    if (received.kind != RelayReceived::Kind::Message || received.message.kind != RelayMessageKind::Text) {
      ADD_FAILURE() << "expected a text message, got kind " << int(received.kind) << " " << received.error;
      return {};
    }
    return std::string(received.message.text_view());
  }
  Bytes next_binary() {
    RelayReceived received = next();
    EXPECT_EQ(received.kind, RelayReceived::Kind::Message) << received.error;
    EXPECT_EQ(received.message.kind, RelayMessageKind::Binary);
    return received.message.payload;
  }
  // Takes the very next message as the answer, so anything unread must be fetched before calling
  // this.
  std::string register_host(const std::string& identity) {
    send_text(host_register_text(identity, "Test"));
    RelayText answer = read_relay_text(next_text());
    EXPECT_EQ(answer.type, "registered");
    return answer.id;
  }
  RelayLink& link() { return *link_; }
  void leave() {
    if (!link_) return;
    // run() blocks until the coroutine ends, within the same full expression, so the lambda object
    // and its captured this outlive it.
    loop_.run([this]() -> asio::awaitable<void> {
      link_->finish(false);
      co_return;
    }());
    link_.reset();
  }

 private:
  LoopThread& loop_;
  std::optional<RelayLink> link_;
};

}  // namespace wl::test
