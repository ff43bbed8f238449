/*
 * Turns each parsed Beast request into a WebRequest, asks FakeWebService::answer() for a WebReply
 * and plays that reply on the wire: late, cut short, without end or not at all. serve_http holds
 * the loop; the bool from perform tells it whether the connection may carry another request.
 * Stream errors come back as values, so a client that leaves ends the loop without an exception.
 */
#pragma once
// Serves the HTTP requests of one connection for a FakeWebService, on any Beast stream: the fake's
// own listener and a TestRelay that hands it the non-upgrade requests reaching its port.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include "support/webservice/fake_web_service.h"

namespace wl::test::web_detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

inline constexpr std::size_t request_body_limit = 16 * 1024 * 1024;
inline constexpr std::size_t endless_cap = 256 * 1024 * 1024;  // bounds an endless body all the same
// Awaits with this token yield a tuple whose first element is the error code, instead of throwing.
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// Splits the target at the first "?": "/tn/online?ids=a,b" gives path "/tn/online" and query
// "ids=a,b"; without a "?" the path is the whole target.
inline WebRequest to_record(const http::request<http::string_body>& request, bool tls) {
  WebRequest record;
  record.method = std::string(request.method_string());
  record.target = std::string(request.target());
  auto mark = record.target.find('?');
  record.path = record.target.substr(0, mark);
  if (mark != std::string::npos) record.query = record.target.substr(mark + 1);
  for (const auto& field : request) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A header sent twice keeps its last value.
    record.headers[name] = std::string(field.value());
  }
  record.body = request.body();
  record.tls = tls;
  record.at = std::chrono::steady_clock::now();
  return record;
}

inline std::string serialized(const WebReply& reply, bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  bool typed = false;
  for (const auto& [name, value] : reply.headers) {
    // insert, not set, so a reply may carry the same field several times.
    response.insert(name, value);
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    typed = typed || lower == "content-type";
  }
  if (!typed && !reply.body.empty()) response.set(http::field::content_type, "application/json");
  response.body() = reply.body;
  response.keep_alive(keep_alive);
  // Sets Content-Length from the body, so it has to follow the body assignment.
  response.prepare_payload();
  std::ostringstream out;
  out << response;
  return out.str();
}

// Works on the TCP socket below any TLS layer, without a TLS goodbye. Errors are dropped because
// perform and serve_http may both close the same stream.
template <class Stream>
void close_now(Stream& stream) {
  boost::system::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(stream).socket().close(ignored);
}

template <class Stream>
asio::awaitable<bool> write_endless(Stream& stream) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto [head_error, head_size] = co_await asio::async_write(stream, asio::buffer(head), as_result);
  if (head_error) co_return false;
  // The size line is hexadecimal: 0x10000 is 65536 bytes of spaces. The cap allows 4096 such
  // chunks, and the terminating zero chunk is never sent.
  std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
  for (std::size_t sent = 0; sent < endless_cap; sent += 0x10000) {
    auto [ec, size] = co_await asio::async_write(stream, asio::buffer(chunk), as_result);
    if (ec) co_return false;
  }
  co_return false;
}

// Answers one request as the reply says; false when the connection is to end.
template <class Stream>
asio::awaitable<bool> perform(Stream& stream, const WebReply& reply, bool keep_alive) {
  auto executor = co_await asio::this_coro::executor;
  if (reply.hang) {
    asio::steady_timer never(executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(as_result);  // ends only when the server stops
    co_return false;
  }
  if (reply.delay.count() > 0) {
    asio::steady_timer pause(executor, reply.delay);
    co_await pause.async_wait(as_result);
  }
  if (reply.endless) co_return co_await write_endless(stream);
  std::string bytes = serialized(reply, keep_alive);
  // The min keeps resize from padding: with a 150-byte response, a limit of 20 sends 20 bytes and
  // a limit of 500 sends 150. The connection closes in both cases.
  if (reply.close_after_bytes) bytes.resize(std::min(bytes.size(), *reply.close_after_bytes));
  auto [ec, size] = co_await asio::async_write(stream, asio::buffer(bytes), as_result);
  if (ec || reply.close_after_bytes) {
    close_now(stream);
    co_return false;
  }
  co_return keep_alive;
}

// Serves requests until the client leaves; `first` is a request already read from the stream.
template <class Stream>
asio::awaitable<void> serve_http(FakeWebService& service, Stream& stream, beast::flat_buffer& buffer,
                                 http::request<http::string_body> first, bool tls) {
  http::request<http::string_body> request = std::move(first);
  for (;;) {
    WebReply reply = service.answer(to_record(request, tls));
    if (!co_await perform(stream, reply, request.keep_alive())) break;
    // A Beast parser handles one message, so each round needs a new one. The buffer must stay the
    // same, since it may already hold the start of the next request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(request_body_limit);
    auto [ec, size] = co_await http::async_read(stream, buffer, parser, as_result);
    if (ec) break;
    request = parser.release();
  }
  close_now(stream);
}

}  // namespace wl::test::web_detail
