#pragma once
// SRTP and SRTCP (RFC 3711, RFC 7714) for one session through libsrtp2: one context for what we send and
// one for what we receive, keyed from DTLS-SRTP. Replays and authentication failures are refused.
#include <memory>

#include "base/result.h"
#include "platform/webrtc/dtls_transport.h"

using srtp_t = struct srtp_ctx_t_*;

namespace wl::webrtc {

// Once per process, before the first session: libsrtp2's global state.
Status install_webrtc_crypto();

class SrtpContext {
 public:
  static Result<std::unique_ptr<SrtpContext>> create(const SrtpKeys& keys);
  ~SrtpContext();
  SrtpContext(const SrtpContext&) = delete;
  SrtpContext& operator=(const SrtpContext&) = delete;

  Status protect_rtp(Bytes& packet);
  Status protect_rtcp(Bytes& packet);
  bool unprotect_rtp(Bytes& packet);
  bool unprotect_rtcp(Bytes& packet);

 private:
  SrtpContext() = default;
  srtp_t outbound_ = nullptr;
  srtp_t inbound_ = nullptr;
};

}  // namespace wl::webrtc
