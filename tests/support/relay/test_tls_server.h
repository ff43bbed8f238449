#pragma once
// The TLS side of a loopback test server: a server context with a fresh certificate (for
// 127.0.0.1 and "localhost" unless told otherwise) and the authority's PEM file, which a client
// under test is told to trust; the file's folder goes with the object.
#include <boost/asio/ssl/context.hpp>

#include <filesystem>
#include <string>

namespace wl::test {

class TestTlsServer {
 public:
  explicit TestTlsServer(const std::string& certificate_names);
  ~TestTlsServer();
  TestTlsServer(const TestTlsServer&) = delete;
  TestTlsServer& operator=(const TestTlsServer&) = delete;

  boost::asio::ssl::context& context() { return context_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  boost::asio::ssl::context context_{boost::asio::ssl::context::tls_server};
  std::filesystem::path folder_;
  std::filesystem::path ca_file_;
};

}  // namespace wl::test
