/*
 * Answers STUN Binding Requests over IPv4 UDP, building each reply byte by byte so that a mode can
 * bend one detail of it. The constructor binds the socket and starts a thread running serve(),
 * which filters and counts datagrams and hands the accepted ones to answer(). There a reply grows
 * from header() through its attributes to finish(), which fills in the length. Options and sockets
 * are set before the thread starts; the two atomics carry what it saw to other threads.
 */
#include "support/stun/stun_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace wl::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kCookie = 0x2112A442;

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, static_cast<std::uint16_t>(v >> 16));
  put16(b, static_cast<std::uint16_t>(v));
}

// Builds the 20-byte STUN header: type 2, length 2, cookie 4, transaction ID 12. The caller's
// pointer must have 12 readable bytes.
Bytes header(std::uint16_t type, const std::uint8_t* transaction) {
  Bytes b;
  put16(b, type);
  put16(b, 0);  // length, patched by finish()
  put32(b, kCookie);
  b.insert(b.end(), transaction, transaction + 12);
  return b;
}

// The length field excludes the header, so a reply with one IPv4 address attribute (4 + 8 bytes)
// is 32 bytes long and stores 12. Call it after the last attribute.
void finish(Bytes& b) {
  auto length = static_cast<std::uint16_t>(b.size() - 20);
  b[2] = static_cast<std::uint8_t>(length >> 8);
  b[3] = static_cast<std::uint8_t>(length);
}

// MAPPED-ADDRESS or XOR-MAPPED-ADDRESS with an IPv4 address in host order.
void put_address(Bytes& b, bool xored, std::uint32_t ip, std::uint16_t port) {
  put16(b, xored ? 0x0020 : 0x0001);
  put16(b, 8);
  b.push_back(0);
  b.push_back(1);
  put16(b, xored ? static_cast<std::uint16_t>(port ^ (kCookie >> 16)) : port);
  put32(b, xored ? ip ^ kCookie : ip);
}

// Returns a bound descriptor the caller must close, or -1 with nothing left open.
int open_udp(const std::string& address, std::uint16_t port, std::uint16_t* bound_port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  // With port 0 the system picks the port during bind, so it has to be read back.
  socklen_t size = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  if (bound_port) *bound_port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::optional<StunMode> parse_stun_mode(const std::string& name) {
  static const std::map<std::string, StunMode> modes{
      {"normal", StunMode::normal},         {"silent", StunMode::silent},
      {"error", StunMode::error_response},  {"foreign-txid", StunMode::foreign_txid},
      {"foreign-source", StunMode::foreign_source}, {"ipv6", StunMode::ipv6_only},
      {"truncated", StunMode::truncated},   {"mapped-first", StunMode::mapped_first},
      {"short", StunMode::short_success},   {"odd-padding", StunMode::odd_padding}};
  auto it = modes.find(name);
  if (it == modes.end()) return std::nullopt;
  return it->second;
}

StunResponder::StunResponder(StunResponderOptions options) : options_(std::move(options)) {
  socket_ = open_udp(options_.bind_address, options_.port, &port_);
  // Without a socket no thread starts, and ok() stays false.
  if (socket_ < 0) return;
  if (options_.mode == StunMode::foreign_source) second_socket_ = open_udp(options_.bind_address, 0, nullptr);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

StunResponder::~StunResponder() {
  // The thread must end before the sockets close, or serve() could poll a descriptor that is
  // already closed. After a failed bind there is no thread to join.
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
  if (socket_ >= 0) ::close(socket_);
  if (second_socket_ >= 0) ::close(second_socket_);
}

std::string StunResponder::address() const { return options_.bind_address + ":" + std::to_string(port_); }

void StunResponder::serve(std::stop_token stop) {
  std::array<std::uint8_t, 2048> buffer{};
  while (!stop.stop_requested()) {
    pollfd p{socket_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request goes unnoticed while no datagrams arrive.
    if (::poll(&p, 1, 20) <= 0) continue;
    sockaddr_in source{};
    socklen_t size = sizeof(source);
    ssize_t n = ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&source), &size);
    // Drops anything shorter than a header or not of type 0x0001, uncounted; answer() relies on
    // this when it reads the transaction ID at bytes 8 to 19.
    if (n < 20 || buffer[0] != 0x00 || buffer[1] != 0x01) continue;
    int seen = ++requests_;
    // Requests over the limit still count: with a limit of 2 the third raises requests_seen() to 3
    // but gets no reply. A limit of 0 answers none.
    if (options_.answer_limit >= 0 && seen > options_.answer_limit) continue;
    answer(buffer.data(), static_cast<std::size_t>(n), source);
  }
}

void StunResponder::answer(const std::uint8_t* request, std::size_t, const sockaddr_in& source) {
  const std::uint8_t* transaction = request + 8;
  const std::uint32_t ip = ntohl(source.sin_addr.s_addr);
  // Stored before the mode is looked at, so silent mode updates it too.
  last_source_port_ = ntohs(source.sin_port);
  // A fixed reported port overrides the offset; otherwise source port 40000 with offset 2 is
  // reported as 40002.
  const auto port = options_.reported_port != 0 ? options_.reported_port
                                                : static_cast<std::uint16_t>(ntohs(source.sin_port) + options_.port_offset);
  int out = socket_;
  Bytes b;
  switch (options_.mode) {
    case StunMode::silent:
      return;
    case StunMode::error_response:
      b = header(0x0111, transaction);
      put16(b, 0x0009);  // ERROR-CODE 400
      put16(b, 4);
      put32(b, 0x00000400);
      break;
    case StunMode::foreign_txid: {
      std::array<std::uint8_t, 12> other{};
      // Flipping all bits makes every byte differ from the request's ID.
      for (std::size_t i = 0; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(transaction[i] ^ 0xFF);
      b = header(0x0101, other.data());
      put_address(b, true, ip, port);
      break;
    }
    case StunMode::foreign_source:
      b = header(0x0101, transaction);
      put_address(b, true, ip, port);
      out = second_socket_;
      break;
    case StunMode::ipv6_only:
      b = header(0x0101, transaction);
      put16(b, 0x0020);
      put16(b, 20);
      b.push_back(0);
      b.push_back(2);
      put16(b, static_cast<std::uint16_t>(port ^ (kCookie >> 16)));
      for (int i = 0; i < 16; ++i) b.push_back(static_cast<std::uint8_t>(i));
      break;
    case StunMode::truncated:
      b = header(0x0101, transaction);
      put16(b, 0x8022);  // SOFTWARE, claiming more than follows
      // Claims 200 value bytes although only the 12-byte address attribute follows; finish() still
      // writes the true message length, 16.
      put16(b, 200);
      put_address(b, true, ip, port);
      break;
    case StunMode::mapped_first:
      b = header(0x0101, transaction);
      put_address(b, false, ip, static_cast<std::uint16_t>(port + 1));
      put_address(b, true, ip, port);
      break;
    case StunMode::short_success:
      b = header(0x0101, transaction);
      // Three bytes cannot hold even a 4-byte attribute header. finish() is skipped for this mode,
      // so the length field stays 0.
      b.insert(b.end(), {0, 0, 0});
      break;
    case StunMode::odd_padding:
      b = header(0x0101, transaction);
      put16(b, 0x8022);
      // The length counts the 5 value bytes without the 3 padding zeros, so a parser must round up
      // to 8 to find the address.
      put16(b, 5);
      b.insert(b.end(), {'w', 'l', 't', 's', 't', 0, 0, 0});
      put_address(b, true, ip, port);
      break;
    case StunMode::normal:
      b = header(0x0101, transaction);
      put_address(b, true, ip, port);
      break;
  }
  if (options_.mode != StunMode::short_success) finish(b);
  ::sendto(out, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&source), sizeof(source));
}

}  // namespace wl::test
