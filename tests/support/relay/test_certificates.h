#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1 and "localhost",
// made with OpenSSL when a test relay starts.
#include <string>

namespace wl::test {

struct TestCertificates {
  std::string ca_pem;          // the authority's certificate (what a client must trust)
  std::string server_pem;      // the server certificate, signed by the authority
  std::string server_key_pem;  // its private key
};

// Aborts the process when OpenSSL fails: a test cannot go on without them.
TestCertificates make_test_certificates(const std::string& server_names = "IP:127.0.0.1,DNS:localhost");

}  // namespace wl::test
