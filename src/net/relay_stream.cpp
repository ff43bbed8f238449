#include "net/relay_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/env.h"
#include "net/relay_address.h"

namespace wl {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Makes co_await yield a tuple with the error code first instead of throwing, so each caller has
// to test the code it unpacks.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// A peer that ends the TCP stream without a close frame gives eof, which counts as a normal end
// just like a completed close.
bool is_normal_end(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream;
}

template <class Next>
class WebSocketRelayStream final : public RelayStream {
 public:
  // `args` build the lowest layers: an executor for plain TCP, an executor and the context for
  // TLS. `tls` is null for a plain stream.
  template <class... Args>
  explicit WebSocketRelayStream(std::shared_ptr<asio::ssl::context> tls, Args&&... args)
      : tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  websocket::stream<Next>& ws() { return ws_; }

  asio::awaitable<RelayReceived> read() override {
    // async_read completes with one whole message, however many frames carried it, so a fresh
    // buffer per call holds exactly that message.
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, as_result);
    // A normal end is also a set error code, so it has to be sorted out before the general error
    // test.
    if (is_normal_end(ec)) co_return RelayReceived{RelayReceived::Kind::End, {}, {}};
    if (ec) co_return RelayReceived{RelayReceived::Kind::Failed, {}, ec.message()};
    auto data = buffer.data();
    // got_text describes the message just read, so it is asked before another read can start.
    RelayMessage message{ws_.got_text() ? RelayMessageKind::Text : RelayMessageKind::Binary,
                         Bytes(asio::buffers_begin(data), asio::buffers_end(data))};
    co_return RelayReceived{RelayReceived::Kind::Message, std::move(message), {}};
  }

  asio::awaitable<Status> write(const RelayMessage& message) override {
    boost::system::error_code ec;
    if (message.kind == RelayMessageKind::Ping) {
      const websocket::ping_data payload;
      std::tie(ec) = co_await ws_.async_ping(payload, as_result);
    } else {
      // The text/binary choice stays set on the stream, so it is made anew for each message;
      // otherwise a binary message after a text one would go out as text.
      ws_.text(message.kind == RelayMessageKind::Text);
      std::size_t written = 0;
      // The buffer only refers to the payload, so the caller's message must stay alive until this
      // await has finished.
      std::tie(ec, written) = co_await ws_.async_write(asio::buffer(message.payload), as_result);
    }
    if (ec) co_return fail(ec.message());
    co_return Status{};
  }

  void on_control_frame(std::function<void()> seen) override {
    ws_.control_callback([seen = std::move(seen)](websocket::frame_type, beast::string_view) { seen(); });
  }

  void stop_reading() override {
    boost::system::error_code ignored;
    // Only the receiving direction is shut, so a write under way can still finish. The error is
    // ignored because the socket may already be disconnected.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_receive, ignored);
  }

 private:
  // Declared before ws_ because members are destroyed in reverse order.
  std::shared_ptr<asio::ssl::context> tls_;  // outlives the stream that uses it
  websocket::stream<Next> ws_;
};

using PlainStream = WebSocketRelayStream<beast::tcp_stream>;
using TlsStream = WebSocketRelayStream<beast::ssl_stream<beast::tcp_stream>>;

Result<std::shared_ptr<asio::ssl::context>> make_tls_context() {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail("TLS: " + ec.message());
  // The extra file adds to the system's roots and does not replace them. An unset or empty
  // variable changes nothing, while an unreadable file fails the connection instead of being
  // skipped.
  if (auto extra_ca = env_text("TN_RELAY_CA"); extra_ca && !extra_ca->empty()) {
    context->load_verify_file(*extra_ca, ec);
    if (ec) return fail("TN_RELAY_CA " + *extra_ca + ": " + ec.message());
  }
  // Without verify_peer a client handshake would succeed with a certificate that no known root has
  // signed.
  context->set_verify_mode(asio::ssl::verify_peer, ec);
  if (ec) return fail("TLS: " + ec.message());
  return context;
}

// The server name for SNI and for the certificate check: a DNS name, or an IP literal that is
// matched against the certificate's IP addresses (and sent without SNI).
Status set_server_name(SSL* ssl, const std::string& host) {
  // The parse is used as a test: an error here means that `host` is a DNS name.
  boost::system::error_code not_ip;
  asio::ip::make_address(host, not_ip);
  if (!not_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) return fail("TLS: invalid IP address");
    return {};
  }
  // The first call sends the name so that the server can pick its certificate; the second sets the
  // name which that certificate must match.
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return fail("TLS: invalid server name");
  }
  return {};
}

// Works on either stream type. The decorator edits the upgrade request while the handshake builds
// it, so it must be installed first.
template <class Stream>
asio::awaitable<Status> open_websocket(Stream& stream, const RelayAddress& address) {
  auto& ws = stream.ws();
  // Only the standard opening headers: no user agent, no subprotocol, no credentials.
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& request) { request.erase(beast::http::field::user_agent); }));
  auto [ec] = co_await ws.async_handshake(address.host_header, address.target, as_result);
  if (ec) co_return fail(ec.message());
  co_return Status{};
}

}  // namespace

// `url` is taken by value so that the coroutine owns it across its suspensions.
asio::awaitable<Result<std::shared_ptr<RelayStream>>> connect_relay(std::string url) {
  if (auto permitted = check_insecure_relay_permission(url); !permitted) co_return permitted.error();
  auto address = parse_relay_address(url);
  if (!address) co_return address.error();
  auto executor = co_await asio::this_coro::executor;

  tcp::resolver resolver(executor);
  // Named, not a temporary inside the co_await: g++ 12 may destroy such temporaries twice.
  const std::string port = std::to_string(address->port);
  // numeric_service says that the port is already a number, so no service name is looked up.
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(address->host, port, tcp::resolver::numeric_service, as_result);
  if (resolve_error || endpoints.empty()) co_return fail("could not resolve to any address");

  if (!address->secure) {
    auto stream = std::make_shared<PlainStream>(nullptr, executor);
    // Tries the resolved endpoints in turn until one accepts; the error is set only if none did.
    auto [connect_error, endpoint] = co_await beast::get_lowest_layer(stream->ws()).async_connect(endpoints, as_result);
    if (connect_error) co_return fail(connect_error.message());
    if (auto opened = co_await open_websocket(*stream, *address); !opened) co_return opened.error();
    co_return std::shared_ptr<RelayStream>(std::move(stream));
  }

  auto tls = make_tls_context();
  if (!tls) co_return tls.error();
  // The context is passed twice: the pointer keeps it alive, the reference builds the TLS layer.
  auto stream = std::make_shared<TlsStream>(*tls, executor, **tls);
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(stream->ws()).async_connect(endpoints, as_result);
  if (connect_error) co_return fail(connect_error.message());
  auto& tls_layer = stream->ws().next_layer();
  // The name must be set before the handshake, which sends it and checks the certificate against
  // it.
  if (auto named = set_server_name(tls_layer.native_handle(), address->host); !named) co_return named.error();
  auto [handshake_error] = co_await tls_layer.async_handshake(asio::ssl::stream_base::client, as_result);
  if (handshake_error) co_return fail(handshake_error.message());
  if (auto opened = co_await open_websocket(*stream, *address); !opened) co_return opened.error();
  co_return std::shared_ptr<RelayStream>(std::move(stream));
}

}  // namespace wl
