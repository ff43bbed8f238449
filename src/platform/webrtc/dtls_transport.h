#pragma once
// DTLS 1.2 (RFC 6347) with the use_srtp extension (RFC 5764) on OpenSSL 3.0, sans-IO: records go in and
// out through an in-memory datagram BIO. Each session has a self-signed ECDSA P-256 certificate; the
// peer's certificate must match the SHA-256 fingerprint from its SDP, or no keys come out.
//
// OpenSSL's own retransmission timer reads the real clock, so flights are resent here on the caller's
// clock: the last flight goes out again, unchanged, while the peer stays silent.
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/webrtc/transport_types.h"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using X509 = struct x509_st;
using EVP_PKEY = struct evp_pkey_st;

namespace wl::webrtc {

inline constexpr Milliseconds kDtlsFirstRetransmit{1000};
inline constexpr Milliseconds kDtlsMaxRetransmit{8000};

enum class SrtpProfile { aes128_cm_sha1_80, aead_aes128_gcm };

struct SrtpKeys {
  SrtpProfile profile = SrtpProfile::aes128_cm_sha1_80;
  Bytes local_master;   // key followed by salt, for what we send
  Bytes remote_master;  // key followed by salt, for what we receive
};

class DtlsCertificate {
 public:
  static Result<std::shared_ptr<DtlsCertificate>> generate(const std::string& curve = "P-256");
  ~DtlsCertificate();
  const std::string& fingerprint() const { return fingerprint_; }
  X509* certificate() const { return cert_; }
  EVP_PKEY* key() const { return key_; }

 private:
  DtlsCertificate() = default;
  X509* cert_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  std::string fingerprint_;
};

// "AB:CD:…" of the SHA-256 digest of a certificate's DER form.
std::string certificate_fingerprint(X509* certificate);

class DtlsTransport {
 public:
  enum class State { idle, handshaking, connected, failed };

  DtlsTransport(std::shared_ptr<DtlsCertificate> certificate, std::vector<SrtpProfile> profiles);
  ~DtlsTransport();
  DtlsTransport(const DtlsTransport&) = delete;
  DtlsTransport& operator=(const DtlsTransport&) = delete;

  // Starts the handshake as client (active) or server (passive) against the expected fingerprint.
  Status start(bool client, std::string remote_fingerprint, Instant now);
  bool started() const { return ssl_ != nullptr; }
  bool is_client() const { return client_; }
  void handle_record(std::span<const std::uint8_t> datagram, Instant now);
  void handle_timeout(Instant now);
  std::optional<Bytes> take_datagram();
  std::optional<Instant> next_timeout() const;
  State state() const { return state_; }
  const std::string& failure() const { return failure_; }
  // The keys once, right after the handshake succeeded with a matching certificate.
  std::optional<SrtpKeys> take_keys();

 private:
  void drive(Instant now);
  void collect_flight(Instant now);
  void finish_handshake();
  void fail_with(std::string text);

  std::shared_ptr<DtlsCertificate> certificate_;
  std::vector<SrtpProfile> profiles_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool client_ = false;
  std::string remote_fingerprint_;
  State state_ = State::idle;
  std::string failure_;
  std::deque<Bytes> inbound_;  // read by the BIO
  std::deque<Bytes> outbound_;
  std::vector<Bytes> last_flight_;
  bool final_flight_ours_ = false;
  std::optional<Instant> resend_at_;
  Milliseconds resend_interval_ = kDtlsFirstRetransmit;
  std::optional<SrtpKeys> keys_;

  friend struct DtlsBio;
};

}  // namespace wl::webrtc
