#pragma once
// A loopback stand-in for the update server: HTTPS (Beast over OpenSSL, a certificate of a test
// authority made at start, trusted through TN_UPDATE_CA) on 127.0.0.1 with an OS-chosen port. Each
// path answers as scripted until scripted again; an unscripted path gets 404. Every request is
// recorded. One request per connection.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wl::test {

struct UpdateRoute {
  unsigned status = 200;
  std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
  std::string location;                      // sent as Location (give a 3xx status with it)
  std::optional<std::size_t> stall_after;    // send this much of the body, then hold the connection
  std::size_t bytes_per_second = 0;          // 0: as fast as the connection takes it
  std::optional<std::size_t> announced_size;  // a Content-Length other than the body's (a cut body)

  static UpdateRoute bytes(std::string content);
  static UpdateRoute redirect(std::string location, unsigned status = 302);
};

class UpdateServer {
 public:
  // With `certificate_names` other than loopback's the certificate fails the client's host check.
  explicit UpdateServer(const std::string& certificate_names = "IP:127.0.0.1,DNS:localhost");
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string origin() const;  // "https://127.0.0.1:<port>"
  std::string url(const std::string& path) const { return origin() + path; }
  std::filesystem::path ca_file() const;

  void route(const std::string& path, UpdateRoute reply);
  // The release record at "/tn/dist/version-qulmo.json".
  void record(const std::string& json_text);
  static constexpr const char* record_path = "/tn/dist/version-qulmo.json";

  std::vector<std::string> requests() const;  // request targets, oldest first
  std::size_t count(const std::string& path) const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace wl::test
