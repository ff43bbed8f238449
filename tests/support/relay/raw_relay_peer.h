#pragma once
// A hand-driven relay client that plays one end of a session frame by frame (to send what a well-behaved
// peer never would), and the viewer's half of a handshake done by hand. Free of any test framework, so that
// the benchmark can drive it too; the target that includes it links wl_net, wl_crypto and wl_wire.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/handshake.h"
#include "crypto/sealing.h"
#include "net/relay_link.h"
#include "net/relay_stream.h"
#include "net/relay_text.h"
#include "support/relay/loop_thread.h"
#include "wire/wire_message.h"

namespace wl::test {

class RawRelayPeer {
 public:
  explicit RawRelayPeer(const std::string& url) { link_ = loop_.run(open_link(url, error_)); }
  ~RawRelayPeer() { close(); }
  RawRelayPeer(const RawRelayPeer&) = delete;
  RawRelayPeer& operator=(const RawRelayPeer&) = delete;

  bool ok() const { return link_.has_value(); }
  const std::string& error() const { return error_; }  // why the link did not open

  bool send_text(std::string_view text) { return link_ && link_->outbox().send_text(text); }
  bool send_binary(Bytes bytes) { return link_ && link_->outbox().send_binary(std::move(bytes)); }

  // The next text or binary message; none on time-out or the end of the link.
  std::optional<RelayMessage> next(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    if (!link_) return std::nullopt;
    if (!pending_.valid()) pending_ = loop_.start(receive());
    if (pending_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    RelayReceived item = pending_.get();
    if (item.kind != RelayReceived::Kind::Message) return std::nullopt;
    return std::move(item.message);
  }
  // The next message whose text type or binary tag is the one wanted; others are skipped.
  std::optional<RelayMessage> next_text(const std::string& type) {
    while (auto m = next())
      if (m->kind == RelayMessageKind::Text && read_relay_text(m->text_view()).type == type) return m;
    return std::nullopt;
  }
  std::optional<Bytes> next_binary() {
    while (auto m = next())
      if (m->kind == RelayMessageKind::Binary) return m->payload;
    return std::nullopt;
  }

  void close() {
    if (!link_) return;
    loop_.run(finish_link());
    link_.reset();
  }

 private:
  static boost::asio::awaitable<std::optional<RelayLink>> open_link(std::string url, std::string& error) {
    auto stream = co_await connect_relay(url);
    if (!stream) {
      error = stream.error_text();
      co_return std::nullopt;
    }
    co_return RelayLink::open(std::move(*stream), co_await boost::asio::this_coro::executor);
  }
  boost::asio::awaitable<RelayReceived> receive() { co_return co_await link_->receive(); }
  boost::asio::awaitable<void> finish_link() {
    link_->finish(true);
    co_return;
  }

  LoopThread loop_{1};
  std::string error_;
  std::optional<RelayLink> link_;
  std::future<RelayReceived> pending_;
};

// The viewer's half of a handshake done by hand.
struct RawViewerKeys {
  KeyPair pair = generate_key_pair();
  HostHello hello;
  std::optional<SessionKey> session_key;

  bool take_host_hello(const Bytes& frame) {
    auto read = read_host_hello(frame);
    if (!read) return false;
    hello = *read;
    auto key = derive_session_key(pair.secret, hello.host_public, hello.salt);
    if (!key) return false;
    session_key = *key;
    return true;
  }
  Bytes proof_frame(const std::string& password) const {
    return password_proof_frame(
        password_proof(derive_password_key(password, hello.salt), pair.public_key, hello.host_public, hello.salt));
  }
};

// Pairs a hand-driven viewer with the host and takes the host hello.
inline bool exchange_hellos(RawRelayPeer& peer, const std::string& host_id, RawViewerKeys& keys) {
  if (!peer.send_text(connect_text(host_id)) || !peer.next_text("paired")) return false;
  if (!peer.send_binary(viewer_hello_frame(keys.pair.public_key))) return false;
  auto hello = peer.next_binary();
  return hello && keys.take_host_hello(*hello);
}

}  // namespace wl::test
