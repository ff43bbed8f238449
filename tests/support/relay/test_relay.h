#pragma once
// A loopback relay for tests: a WebSocket endpoint (ws:// or wss:// with a certificate made at
// start) on 127.0.0.1 with an OS-chosen port. It does what the program relies on a relay for:
// a stable 9-10 digit ID per identity ("registered"), "connect" answered with "error"
// "offline"/"busy" or "paired" + "incoming", binary messages forwarded both ways unchanged and in
// order, "peer_gone" when one end leaves, "replaced" to an older connection of the same identity,
// pings answered. Controls let a test make it silent, close links or slow forwarding down.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wl::test {

class FakeWebService;

struct TestRelayOptions {
  bool tls = false;
  // The names the server certificate is valid for (OpenSSL subjectAltName syntax).
  std::string certificate_names = "IP:127.0.0.1,DNS:localhost";
  // Plain HTTP requests (not WebSocket upgrades) on the relay's port go to this service, which then
  // sees the relay's registered hosts as online. It must outlive the relay.
  FakeWebService* web_service = nullptr;
  // Told of every host registration (its secret, the ID it got and its name), on the relay's thread,
  // before the host hears "registered".
  std::function<void(const std::string& secret, const std::string& id, const std::string& name)> on_register;
};

// One thing a connection did, as the relay saw it.
struct RelayRecord {
  enum class Kind {
    Connected,     // data: the request target; `headers`: the request's header names (lower case)
    Text,          // data: the text
    Binary,        // data: the bytes
    Ping,          // a ping frame arrived
    Disconnected,  // the connection ended
  };
  int connection = 0;
  Kind kind = Kind::Connected;
  std::string data;
  std::vector<std::string> headers;
  std::chrono::steady_clock::time_point at;
};

class TestRelay {
 public:
  explicit TestRelay(TestRelayOptions options = {});
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port><path>" or "wss://…".
  std::string url(std::string_view path = "/tn/ws") const;
  // PEM file of the authority that signed the server certificate (TLS relays only).
  std::filesystem::path ca_file() const;

  // --- controls (any thread) ---
  // The connections open now stop reading, answering and forwarding; their TCP connections stay
  // open. New connections are served normally.
  void go_silent();
  // A WebSocket close to every open connection (after what is being written).
  void close_links();
  // A WebSocket close to one open connection (e.g. the host's, see host_connection).
  void close_link(int connection);
  // Forwarded binary messages leave no earlier than this long after they arrived.
  void set_forward_delay(std::chrono::milliseconds delay);
  // Forwarding writes at most this many bytes per second per connection (0: unlimited).
  void set_forward_rate(std::size_t bytes_per_second);
  // Sends a text message to a connection as the relay would (for messages a test makes up).
  void send_text(int connection, std::string text);
  // From now on plain HTTP requests go to this service (as TestRelayOptions::web_service), for a
  // relay the test did not build itself. It must outlive the relay.
  void serve_web(FakeWebService* service);

  // --- observation (any thread) ---
  std::vector<RelayRecord> records() const;
  // Waits until the predicate holds for the records; false on time-out.
  bool wait_for(const std::function<bool(const std::vector<RelayRecord>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // The connection that registered the identity last and is still open.
  std::optional<int> host_connection(std::string_view identity) const;
  // The ID the relay gives this identity (the same for the relay's whole life).
  std::string id_for(std::string_view identity) const;
  // The registered hosts whose connection is open, by ID, with the name each registered under.
  std::map<std::string, std::string> online_hosts() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wl::test
