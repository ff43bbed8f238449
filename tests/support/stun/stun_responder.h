#pragma once
// A STUN server for tests: answers Binding Requests on a UDP socket of its own, in one of several modes
// that reproduce what real servers (and broken ones) send. Runs on its own thread until destroyed.
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

namespace wl::test {

enum class StunMode {
  normal,          // XOR-MAPPED-ADDRESS of the request's source
  silent,          // never answers
  error_response,  // Binding Error Response (0x0111) with the right transaction ID
  foreign_txid,    // success response with another transaction ID
  foreign_source,  // success response sent from a second socket (another port)
  ipv6_only,       // the only address attribute has family 2
  truncated,       // an attribute claims more bytes than the datagram holds; an address lies behind it
  mapped_first,    // MAPPED-ADDRESS (port + 1) before XOR-MAPPED-ADDRESS
  short_success,   // success header plus 3 bytes, no attribute
  odd_padding,     // an unknown attribute of value length 5 (padded to 8) before XOR-MAPPED-ADDRESS
};

// Parses "normal", "silent", "error", "foreign-txid", "foreign-source", "ipv6", "truncated",
// "mapped-first", "short", "odd-padding".
std::optional<StunMode> parse_stun_mode(const std::string& name);

struct StunResponderOptions {
  StunMode mode = StunMode::normal;
  std::string bind_address = "127.0.0.1";  // IPv4
  std::uint16_t port = 0;                  // 0: the system chooses
  int answer_limit = -1;                   // answer only the first N requests; -1 without limit
  int port_offset = 0;                     // added to the reported port (a router that maps per destination)
  std::uint16_t reported_port = 0;         // not 0: reported instead of the source port (a proxy in front)
};

class StunResponder {
 public:
  explicit StunResponder(StunResponderOptions options = {});
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  bool ok() const { return socket_ >= 0; }
  std::uint16_t port() const { return port_; }
  // "127.0.0.1:port"
  std::string address() const;
  int requests_seen() const { return requests_.load(); }
  // The source port of the last request answered (0 before the first).
  std::uint16_t last_source_port() const { return last_source_port_.load(); }

 private:
  void serve(std::stop_token stop);
  void answer(const std::uint8_t* request, std::size_t size, const sockaddr_in& source);

  StunResponderOptions options_;
  int socket_ = -1;
  int second_socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<std::uint16_t> last_source_port_{0};
  std::jthread thread_;
};

}  // namespace wl::test
