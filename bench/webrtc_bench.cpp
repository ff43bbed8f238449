// The WebRTC stack: SRTP through our layer beside raw libsrtp2 calls (the ratio should be about 1), and
// the time two sessions of ours need to connect when the network costs nothing (one run).
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include <chrono>
#include <cstring>

#include "platform/webrtc/srtp_context.h"
#include "platform/webrtc/webrtc_session.h"

namespace {

using namespace wl::webrtc;

// Times 1200-byte RTP payloads through protect and unprotect in two ways, by SrtpContext and by
// direct libsrtp2 calls, with the same key bytes and packet builder so the two rates can be
// divided. A third benchmark drives two Session objects by hand: it exchanges offer and answer,
// then passes datagrams between them in memory until both have reported a connection.
constexpr std::size_t kPayload = 1200;

SrtpKeys test_keys(SrtpProfile profile, bool mirrored) {
  SrtpKeys k;
  k.profile = profile;
  // Master key plus salt: 16 + 12 bytes for AES-128-GCM, 16 + 14 for the AES-CM profile.
  std::size_t size = profile == SrtpProfile::aead_aes128_gcm ? 28 : 30;
  k.local_master.assign(size, 0x11);
  k.remote_master.assign(size, 0x22);
  // A receiver needs the sender's local key as its remote one, so the mirrored set swaps 0x11 and
  // 0x22.
  if (mirrored) std::swap(k.local_master, k.remote_master);
  return k;
}

wl::Bytes packet(std::uint16_t sequence) {
  wl::Bytes p(12 + kPayload, 0x5A);
  p[0] = 0x80;
  p[1] = 111;
  p[2] = static_cast<std::uint8_t>(sequence >> 8);
  p[3] = static_cast<std::uint8_t>(sequence);
  p[8] = 1;
  return p;
}

void OurLayer(benchmark::State& state) {
  auto profile = static_cast<SrtpProfile>(state.range(0));
  auto sender = SrtpContext::create(test_keys(profile, false));
  auto receiver = SrtpContext::create(test_keys(profile, true));
  // Carries on across iterations, since a repeated sequence number under the same SSRC would be
  // refused as a replay.
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    wl::Bytes p = packet(++sequence);
    (void)(*sender)->protect_rtp(p);
    bool ok = (*receiver)->unprotect_rtp(p);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

srtp_t raw_context(SrtpProfile profile, const wl::Bytes& key, srtp_ssrc_type_t type) {
  srtp_policy_t policy{};
  if (profile == SrtpProfile::aead_aes128_gcm) {
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
  }
  policy.ssrc.type = type;
  policy.key = const_cast<unsigned char*>(key.data());
  policy.window_size = 1024;
  srtp_t s = nullptr;
  srtp_create(&s, &policy);
  return s;
}

void RawLibsrtp(benchmark::State& state) {
  auto profile = static_cast<SrtpProfile>(state.range(0));
  (void)install_webrtc_crypto();
  auto keys = test_keys(profile, false);
  srtp_t sender = raw_context(profile, keys.local_master, ssrc_any_outbound);
  // Each raw context serves one direction, so both ends take the same key and nothing is mirrored
  // here.
  srtp_t receiver = raw_context(profile, keys.local_master, ssrc_any_inbound);
  std::uint16_t sequence = 0;
  for (auto _ : state) {
    wl::Bytes p = packet(++sequence);
    int size = static_cast<int>(p.size());
    // libsrtp2 appends the authentication tag in place, so the buffer needs spare room, while
    // size, taken before the resize, still names the real packet length of 1212 bytes.
    p.resize(p.size() + SRTP_MAX_TRAILER_LEN + 4);
    srtp_protect(sender, p.data(), &size);
    auto status = srtp_unprotect(receiver, p.data(), &size);
    benchmark::DoNotOptimize(status);
  }
  srtp_dealloc(sender);
  srtp_dealloc(receiver);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

BENCHMARK(OurLayer)->Arg(0)->Arg(1)->ArgName("gcm");
BENCHMARK(RawLibsrtp)->Arg(0)->Arg(1)->ArgName("gcm");

// Polls until the session has only a timeout left to report, collecting its datagrams on the way.
// The result covers this one call, so the caller has to accumulate it.
bool connected(Session& s, std::deque<Transmit>& out) {
  bool done = false;
  for (;;) {
    Output o = s.poll();
    if (std::holds_alternative<TimeoutOutput>(o)) return done;
    if (auto* e = std::get_if<Event>(&o); e && std::holds_alternative<ConnectedEvent>(*e)) done = true;
    if (auto* t = std::get_if<Transmit>(&o)) out.push_back(std::move(*t));
  }
}

void TimeToConnectedOursWithOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto now = std::chrono::steady_clock::now();
    auto a = std::move(*Session::create({}, now));
    auto b = std::move(*Session::create({}, now));
    Endpoint a_at(boost::asio::ip::make_address_v4("127.0.0.1"), 1), b_at(boost::asio::ip::make_address_v4("127.0.0.1"), 2);
    (void)a->add_local_candidate(a_at);
    (void)b->add_local_candidate(b_at);
    for (auto* s : {a.get(), b.get()}) {
      auto change = s->begin_change();
      change.add_media(MediaKind::audio);
      change.add_media(MediaKind::video);
      change.add_media(MediaKind::video);
      if (s == a.get()) {
        auto [offer, pending] = *s->apply(std::move(change));
        // Offer and answer go through SDP text and back, so rendering and parsing count towards
        // the measured time.
        auto answer = b->accept_offer(*parse_sdp(render_sdp(offer)));
        (void)a->accept_answer(pending, *parse_sdp(render_sdp(*answer)));
      }
    }
    bool a_done = false, b_done = false;
    while (!(a_done && b_done)) {
      auto t = std::chrono::steady_clock::now();
      std::deque<Transmit> from_a, from_b;
      a_done |= connected(*a, from_a);
      b_done |= connected(*b, from_b);
      // Both queues were filled before this delivery, so a reply provoked here leaves in the next
      // round at the earliest.
      for (auto& d : from_a) (void)b->handle_datagram(a_at, b_at, d.data, t);
      for (auto& d : from_b) (void)a->handle_datagram(b_at, a_at, d.data, t);
      a->handle_timeout(t);
      b->handle_timeout(t);
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - now).count());
  }
}

BENCHMARK(TimeToConnectedOursWithOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
