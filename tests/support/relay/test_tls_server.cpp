/*
 * Loads a generated certificate chain and key into the TLS context from memory and writes the
 * authority's certificate to a new temporary folder; failing to create the folder or write the
 * file aborts the process.
 */
#include "support/relay/test_tls_server.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/relay/test_certificates.h"

namespace wl::test {

TestTlsServer::TestTlsServer(const std::string& certificate_names) {
  TestCertificates certificates = make_test_certificates(certificate_names);
  std::string chain = certificates.server_pem + certificates.ca_pem;
  context_.use_certificate_chain(boost::asio::buffer(chain));
  context_.use_private_key(boost::asio::buffer(certificates.server_key_pem), boost::asio::ssl::context::pem);
  std::string pattern = (std::filesystem::temp_directory_path() / "wl_test_tls_XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern names the real folder only after this call.
  if (!::mkdtemp(pattern.data())) std::abort();
  folder_ = pattern;
  ca_file_ = folder_ / "ca.pem";
  std::ofstream out(ca_file_, std::ios::binary);
  out << certificates.ca_pem;
  if (!out) {
    std::fprintf(stderr, "test TLS server: cannot write %s\n", ca_file_.c_str());
    std::abort();
  }
}

TestTlsServer::~TestTlsServer() {
  // With an error code, a failed removal does not throw a filesystem error out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace wl::test
