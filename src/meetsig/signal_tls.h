#pragma once
// TLS for the signalling connection: the system's public roots, plus the PEM file in TN_MEET_CA
// when that is set (for test meeting servers); chain and host name are checked.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

#include "base/result.h"

struct ssl_st;

namespace wl {

Result<std::shared_ptr<boost::asio::ssl::context>> make_meeting_tls_context();

// SNI and the certificate's name check for a DNS name; an IP literal is matched against the
// certificate's IP addresses and sent without SNI.
Status set_meeting_server_name(ssl_st* ssl, const std::string& host);

}  // namespace wl
