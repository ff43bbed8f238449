/*
 * Prepares TLS in two steps: a client context with its trusted roots and peer verification, then
 * the expected server identity on each single connection. The context can be shared by several
 * connection attempts, whereas the name has to be set on every new stream before its handshake.
 */
#include "meetsig/signal_tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "base/env.h"

namespace wl {

Result<std::shared_ptr<boost::asio::ssl::context>> make_meeting_tls_context() {
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return fail("TLS: " + ec.message());
  // Loaded in addition to the system roots, not in their place. An unset or empty variable skips
  // this step, but a file that cannot be loaded fails the whole setup.
  if (auto extra_ca = env_text("TN_MEET_CA"); extra_ca && !extra_ca->empty()) {
    context->load_verify_file(*extra_ca, ec);
    if (ec) return fail("TN_MEET_CA " + *extra_ca + ": " + ec.message());
  }
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("TLS: " + ec.message());
  return context;
}

Status set_meeting_server_name(ssl_st* ssl, const std::string& host) {
  boost::system::error_code not_ip;
  // An error here is no failure; it merely says that host is a DNS name.
  boost::asio::ip::make_address(host, not_ip);
  if (!not_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) return fail("TLS: ungueltige IP-Adresse");
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return fail("TLS: ungueltiger Servername");
  }
  return {};
}

}  // namespace wl
