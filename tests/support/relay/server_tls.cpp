/*
 * Makes new test certificates, loads the server's part into the TLS context and writes the
 * authority's PEM into a folder of its own, which the destructor deletes. A folder or file that
 * cannot be made aborts the process.
 */
#include "support/relay/server_tls.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "support/relay/test_certificates.h"

namespace wl::test {

namespace {

void write_text_file(const std::filesystem::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
    std::fprintf(stderr, "test server: cannot write %s\n", path.c_str());
    std::abort();
  }
  std::fclose(file);
}

}  // namespace

ServerTls::ServerTls(const std::string& server_names, const std::string& folder_prefix) {
  TestCertificates certificates = make_test_certificates(server_names);
  // The server's own certificate must come first in the chain, followed by its issuer.
  std::string chain = certificates.server_pem + certificates.ca_pem;
  context.use_certificate_chain(boost::asio::buffer(chain));
  context.use_private_key(boost::asio::buffer(certificates.server_key_pem), boost::asio::ssl::context::pem);
  // mkdtemp replaces the six X characters in place, so afterwards pattern holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / (folder_prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) std::abort();
  folder = pattern;
  ca_file = folder / "ca.pem";
  write_text_file(ca_file, certificates.ca_pem);
}

ServerTls::~ServerTls() {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace wl::test
