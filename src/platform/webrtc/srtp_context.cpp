/*
 * Encrypts outgoing and decrypts incoming RTP and RTCP in place through libsrtp2.
 * SrtpContext::create starts the library once per process and then builds two sessions, the
 * outbound one from our master key and the inbound one from the remote key. The protect methods
 * use the first and the unprotect methods the second, and both resize the packet to the length the
 * library reports.
 */
#include "platform/webrtc/srtp_context.h"

#include <srtp2/srtp.h>

#include <mutex>

namespace wl::webrtc {
namespace {

// How many packets behind the newest one a late packet may lie before it is refused as a replay.
constexpr unsigned long kReplayWindow = 1024;

// The library takes only a pointer to the key, so master must hold key and salt at the length the
// profile needs. The policy starts zeroed, which also ends its linked list after this one entry.
Result<srtp_t> make_context(SrtpProfile profile, const Bytes& master, srtp_ssrc_type_t direction) {
  srtp_policy_t policy{};
  if (profile == SrtpProfile::aead_aes128_gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  // A wildcard for one direction: streams are set up as their SSRCs appear, with no need to
  // register them.
  policy.ssrc.type = direction;
  policy.key = const_cast<unsigned char*>(master.data());
  policy.window_size = kReplayWindow;
  policy.allow_repeat_tx = 1;  // retransmissions repeat sequence numbers on purpose
  srtp_t session = nullptr;
  if (srtp_create(&session, &policy) != srtp_err_status_ok) return fail("SRTP: Kontext laesst sich nicht anlegen");
  return session;
}

Status protect(srtp_t session, Bytes& packet, bool rtcp) {
  int size = static_cast<int>(packet.size());
  // The library appends its tag, and for RTCP an index as well, behind the data, so room must
  // exist before the call. A 100-byte RTP packet with an 80-bit tag grows to 110 bytes, and the
  // final resize cuts off the rest.
  packet.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
  auto status = rtcp ? srtp_protect_rtcp(session, packet.data(), &size) : srtp_protect(session, packet.data(), &size);
  if (status != srtp_err_status_ok) {
    // Empties the buffer so that unencrypted data cannot be sent by mistake.
    packet.clear();
    return fail("SRTP: Schutz fehlgeschlagen (" + std::to_string(static_cast<int>(status)) + ")");
  }
  packet.resize(static_cast<std::size_t>(size));
  return {};
}

bool unprotect(srtp_t session, Bytes& packet, bool rtcp) {
  int size = static_cast<int>(packet.size());
  auto status =
      rtcp ? srtp_unprotect_rtcp(session, packet.data(), &size) : srtp_unprotect(session, packet.data(), &size);
  if (status != srtp_err_status_ok) return false;
  packet.resize(static_cast<std::size_t>(size));
  return true;
}

}  // namespace

Status install_webrtc_crypto() {
  static std::once_flag once;
  static bool ok = false;
  // The result is kept in ok: if the start fails, later calls report the failure again without
  // another attempt.
  std::call_once(once, [] { ok = srtp_init() == srtp_err_status_ok; });
  if (!ok) return fail("SRTP: Bibliothek laesst sich nicht starten");
  return {};
}

Result<std::unique_ptr<SrtpContext>> SrtpContext::create(const SrtpKeys& keys) {
  if (auto s = install_webrtc_crypto(); !s) return s.error();
  std::unique_ptr<SrtpContext> c(new SrtpContext);
  auto out = make_context(keys.profile, keys.local_master, ssrc_any_outbound);
  if (!out) return out.error();
  c->outbound_ = *out;
  auto in = make_context(keys.profile, keys.remote_master, ssrc_any_inbound);
  // On this return the unique_ptr destroys the half-built object, and the destructor frees the
  // outbound session.
  if (!in) return in.error();
  c->inbound_ = *in;
  return c;
}

SrtpContext::~SrtpContext() {
  if (outbound_) srtp_dealloc(outbound_);
  if (inbound_) srtp_dealloc(inbound_);
}

Status SrtpContext::protect_rtp(Bytes& packet) { return protect(outbound_, packet, false); }
Status SrtpContext::protect_rtcp(Bytes& packet) { return protect(outbound_, packet, true); }
bool SrtpContext::unprotect_rtp(Bytes& packet) { return unprotect(inbound_, packet, false); }
bool SrtpContext::unprotect_rtcp(Bytes& packet) { return unprotect(inbound_, packet, true); }

}  // namespace wl::webrtc
