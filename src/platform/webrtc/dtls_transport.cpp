/*
 * Runs a DTLS 1.2 handshake over datagrams the caller carries, and derives the SRTP keys from it.
 * OpenSSL reads and writes through a custom BIO backed by the transport's inbound and outbound
 * queues, so no socket is touched here. After start, the caller feeds handle_record and
 * handle_timeout, and sends what take_datagram returns. Once the peer's certificate matches the
 * expected fingerprint, the keys wait in take_keys. A failed transport stays failed.
 */
#include "platform/webrtc/dtls_transport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/srtp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace wl::webrtc {

// The datagram BIO: every write is one datagram, every read takes one whole datagram.
struct DtlsBio {
  static BIO_METHOD* method() {
    // One method table serves all transports; the static initialiser builds it once, even with
    // several threads.
    static BIO_METHOD* m = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wendloop-dtls");
      BIO_meth_set_write(made, write);
      BIO_meth_set_read(made, read);
      BIO_meth_set_ctrl(made, ctrl);
      BIO_meth_set_create(made, [](BIO* b) {
        // OpenSSL refuses to read or write a BIO that is not marked as initialised.
        BIO_set_init(b, 1);
        return 1;
      });
      return made;
    }();
    return m;
  }
  // The BIO holds a plain pointer to its transport, so the transport must stay at the same address
  // while ssl_ exists.
  static DtlsTransport* owner(BIO* b) { return static_cast<DtlsTransport*>(BIO_get_data(b)); }
  static int write(BIO* b, const char* data, int size) {
    auto* t = owner(b);
    auto* p = reinterpret_cast<const std::uint8_t*>(data);
    t->outbound_.emplace_back(p, p + size);
    return size;
  }
  static int read(BIO* b, char* data, int size) {
    auto* t = owner(b);
    BIO_clear_retry_flags(b);
    // The retry flag makes SSL_get_error report WANT_READ for an empty queue; without it, drive
    // would take waiting for the peer as a failure.
    if (t->inbound_.empty()) {
      BIO_set_retry_read(b);
      return -1;
    }
    Bytes d = std::move(t->inbound_.front());
    t->inbound_.pop_front();
    // A datagram longer than the buffer is cut and its rest is lost, as with a datagram socket.
    int n = std::min<int>(size, static_cast<int>(d.size()));
    std::memcpy(data, d.data(), static_cast<std::size_t>(n));
    return n;
  }
  // The handshake flushes after writing a flight and needs a positive answer to go on. Other
  // commands, MTU queries among them, get 0, which is why start sets the MTU itself.
  static long ctrl(BIO* b, int command, long, void*) {
    switch (command) {
      case BIO_CTRL_FLUSH: return 1;
      case BIO_CTRL_PENDING: return owner(b)->inbound_.empty() ? 0 : static_cast<long>(owner(b)->inbound_.front().size());
      default: return 0;
    }
  }
};

namespace {

constexpr int kLinkMtu = 1200;
constexpr const char* kExporterLabel = "EXTRACTOR-dtls_srtp";

// Reports the oldest queued error and clears the rest, since leftovers would mislead a later
// SSL_get_error.
std::string openssl_error() {
  unsigned long e = ERR_get_error();
  if (e == 0) return "unbekannter Fehler";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  ERR_clear_error();
  return text;
}

const char* profile_name(SrtpProfile p) {
  return p == SrtpProfile::aead_aes128_gcm ? "SRTP_AEAD_AES_128_GCM" : "SRTP_AES128_CM_SHA1_80";
}

}  // namespace

// Bytes 0x0A and 0xFF become "0A:FF". finish_handshake compares this text exactly, so the expected
// fingerprint must use the same uppercase, colon-separated form without an algorithm name.
std::string certificate_fingerprint(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha256(), digest, &size);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    if (i) out += ':';
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

Result<std::shared_ptr<DtlsCertificate>> DtlsCertificate::generate(const std::string& curve) {
  // The shared pointer owns the half-built object, so the early returns below release key and
  // certificate through the destructor.
  std::shared_ptr<DtlsCertificate> c(new DtlsCertificate);
  c->key_ = EVP_EC_gen(curve.c_str());
  c->cert_ = X509_new();
  if (!c->key_ || !c->cert_) return fail("Zertifikat: " + openssl_error());
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial number below 2^63.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c->cert_));
  BN_free(bn);
  // The field counts from zero, so 2 means X.509 version 3.
  X509_set_version(c->cert_, 2);
  // Starting a day in the past tolerates a peer whose clock runs behind.
  X509_gmtime_adj(X509_getm_notBefore(c->cert_), -86400);
  X509_gmtime_adj(X509_getm_notAfter(c->cert_), 30L * 86400);
  X509_NAME* name = X509_get_subject_name(c->cert_);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("wendloop"), -1, -1, 0);
  X509_set_issuer_name(c->cert_, name);
  // Signing comes last because the signature covers the fields set above.
  if (X509_set_pubkey(c->cert_, c->key_) != 1 || X509_sign(c->cert_, c->key_, EVP_sha256()) <= 0)
    return fail("Zertifikat: " + openssl_error());
  c->fingerprint_ = certificate_fingerprint(c->cert_);
  return c;
}

DtlsCertificate::~DtlsCertificate() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

DtlsTransport::DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, std::vector<SrtpProfile> profiles)
    : certificate_(std::move(certificate)), profiles_(std::move(profiles)) {}

DtlsTransport::~DtlsTransport() {
  // Frees the BIO as well, which SSL_set_bio handed over to the SSL object.
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

void DtlsTransport::fail_with(std::string text) {
  state_ = State::failed;
  failure_ = std::move(text);
  resend_at_.reset();
  ERR_clear_error();
}

// A second call changes nothing once ssl_ exists. The closing drive lets a client queue its first
// flight at once, while a server finds no input and waits.
Status DtlsTransport::start(bool client, std::string remote_fingerprint, Instant now) {
  if (ssl_) return {};
  client_ = client;
  remote_fingerprint_ = std::move(remote_fingerprint);
  ctx_ = SSL_CTX_new(DTLS_method());
  if (!ctx_) return fail("DTLS: " + openssl_error());
  SSL_CTX_set_min_proto_version(ctx_, DTLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx_, DTLS1_2_VERSION);
  std::string profile_list;
  for (auto p : profiles_) profile_list += (profile_list.empty() ? "" : ":") + std::string(profile_name(p));
  // Self-signed certificates on both sides: the SDP fingerprint is the trust anchor, checked below.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  // SSL_CTX_set_tlsext_use_srtp returns 0 on success, unlike the two calls before it.
  if (SSL_CTX_use_certificate(ctx_, certificate_->certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx_, certificate_->key()) != 1 ||
      SSL_CTX_set_tlsext_use_srtp(ctx_, profile_list.c_str()) != 0)
    return fail("DTLS: " + openssl_error());
  SSL_CTX_set_options(ctx_, SSL_OP_NO_QUERY_MTU);
  ssl_ = SSL_new(ctx_);
  BIO* bio = BIO_new(DtlsBio::method());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_mtu(ssl_, kLinkMtu);
  DTLS_set_link_mtu(ssl_, kLinkMtu);
  if (client) SSL_set_connect_state(ssl_);
  else SSL_set_accept_state(ssl_);
  state_ = State::handshaking;
  drive(now);
  return {};
}

// While handshaking, takes OpenSSL as far as the queued input allows. Once connected, it only
// reads and discards what arrives, since media does not travel through DTLS.
void DtlsTransport::drive(Instant now) {
  if (state_ != State::handshaking) {
    if (state_ == State::connected) {
      std::uint8_t sink[2048];
      while (SSL_read(ssl_, sink, sizeof sink) > 0) {
      }
      ERR_clear_error();
    }
    return;
  }
  // Growth of the queue shows that OpenSSL wrote a new flight. If two datagrams were still unsent
  // and three are added, just those three become last_flight_, and the resend interval starts
  // over.
  std::size_t before = outbound_.size();
  int r = SSL_do_handshake(ssl_);
  bool sent_flight = outbound_.size() > before;
  if (sent_flight) {
    last_flight_.assign(outbound_.begin() + static_cast<std::ptrdiff_t>(before), outbound_.end());
    resend_interval_ = kDtlsFirstRetransmit;
    resend_at_ = now + resend_interval_;
  }
  if (r == 1) {
    // If this last step wrote something, the peer still depends on that flight, and handle_record
    // must be able to repeat it.
    final_flight_ours_ = sent_flight;
    return finish_handshake();
  }
  int e = SSL_get_error(ssl_, r);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) fail_with("DTLS: " + openssl_error());
}

void DtlsTransport::finish_handshake() {
  resend_at_.reset();
  X509* peer = SSL_get1_peer_certificate(ssl_);
  std::string got = peer ? certificate_fingerprint(peer) : std::string();
  X509_free(peer);
  // The TLS layer accepts whatever certificate it is shown, so this comparison is what ties the
  // peer to the SDP. It must come before the key export.
  if (got.empty() || got != remote_fingerprint_) return fail_with("DTLS: Zertifikat passt nicht zum Fingerabdruck");
  const SRTP_PROTECTION_PROFILE* selected = SSL_get_selected_srtp_profile(ssl_);
  if (!selected) return fail_with("DTLS: kein gemeinsames SRTP-Profil");
  SrtpKeys keys;
  std::size_t salt = 14;
  if (selected->id == SRTP_AEAD_AES_128_GCM) {
    keys.profile = SrtpProfile::aead_aes128_gcm;
    salt = 12;
  } else if (selected->id != SRTP_AES128_CM_SHA1_80) {
    return fail_with("DTLS: SRTP-Profil nicht unterstuetzt");
  }
  const std::size_t key = 16;
  // Two 16-byte keys and two salts: 60 bytes with the 14-byte salt, 56 with the 12-byte salt of
  // GCM.
  Bytes material(2 * (key + salt));
  if (SSL_export_keying_material(ssl_, material.data(), material.size(), kExporterLabel, std::strlen(kExporterLabel),
                                 nullptr, 0, 0) != 1)
    return fail_with("DTLS: " + openssl_error());
  // The exported order is client key, server key, client salt, server salt. With 14-byte salts
  // they begin at 0, 16, 32 and 46. Each master is then a key followed by its own salt.
  auto part = [&](std::size_t at, std::size_t n) { return Bytes(material.begin() + at, material.begin() + at + n); };
  Bytes client_master = part(0, key), server_master = part(key, key);
  auto client_salt = part(2 * key, salt), server_salt = part(2 * key + salt, salt);
  client_master.insert(client_master.end(), client_salt.begin(), client_salt.end());
  server_master.insert(server_master.end(), server_salt.begin(), server_salt.end());
  // Each side sends with the keys of its own DTLS role, so local on one side equals remote on the
  // other.
  keys.local_master = client_ ? client_master : server_master;
  keys.remote_master = client_ ? server_master : client_master;
  keys_ = std::move(keys);
  state_ = State::connected;
}

// The datagram must not be empty, as its first byte is read once connected.
void DtlsTransport::handle_record(std::span<const std::uint8_t> datagram, Instant now) {
  if (!ssl_ || state_ == State::failed) return;
  // A handshake record after we finished means the peer missed our last flight.
  if (state_ == State::connected && datagram[0] == 22 && final_flight_ours_)
    outbound_.insert(outbound_.end(), last_flight_.begin(), last_flight_.end());
  inbound_.emplace_back(datagram.begin(), datagram.end());
  drive(now);
  // Whatever OpenSSL left unread is dropped, so it cannot mix with the next datagram.
  inbound_.clear();
}

// Queues the stored flight again as it was and doubles the wait up to kDtlsMaxRetransmit. A new
// flight in drive resets the interval.
void DtlsTransport::handle_timeout(Instant now) {
  if (state_ != State::handshaking || !resend_at_ || now < *resend_at_) return;
  outbound_.insert(outbound_.end(), last_flight_.begin(), last_flight_.end());
  resend_interval_ = std::min(resend_interval_ * 2, kDtlsMaxRetransmit);
  resend_at_ = now + resend_interval_;
}

std::optional<Bytes> DtlsTransport::take_datagram() {
  if (outbound_.empty()) return std::nullopt;
  Bytes d = std::move(outbound_.front());
  outbound_.pop_front();
  return d;
}

std::optional<Instant> DtlsTransport::next_timeout() const { return resend_at_; }

// Hands the keys out once. The reset is needed because a moved-from optional still counts as
// holding a value.
std::optional<SrtpKeys> DtlsTransport::take_keys() {
  auto k = std::move(keys_);
  keys_.reset();
  return k;
}

}  // namespace wl::webrtc
