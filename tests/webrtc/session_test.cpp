// Two sessions of the stack in one process, on an injected clock.
#include <set>

#include <gtest/gtest.h>

#include "webrtc/session_harness.h"

namespace wl::webrtc::test {
namespace {

// Drives two sessions through InMemoryLink: negotiate() swaps the descriptions, run_until() steps
// the injected clock until both sides report a ConnectedEvent, and later step() calls carry what
// the tests send into each peer's event list. Minutes of time-outs therefore cost only loop
// rounds. The link's drop callback both loses traffic and taps it. Datagrams are told apart by
// their first byte: 20 to 63 is DTLS, as checked here, and the tests take 128 and above as SRTP or
// SRTCP.
bool is_dtls(const Transmit& t) { return !t.data.empty() && t.data[0] >= 20 && t.data[0] <= 63; }

TEST(WebrtcSession, TwoSessionsConnectAndExchangeSrtpBothWays) {
  InMemoryLink link;
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
  EXPECT_EQ(link.a.session->ice().selected(), link.b.address);
  EXPECT_EQ(link.b.session->ice().selected(), link.a.address);
  // Both sides made an offer in negotiate(), but b gave way and answered, so a must hold the
  // controlling role and b must not.
  EXPECT_TRUE(link.a.session->ice().controlling());
  EXPECT_FALSE(link.b.session->ice().controlling());

  // Mids follow the order of the add_media() calls: "0" is the audio section, "1" the first video.
  const MediaInfo* audio = link.a.session->media("0");
  ASSERT_NE(audio, nullptr);
  ASSERT_FALSE(audio->payload_types.empty());
  EXPECT_EQ(audio->payload_types.front(), 111);
  ASSERT_TRUE(link.a.session->send_rtp("1", rtp_packet(127, 1, 1200)).ok());
  ASSERT_TRUE(link.b.session->send_rtp("0", rtp_packet(111, 7, 160)).ok());
  // An RTCP sender report: length field 6 means seven 32-bit words, matching the 28 bytes here.
  Bytes rtcp{0x80, 200, 0, 6, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(link.a.session->send_rtcp(rtcp).ok());
  // One step suffices, because it passes datagrams back and forth until neither side has output
  // and only then moves the clock.
  link.step();
  auto at_b = link.b.media();
  auto at_a = link.a.media();
  ASSERT_EQ(at_b.size(), 2u);
  EXPECT_EQ(at_b[0].mid, "1");
  EXPECT_EQ(at_b[0].payload_type, 127);
  EXPECT_EQ(at_b[0].packet.size(), 12u + 1200u);
  EXPECT_TRUE(at_b[1].rtcp);
  EXPECT_EQ(at_b[1].packet, rtcp);
  ASSERT_EQ(at_a.size(), 1u);
  EXPECT_EQ(at_a[0].mid, "0");
  // rtp_packet() leaves the SSRC field zero, so the value seen here is the one b's session uses
  // for this mid.
  EXPECT_EQ(at_a[0].ssrc, link.b.session->ssrc_of("0"));
}

TEST(WebrtcSession, BothSrtpProfilesCarryMediaAndRefuseTamperingAndReplays) {
  for (auto profile : {SrtpProfile::aes128_cm_sha1_80, SrtpProfile::aead_aes128_gcm}) {
    SCOPED_TRACE(static_cast<int>(profile));
    SessionConfig config;
    // With one profile on both ends the handshake has no other to settle on.
    config.srtp_profiles = {profile};
    InMemoryLink link(config, config);
    std::vector<Transmit> sent_to_b;
    link.drop = [&](const Peer& from, const Transmit& t) {
      // Returning false lets the packet through; the filter only keeps a copy of what a sends to
      // b.
      if (&from == &link.a && t.data[0] >= 128) sent_to_b.push_back(t);
      return false;
    };
    link.negotiate();
    ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
    ASSERT_TRUE(link.a.session->send_rtp("0", rtp_packet(111, 1, 100)).ok());
    link.step();
    ASSERT_EQ(link.b.media().size(), 1u);
    ASSERT_EQ(sent_to_b.size(), 1u);
    // The same packet again (a replay) and a packet with one flipped bit never reach the receiver.
    (void)link.b.session->handle_datagram(link.a.address, link.b.address, sent_to_b[0].data, link.now);
    Bytes tampered = sent_to_b[0].data;
    // Byte 20 lies behind the 12-byte fixed header, so first byte, payload type and sequence
    // number stay as they were.
    tampered[20] ^= 1;
    (void)link.b.session->handle_datagram(link.a.address, link.b.address, tampered, link.now);
    // Media surfaces only when poll() is drained, so the count means nothing before this step.
    link.step();
    EXPECT_EQ(link.b.media().size(), 1u);
  }
}

TEST(WebrtcSession, MediaAndDtlsFromOutsideTheSelectedPairAreDropped) {
  InMemoryLink link;
  std::vector<Bytes> srtp_to_b;
  link.drop = [&](const Peer& from, const Transmit& t) {
    if (&from == &link.a && t.data[0] >= 128) srtp_to_b.push_back(t.data);
    return false;
  };
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
  ASSERT_TRUE(link.a.session->send_rtp("0", rtp_packet(111, 1, 100)).ok());
  link.step();
  ASSERT_EQ(srtp_to_b.size(), 1u);
  ASSERT_EQ(link.b.media().size(), 1u);
  Bytes next = rtp_packet(111, 2, 100);
  ASSERT_TRUE(link.a.session->send_rtp("0", next).ok());
  // The list still holds packet 1, which b has already taken; clearing it makes index 0 the new
  // packet.
  srtp_to_b.clear();
  // From here a's media is recorded and also lost. Sequence number 2 thus stays unseen by b, and a
  // refusal below cannot be mistaken for replay protection.
  link.drop = [&](const Peer& from, const Transmit& t) {
    if (&from == &link.a && t.data[0] >= 128) srtp_to_b.push_back(t.data);
    return &from == &link.a && t.data[0] >= 128;
  };
  link.step();
  ASSERT_EQ(srtp_to_b.size(), 1u);
  const Endpoint stranger = loopback(40999);
  EXPECT_FALSE(link.b.session->handle_datagram(stranger, link.b.address, srtp_to_b[0], link.now).ok());
  // A fatal DTLS 1.2 alert record: type 21, epoch 1, sequence 9, two bytes of content. The
  // is_alive() check below shows that it did not end the session.
  Bytes dtls_alert{21, 0xFE, 0xFD, 0, 1, 0, 0, 0, 0, 0, 9, 0, 2, 2, 40};
  EXPECT_FALSE(link.b.session->handle_datagram(stranger, link.b.address, dtls_alert, link.now).ok());
  // 64 is one past the DTLS range and below 128. It comes from a's real address, so here the
  // content is refused, not the source.
  Bytes nothing_known{64, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(link.b.session->handle_datagram(link.a.address, link.b.address, nothing_known, link.now).ok());
  link.step();
  EXPECT_EQ(link.b.media().size(), 1u);
  EXPECT_TRUE(link.b.session->is_alive());
  // From the selected pair the same packet is taken.
  EXPECT_TRUE(link.b.session->handle_datagram(link.a.address, link.b.address, srtp_to_b[0], link.now).ok());
  link.step();
  EXPECT_EQ(link.b.media().size(), 2u);
}

TEST(WebrtcSession, LostFirstDtlsFlightIsResent) {
  InMemoryLink link;
  bool dropped_one = false;
  link.drop = [&](const Peer&, const Transmit& t) {
    // The assignment doubles as the return value: the first DTLS datagram sets the flag and is
    // dropped, later ones pass.
    if (!dropped_one && is_dtls(t)) return dropped_one = true;
    return false;
  };
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
  EXPECT_TRUE(dropped_one);
}

TEST(WebrtcSession, EveryDtlsFlightLostOnceStillConnects) {
  InMemoryLink link;
  std::set<Bytes> seen;
  // insert() reports true for bytes not seen before, so a datagram passes only as an exact repeat.
  // A resend that differs in any byte counts as new and is lost too.
  link.drop = [&](const Peer&, const Transmit& t) { return is_dtls(t) && seen.insert(t.data).second; };
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }, Milliseconds(60000)));
  EXPECT_GE(seen.size(), 4u);
}

TEST(WebrtcSession, FingerprintMismatchGivesNoKeysAndNoMedia) {
  InMemoryLink link;
  auto [offer, pending] = three_media_offer(*link.a.session);
  auto answer = link.b.session->accept_offer(reparse(offer));
  ASSERT_TRUE(answer.ok());
  SessionDescription forged = reparse(*answer);
  // The answer is altered between accept_offer() and accept_answer(), which is why this test does
  // not use negotiate(). The fingerprint sits in every media section, so each one is replaced.
  for (auto& m : forged.media) m.fingerprint = link.a.session->fingerprint();  // not b's certificate
  // Accepting still succeeds: the mismatch shows only once the peer's certificate arrives in the
  // handshake.
  ASSERT_TRUE(link.a.session->accept_answer(pending, forged).ok());
  ASSERT_TRUE(link.run_until([&] { return !link.a.errors.empty(); }));
  // The library's error texts are German; this word means fingerprint.
  EXPECT_NE(link.a.errors[0].text.find("Fingerabdruck"), std::string::npos) << link.a.errors[0].text;
  EXPECT_FALSE(link.a.connected());
  EXPECT_FALSE(link.a.session->send_rtp("0", rtp_packet(111, 1, 10)).ok());
  EXPECT_FALSE(link.a.session->is_alive());
}

TEST(WebrtcSession, ShortBlackHoleSurvivesAndLongOneEndsAsDisconnected) {
  InMemoryLink link;
  bool black_hole = false;
  link.drop = [&](const Peer&, const Transmit&) { return black_hole; };
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
  black_hole = true;
  // The condition never holds, so the call just lets three seconds pass in 30 steps.
  link.run_until([] { return false; }, Milliseconds(3000), Milliseconds(100));
  black_hole = false;
  // 40 seconds is longer than the 31 allowed for the final loss below, so a session that had not
  // recovered would have ended by now.
  link.run_until([] { return false; }, Milliseconds(40000), Milliseconds(100));
  EXPECT_TRUE(link.a.session->is_alive());
  EXPECT_TRUE(link.b.session->is_alive());
  EXPECT_EQ(link.a.last_ice_state(), IceState::connected);

  black_hole = true;
  ASSERT_TRUE(link.run_until([&] { return !link.a.session->is_alive() && !link.b.session->is_alive(); },
                             Milliseconds(31000), Milliseconds(100)));
  // run_until() stops right after the time-out that ends the sessions, before their last outputs
  // are polled. This step collects the disconnected events.
  link.step();
  EXPECT_EQ(link.a.last_ice_state(), IceState::disconnected);
  EXPECT_EQ(link.b.last_ice_state(), IceState::disconnected);
}

TEST(WebrtcSession, ConsentKeepsAnIdleSessionAliveForMinutes) {
  InMemoryLink link;
  link.negotiate();
  ASSERT_TRUE(link.run_until([&] { return link.a.connected() && link.b.connected(); }));
  link.run_until([] { return false; }, Milliseconds(180000), Milliseconds(250));
  EXPECT_TRUE(link.a.session->is_alive());
  EXPECT_TRUE(link.b.session->is_alive());
}

TEST(WebrtcSession, CertificateThatCannotBeMadeIsASetUpError) {
  SessionConfig config;
  config.certificate_curve = "no-such-curve";
  // Calls create() directly, since make_session() would record the expected failure as a test
  // failure.
  auto made = Session::create(config, Instant{});
  ASSERT_FALSE(made.ok());
  EXPECT_NE(made.error_text().find("Zertifikat"), std::string::npos);
}

}  // namespace
}  // namespace wl::webrtc::test
