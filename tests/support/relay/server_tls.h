#pragma once
// The server side of TLS for a loopback test server: a context holding a fresh certificate for the
// given names, and the authority's PEM in a temporary folder for TN_RELAY_CA (removed with it).
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <string>

namespace wl::test {

struct ServerTls {
  ServerTls(const std::string& server_names, const std::string& folder_prefix);
  ~ServerTls();
  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

  boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
  std::filesystem::path folder;
  std::filesystem::path ca_file;
};

}  // namespace wl::test
