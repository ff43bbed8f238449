// The ICE agent alone: role conflicts, what it drops, pacing; and the STUN codec it speaks.
#include <gtest/gtest.h>

#include "platform/webrtc/ice_agent.h"
#include "webrtc/session_harness.h"

namespace wl::webrtc::test {
namespace {

// Two agents joined without sockets: run carries their datagrams across by hand, and the addresses
// serve only as labels. Time is the plain value now, so seconds of ICE traffic pass without any
// waiting.
struct AgentPair {
  Instant now{std::chrono::seconds(100)};
  Endpoint a_address = loopback(41001), b_address = loopback(41002);
  IceAgent a{{"aaaa", "apassword-apassword-1234"}, 0, true};
  IceAgent b{{"bbbb", "bpassword-bpassword-1234"}, 0, true};

  AgentPair(std::uint64_t a_tie, bool a_controlling, std::uint64_t b_tie, bool b_controlling)
      : a({"aaaa", "apassword-apassword-1234"}, a_tie, a_controlling),
        b({"bbbb", "bpassword-bpassword-1234"}, b_tie, b_controlling) {
    a.set_local_candidate(a_address);
    b.set_local_candidate(b_address);
    // Each agent needs the other's credentials to sign and verify checks. The false marks a full
    // peer, not an ICE-lite one.
    a.set_remote(b.local_credentials(), false, {{"1", 2130706431, b_address, "host"}}, now);
    b.set_remote(a.local_credentials(), false, {{"1", 2130706431, a_address, "host"}}, now);
  }

  void run(Milliseconds limit) {
    // Moves the clock in steps of 10 ms, so a limit of 3000 gives 300 steps. The clock keeps its
    // value afterwards, and a second call would go on from there.
    for (Instant end = now + limit; now < end; now += Milliseconds(10)) {
      a.handle_timeout(now);
      b.handle_timeout(now);
      // A delivered message may cause a reply, so both queues are drained until neither agent has
      // anything left. The limit of 32 rounds keeps two agents that go on answering each other
      // from hanging the test.
      for (int i = 0; i < 32; ++i) {
        bool any = false;
        while (auto t = a.take_transmit()) any = true, b.handle_stun(t->data, a_address, now);
        while (auto t = b.take_transmit()) any = true, a.handle_stun(t->data, b_address, now);
        if (!any) break;
      }
    }
  }
};

TEST(IceAgent, RoleConflictResolvesByTieBreaker) {
  struct Case {
    bool a_controlling, b_controlling;
    std::uint64_t a_tie, b_tie;
    bool a_ends_controlling;
  };
  // Both sides start in the same role, and the larger tie-breaker must end up controlling. With 10
  // against 20, a gives up the role or stays controlled; with 20 against 10 it keeps or takes it.
  for (auto c : {Case{true, true, 10, 20, false}, Case{true, true, 20, 10, true}, Case{false, false, 10, 20, false},
                 Case{false, false, 20, 10, true}}) {
    SCOPED_TRACE(::testing::Message() << c.a_controlling << c.a_tie << c.b_tie);
    AgentPair p(c.a_tie, c.a_controlling, c.b_tie, c.b_controlling);
    p.run(Milliseconds(3000));
    EXPECT_EQ(p.a.controlling(), c.a_ends_controlling);
    EXPECT_NE(p.a.controlling(), p.b.controlling());
    EXPECT_EQ(p.a.state(), IceState::connected);
    EXPECT_EQ(p.b.state(), IceState::connected);
    EXPECT_EQ(p.a.selected(), p.b_address);
    EXPECT_EQ(p.b.selected(), p.a_address);
  }
}

// Builds an unsigned check with a fresh transaction id. It claims the controlling role, which fits
// b being controlled in the test below, so no role conflict gets in the way.
StunMessage check_from_a(const IceAgent& to, const std::string& username) {
  (void)to;
  StunMessage m;
  m.type = kStunBindingRequest;
  m.transaction = new_stun_transaction_id();
  m.add_text(kStunUsername, username);
  m.add_u32(kStunPriority, 1000);
  m.add_u64(kStunIceControlling, 5);
  return m;
}

TEST(IceAgent, DropsChecksWithBadIntegrityUnknownUfragFingerprintOrRequiredAttribute) {
  AgentPair p(1, true, 2, false);
  // A check is signed with the receiver's password, and its username puts the receiver's fragment
  // first, hence b's password and "bbbb:aaaa".
  const std::string key = p.b.local_credentials().pwd;
  auto good = check_from_a(p.b, "bbbb:aaaa");
  Bytes bad_key = write_stun_message(good, "wrong-password", true);
  Bytes unknown_ufrag = write_stun_message(check_from_a(p.b, "zzzz:aaaa"), key, true);
  Bytes bad_fingerprint = write_stun_message(good, key, true);
  // The fingerprint is the last attribute, so flipping a bit in the final byte damages it and
  // leaves the integrity value before it intact.
  bad_fingerprint.back() ^= 1;
  auto with_unknown = good;
  // Types below 0x8000 must be understood by the receiver, so an unknown one such as 0x7777 makes
  // the whole request unacceptable.
  with_unknown.add_u32(0x7777, 1);
  Bytes unknown_attribute = write_stun_message(with_unknown, key, true);
  Bytes no_integrity = write_stun_message(good, "", true);
  for (const Bytes& d : {bad_key, unknown_ufrag, bad_fingerprint, unknown_attribute, no_integrity}) {
    // Port 9999 is not a known candidate, so a wrongly accepted check would show up both as a
    // reply and in the candidate count.
    p.b.handle_stun(d, loopback(9999), p.now);
    EXPECT_FALSE(p.b.take_transmit().has_value());
  }
  EXPECT_EQ(p.b.remote_candidate_count(), 1u);  // no peer-reflexive candidate from any of them
  // The undamaged message from the same source must pass, which shows that the drops above came
  // from the damage and not from the address or the setup.
  p.b.handle_stun(write_stun_message(good, key, true), loopback(9999), p.now);
  auto reply = p.b.take_transmit();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->destination, loopback(9999));
  auto read = read_stun_message(reply->data);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->type, kStunBindingSuccess);
  EXPECT_TRUE(stun_integrity_matches(reply->data, *read, key));
  EXPECT_EQ(read_xor_address(*read->find(kStunXorMappedAddress)), loopback(9999));
  EXPECT_EQ(p.b.remote_candidate_count(), 2u);  // the new source became a peer-reflexive candidate
}

// An ICE-lite peer only answers checks; the full agent takes the controlling role and nominates.
TEST(IceAgent, LitePeerIsControlledAndNominated) {
  Instant now{std::chrono::seconds(10)};
  const IceCredentials lite{"lite", "lite-password-lite-password"};
  IceAgent agent({"aaaa", "apassword-apassword-1234"}, 1, false);
  agent.set_local_candidate(loopback(41001));
  agent.set_remote(lite, true, {{"1", 2130706431, loopback(41002), "host"}}, now);
  // The agent was created as controlled; learning that the peer is lite must switch its role at
  // once, before any message is exchanged.
  EXPECT_TRUE(agent.controlling());
  bool nominated = false;
  // At most 100 steps of 10 ms, so the agent has one simulated second to connect.
  for (int step = 0; step < 100 && agent.state() != IceState::connected; ++step, now += Milliseconds(10)) {
    agent.handle_timeout(now);
    while (auto t = agent.take_transmit()) {
      auto request = read_stun_message(t->data);
      ASSERT_TRUE(request.has_value());
      ASSERT_TRUE(stun_integrity_matches(t->data, *request, lite.pwd));
      EXPECT_NE(request->find(kStunIceControlling), nullptr);
      // Collected over all requests, because the nomination may come in a later check than the
      // first.
      nominated |= request->find(kStunUseCandidate) != nullptr;
      StunMessage response;
      response.type = kStunBindingSuccess;
      // The response must repeat the request's transaction id and be signed with the lite peer's
      // password, or the agent could not match and verify it.
      response.transaction = request->transaction;
      response.add_xor_address(kStunXorMappedAddress, loopback(41001));
      agent.handle_stun(write_stun_message(response, lite.pwd, true), t->destination, now);
    }
  }
  EXPECT_TRUE(nominated);
  EXPECT_EQ(agent.state(), IceState::connected);
  EXPECT_EQ(agent.selected(), loopback(41002));
}

TEST(IceAgent, ChecksArePacedWhateverTheCandidateList) {
  Instant now{std::chrono::seconds(10)};
  IceAgent agent({"aaaa", "apassword-apassword-1234"}, 1, true);
  agent.set_local_candidate(loopback(41001));
  std::vector<SdpCandidate> candidates;
  // All 32 candidates share one priority and differ only in port, from 42000 to 42031.
  for (int i = 0; i < 32; ++i) candidates.push_back({"1", 100, loopback(static_cast<std::uint16_t>(42000 + i)), "host"});
  agent.set_remote({"bbbb", "bpassword-bpassword-1234"}, false, candidates, now);
  std::size_t sent = 0;
  // Steps of 5 ms are finer than the 50 ms spacing being tested, so sending too early would show.
  // Nobody answers, so repeated checks count as well.
  for (int ms = 0; ms <= 10000; ms += 5) {
    agent.handle_timeout(now + Milliseconds(ms));
    while (agent.take_transmit()) ++sent;
  }
  // One check per 50 ms over 10 seconds, plus the one at time 0, allows at most 201. The lower
  // bound asks for at least as many checks as there are candidates.
  EXPECT_LE(sent, 10000u / 50 + 1);
  EXPECT_GE(sent, 32u);
}

TEST(StunCodec, IntegrityAndFingerprintRoundTrip) {
  StunMessage m;
  m.type = kStunBindingRequest;
  m.transaction = new_stun_transaction_id();
  m.add_text(kStunUsername, "abc:defg");  // 8 bytes, and below an odd length that needs padding
  m.add_text(0x8022, "soft");
  m.add_u64(kStunIceControlled, 0x0102030405060708ull);
  Bytes wire = write_stun_message(m, "secret", true);
  auto read = read_stun_message(wire);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->has_fingerprint);
  EXPECT_TRUE(stun_integrity_matches(wire, *read, "secret"));
  EXPECT_FALSE(stun_integrity_matches(wire, *read, "Secret"));
  // Only the three attributes added above are listed; integrity and fingerprint are not among
  // them. Type 0x8022 lies in the optional range, so the next check must not object to it.
  EXPECT_EQ(read->attributes.size(), 3u);
  EXPECT_FALSE(has_unknown_required_attribute(*read));
  // Tries every shorter prefix, from one byte missing down to a single byte left. Each must be
  // rejected, not read in part.
  for (std::size_t cut = 1; cut < wire.size(); ++cut)
    EXPECT_FALSE(read_stun_message(std::span(wire).first(wire.size() - cut)).has_value()) << cut;
}

// RFC 5769 2.1: the sample request with its known integrity and fingerprint.
TEST(StunCodec, ReadsTheRfc5769SampleRequest) {
  const std::uint8_t sample[] = {
      0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
      0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73, 0x74, 0x20, 0x63, 0x6c,
      0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff, 0x80, 0x29, 0x00, 0x08, 0x93, 0x2f,
      0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09, 0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76,
      0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14, 0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e,
      0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49, 0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
  // These bytes were not made by write_stun_message, so this catches an error that the writer and
  // reader share, which the round trip above can't show.
  auto read = read_stun_message(sample);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->has_fingerprint);
  // The check takes the raw datagram beside the parsed message, because the HMAC covers the bytes
  // as they were received.
  EXPECT_TRUE(stun_integrity_matches(sample, *read, "VOkJxbRl1RmTxUk/WvJxBt"));
  EXPECT_EQ(read_u32(*read->find(kStunPriority)), 0x6e0001ffu);
}

}  // namespace
}  // namespace wl::webrtc::test
