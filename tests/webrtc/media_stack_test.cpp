// Two media stacks over the in-memory link on an injected clock: frames both ways, repair by NACK and
// RTX, key-frame requests, mode 0, bad peer packets, and the estimate behind a rate limit.
#include <gtest/gtest.h>

#include "platform/webrtc/h264_rtp.h"
#include "platform/webrtc/rtcp.h"
#include "platform/webrtc/rtp_packet.h"
#include "webrtc/media_harness.h"

namespace wl::webrtc::test {
namespace {

using namespace std::chrono_literals;

// Tests here write H.264 units or Opus packets into one stack, step the link so that datagrams and
// the clock move, and then read the events gathered at the other end. The fixture starts each test
// on a connected link, and faults come in by setting the link's drop, delay or rate_bps between
// steps. Media time is kept in the fixture, so successive sends continue one timeline. The two
// tests outside the fixture negotiate for themselves: one edits the offer's codecs, the other
// pairs a stack with a bare session to read its RTCP.
class MediaStackTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a link that did
  // not connect.
  void SetUp() override { ASSERT_TRUE(link.connect()); }

  // Each call moves video time on by 3000 ticks of the 90 kHz clock, 1/30 s, even when the write
  // is refused. The counter is shared by both peers: after five units from a, a unit from b
  // carries 15000, so only differences within one stream mean anything.
  Status send_unit(MediaPeer& p, const std::string& mid, const Bytes& unit) {
    FrameToSend f;
    f.payload_type = link.payload_type(p, mid, "H264");
    f.wall_clock = link.now;
    f.media_time = video_time_;
    f.clock_rate = 90000;
    f.payload = unit;
    video_time_ += 3000;
    return p.stack->write_frame(mid, f);
  }
  // Audio time is kept per peer, so alternating sends from a and b each advance by 960 ticks, 20
  // ms at 48 kHz, without gaps. The map's operator[] starts a peer it has not seen at zero.
  Status send_audio(MediaPeer& p, const Bytes& packet) {
    FrameToSend f;
    f.payload_type = link.payload_type(p, "0", "opus");
    f.wall_clock = link.now;
    f.media_time = audio_time_[&p];
    f.clock_rate = 48000;
    f.payload = packet;
    f.audio_level = 30;
    audio_time_[&p] += 960;
    return p.stack->write_frame("0", f);
  }
  // Scans the events gathered since the start of the test on each call, so a run_until predicate
  // sees new frames and sizes are totals, not what came since the last call.
  std::vector<ReceivedFrame> frames(const MediaPeer& p, const std::string& mid) {
    std::vector<ReceivedFrame> out;
    for (auto& f : p.all<ReceivedFrame>())
      if (f.mid == mid) out.push_back(f);
    return out;
  }
  // Sends `count` units at 30 per second, a key frame first; returns what was sent.
  std::vector<Bytes> stream_video(MediaPeer& p, int count, std::size_t bytes) {
    std::vector<Bytes> sent;
    for (int i = 0; i < count; ++i) {
      // The last argument differs for 50 units in a row, 0x20 to 0x51, so swapped units show up
      // when payloads are compared.
      sent.push_back(access_unit(i == 0, bytes, static_cast<std::uint8_t>(0x20 + i % 50)));
      EXPECT_TRUE(send_unit(p, "1", sent.back()).ok());
      // Seven steps of 5 ms put 35 ms between units, a little more than the 33.3 ms their
      // timestamps advance; the short steps let NACKs and repairs travel while the stream is still
      // running.
      for (int k = 0; k < 7; ++k) link.step(5ms);
    }
    return sent;
  }

  MediaLink link;
  std::uint64_t video_time_ = 0;
  // Keyed by address, which holds because both peers live inside the link for the whole test.
  std::map<const MediaPeer*, std::uint64_t> audio_time_;
};

TEST_F(MediaStackTest, AudioAndVideoArriveWholeAndInOrderBothWays) {
  ASSERT_TRUE(link.a.stack->has_writer("0"));
  ASSERT_TRUE(link.b.stack->has_writer("1"));
  std::vector<Bytes> audio;
  for (int i = 0; i < 10; ++i) {
    // Both the length, 60 to 69 bytes, and the fill value identify a packet, so reordering or
    // truncation breaks the comparison below.
    audio.push_back(Bytes(60 + i, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(send_audio(link.a, audio.back()).ok());
    ASSERT_TRUE(send_audio(link.b, audio.back()).ok());
    link.step(20ms);
  }
  // A unit of 4000 bytes does not fit into one packet, so an equal payload also proves that
  // splitting and reassembly work.
  auto sent = stream_video(link.a, 5, 4000);
  ASSERT_TRUE(send_unit(link.b, "1", sent[0]).ok());
  ASSERT_TRUE(link.run_until([&] { return frames(link.b, "1").size() == 5 && frames(link.a, "1").size() == 1; }));
  for (auto* peer : {&link.a, &link.b}) {
    auto got = frames(*peer, "0");
    ASSERT_EQ(got.size(), audio.size());
    for (std::size_t i = 0; i < audio.size(); ++i) {
      EXPECT_EQ(got[i].payload, audio[i]);
      // Compared with the first frame, because an RTP stream may start at any timestamp.
      EXPECT_EQ(got[i].rtp_timestamp - got[0].rtp_timestamp, 960 * i) << "media time becomes the timestamp";
    }
  }
  auto video = frames(link.b, "1");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(video[i].payload, sent[i]) << i;
    EXPECT_EQ(video[i].rtp_timestamp - video[0].rtp_timestamp, 3000 * i);
    EXPECT_FALSE(video[i].after_loss);
  }
  EXPECT_EQ(frames(link.a, "1")[0].payload, sent[0]);
  // Ten audio packets and five video units.
  EXPECT_EQ(link.b.stack->stats().frames_received, 15u);
  // The SSRC of the video stream belongs to its own mid only; asking for it under the audio mid
  // must fail.
  EXPECT_TRUE(link.b.stack->has_receive_stream("1", video[0].ssrc));
  EXPECT_FALSE(link.b.stack->has_receive_stream("0", video[0].ssrc));
}

TEST_F(MediaStackTest, LostVideoPacketsAreRepairedByRetransmission) {
  int video_packets = 0;
  // The counter stands last in the condition, so short-circuiting keeps audio, small datagrams and
  // all traffic from b out of the count.
  link.drop = [&](const MediaPeer& from, const Transmit& t) {
    // Every seventh large datagram from a (video fragments), only on its first way.
    return &from == &link.a && t.data.size() > 900 && ++video_packets % 7 == 0;
  };
  auto sent = stream_video(link.a, 30, 5000);
  ASSERT_TRUE(link.run_until([&] { return frames(link.b, "1").size() == sent.size(); }, 5000ms));
  auto got = frames(link.b, "1");
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].payload, sent[i]) << i;
    EXPECT_FALSE(got[i].after_loss) << i;
  }
  // More than ten drops need at least 77 large datagrams, which makes sure that the intact frames
  // above really came from repair.
  EXPECT_GT(link.dropped, 10u);
  // At least as many, not exactly: a repair can be lost or asked for twice, which adds
  // retransmissions.
  EXPECT_GE(link.a.stack->stats().retransmissions_sent, link.dropped);
  EXPECT_GE(link.b.stack->stats().packets_recovered, link.dropped);
  EXPECT_EQ(link.b.stack->stats().packets_lost, 0u);
  // Repair by NACK has to be enough; a key-frame request would mean that the receiver gave up on a
  // packet.
  EXPECT_TRUE(link.a.all<KeyFrameRequest>().empty());
}

TEST_F(MediaStackTest, UnrepairedLossIsMarkedAndAKeyFrameRequestReachesTheSender) {
  stream_video(link.a, 3, 3000);
  bool hole = true;
  // The flag is captured by reference, so the hole is closed later without replacing the filter.
  // While open it swallows everything from a, retransmissions and RTCP included.
  link.drop = [&](const MediaPeer& from, const Transmit&) { return hole && &from == &link.a; };
  stream_video(link.a, 3, 3000);
  link.run_until([] { return false; }, 800ms);  // NACKs go unanswered into the hole
  hole = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(send_unit(link.a, "1", access_unit(false, 3000)).ok());
    link.run_until([] { return false; }, 35ms);
  }
  // Three units from before the hole plus two of the three sent after it.
  ASSERT_TRUE(link.run_until([&] { return frames(link.b, "1").size() >= 5; }, 3000ms));
  auto got = frames(link.b, "1");
  // The unit right after the hole may lack its start and is not delivered; the next one is, marked.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_FALSE(got[2].after_loss);
  EXPECT_TRUE(got[3].after_loss);
  EXPECT_FALSE(got[4].after_loss);
  EXPECT_GT(link.b.stack->stats().packets_lost, 0u);
  ASSERT_TRUE(link.b.stack->request_key_frame("1", got[3].ssrc).ok());
  ASSERT_TRUE(link.run_until([&] { return !link.a.all<KeyFrameRequest>().empty(); }, 1000ms));
  auto request = link.a.all<KeyFrameRequest>()[0];
  EXPECT_EQ(request.mid, "1");
  EXPECT_FALSE(request.full_intra);
  EXPECT_FALSE(link.b.stack->request_key_frame("1", 12345).ok()) << "no such stream";
}

TEST_F(MediaStackTest, WritesAreRefusedWithoutANegotiatedTypeOrWriter) {
  FrameToSend f;
  Bytes unit = access_unit(false, 100);
  f.payload = unit;
  f.payload_type = 99;  // not negotiated on this mid
  EXPECT_FALSE(link.a.stack->write_frame("1", f).ok());
  // The type is now valid, so the next refusal can only come from the mid.
  f.payload_type = link.payload_type(link.a, "1", "H264");
  EXPECT_FALSE(link.a.stack->write_frame("7", f).ok()) << "no such mid";
  EXPECT_FALSE(link.a.stack->has_writer("7"));
  // One byte over the limit, with a valid type and mid, so that size is the only ground for
  // refusal.
  Bytes huge(kMaxAccessUnitBytes + 1, 0x41);
  f.payload = huge;
  EXPECT_FALSE(link.a.stack->write_frame("1", f).ok());
}

TEST(MediaStackModeZero, NalUnitsAboveTheMtuAreRefusedWithAModeZeroAnswer) {
  MediaLink link;
  link.negotiate([](SessionDescription& offer) {
    for (auto& m : offer.media) {
      // True erases the entry. H264 with mode 1 goes, H264 with mode 0 stays, and of the rest only
      // opus stays, so the answer can agree on nothing but mode 0.
      std::erase_if(m.codecs, [](const CodecEntry& c) {
        return c.name == "H264" ? fmtp_value(c.fmtp, "packetization-mode") == "1" : c.name != "opus";
      });
    }
  });
  ASSERT_TRUE(link.run_until([&] { return link.a.connected && link.b.connected; }));
  FrameToSend f;
  f.payload_type = link.payload_type(link.a, "1", "H264");
  ASSERT_NE(f.payload_type, 0);
  // Mode 0 puts each NAL unit whole into one packet and has no fragments, so a unit of 1400 bytes
  // cannot be sent while one of 900 can.
  Bytes big = access_unit(true, 1400), small = access_unit(true, 900);
  f.payload = big;
  auto refused = link.a.stack->write_frame("1", f);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error_text().find("Modus 0"), std::string::npos);
  f.payload = small;
  // The same writer takes the small unit, which shows that a refused write leaves it usable.
  ASSERT_TRUE(link.a.stack->write_frame("1", f).ok());
  ASSERT_TRUE(link.run_until([&] { return !link.b.all<ReceivedFrame>().empty(); }, 1000ms));
  EXPECT_EQ(link.b.all<ReceivedFrame>()[0].payload, small);
}

TEST_F(MediaStackTest, MalformedPeerPacketsAreDroppedAndTheStreamGoesOn) {
  // Packets go in at the session below b's stack, past its packetizer, so they reach a properly
  // encrypted but with contents the stack would not produce.
  auto& peer = link.b.stack->session();
  std::uint8_t h264 = link.payload_type(link.b, "1", "H264");
  auto packet = [&](std::uint8_t pt, std::uint16_t seq, Bytes payload, bool marker = true) {
    Bytes p = rtp_packet(pt, seq, 0);
    // The top bit of byte 1 is the marker and the low seven are the payload type: type 96 with
    // marker gives 0xE0. With the marker set, each packet closes a unit of its own.
    p[1] = static_cast<std::uint8_t>(pt | (marker ? 0x80 : 0));
    p[7] = static_cast<std::uint8_t>(seq);  // a timestamp of its own per packet
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  std::vector<Bytes> bad{
      packet(77, 0, {0x41, 1}),                      // unknown payload type (before the stream exists)
      packet(h264, 1, {0x7C, 0x05, 1, 2, 3}),        // FU-A middle without a start
      packet(h264, 2, {0x78, 0x00, 0x40, 0x41, 1}),  // STAP-A length past the end
      packet(h264, 3, {0x78, 0x00, 0x00}),           // STAP-A zero length
      packet(h264, 4, {}),                           // empty payload
      packet(h264, 5, {0x1F, 1}),                    // NAL packet type 31
  };
  for (auto& b : bad) ASSERT_TRUE(peer.send_rtp("1", b).ok());
  // The first packet's length field of 9 claims 40 bytes where 12 are present. The second is
  // transport feedback of the right length that claims 65535 packet statuses and carries none.
  for (Bytes rtcp : {Bytes{0x81, 205, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2}, Bytes{0x8F, 205, 0, 4, 1, 2, 3, 4, 0, 0, 0, 0, 0, 1,
                                                                           0xFF, 0xFF, 0, 0, 1, 0}})
    ASSERT_TRUE(peer.send_rtcp(rtcp).ok());
  ASSERT_TRUE(peer.send_rtp("1", packet(77, 6, {0x41, 1})).ok());  // unknown type inside the stream: a gap
  ASSERT_TRUE(peer.send_rtp("1", packet(h264, 7, {0x65, 9, 9, 9})).ok());
  ASSERT_TRUE(peer.send_rtp("1", packet(h264, 8, {0x65, 8, 8})).ok());
  ASSERT_TRUE(link.run_until([&] { return !frames(link.a, "1").empty(); }, 2000ms));
  auto got = frames(link.a, "1");
  ASSERT_EQ(got.size(), 1u) << "the unit after the gap is not trusted, the next one is";
  // The receiver hands out the NAL unit behind a four-byte start code, which was not in the
  // packet.
  EXPECT_EQ(got[0].payload, (Bytes{0, 0, 0, 1, 0x65, 8, 8}));
  EXPECT_GE(link.a.stack->stats().frames_dropped, 3u);
  EXPECT_TRUE(link.a.stack->is_alive());
}

TEST_F(MediaStackTest, ReportsGiveTheRoundTripTime) {
  // The delay applies each way, hence the 40 ms round trip below; the tolerance admits 28 to 52
  // ms.
  link.delay = 20ms;
  // 150 rounds of 20 ms are 3 s of link time, and both sides send, so each has sender reports for
  // the other to echo.
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(send_audio(link.a, Bytes(80, 1)).ok());
    ASSERT_TRUE(send_audio(link.b, Bytes(80, 2)).ok());
    link.run_until([] { return false; }, 20ms);
  }
  EXPECT_NEAR(link.a.stack->stats().round_trip_ms, 40, 12);
  EXPECT_NEAR(link.b.stack->stats().round_trip_ms, 40, 12);
}

TEST_F(MediaStackTest, ARateLimitPullsTheEstimateDownAndItRecoversAfter) {
  // Until the first estimate event this yields 2 Mbit/s as the starting value.
  auto latest = [&] {
    auto e = link.a.all<SendEstimate>();
    return e.empty() ? 2'000'000.0 : e.back().bits_per_second;
  };
  auto send_seconds = [&](int seconds) {
    // 8300 bytes 30 times a second are 1.99 Mbit/s; with 35 ms between units the real load is
    // about 1.9 Mbit/s, and a call with 6 lasts 6.3 s.
    for (int i = 0; i < seconds * 30; ++i) {  // 2 Mbit/s of video
      (void)send_unit(link.a, "1", access_unit(i % 60 == 0, 8300));
      for (int k = 0; k < 7; ++k) link.step(5ms);
    }
  };
  send_seconds(2);
  EXPECT_GE(latest(), 1'900'000);
  link.rate_bps = 1'000'000;
  send_seconds(6);
  // The estimate has to settle near the 1 Mbit/s limit: the upper bound allows some overshoot, the
  // lower one rules out a collapse.
  EXPECT_LT(latest(), 1'200'000);
  EXPECT_GT(latest(), 400'000);
  EXPECT_LT(link.a.stack->stats().send_estimate, 1'200'000);
  link.rate_bps = 0;
  send_seconds(12);
  EXPECT_GT(latest(), 1'800'000);
  // Even with the limit gone the estimate must not run far beyond what is really being sent.
  EXPECT_LE(latest(), 2'500'000);
}

// Our stack against a plain session that sends video with the transport-wide sequence and reads our
// RTCP in clear: the feedback must name the sender's media SSRC, or a browser discards it.
TEST(MediaStackFeedback, TransportFeedbackNamesTheSendersMediaSsrc) {
  Instant now{std::chrono::seconds(3000)};
  auto made = MediaStack::create({}, now);
  ASSERT_TRUE(made.ok());
  auto stack = std::move(*made);
  auto peer = make_session(now);
  const Endpoint ours = loopback(42001), theirs = loopback(42002);
  ASSERT_TRUE(stack->session().add_local_candidate(ours).ok());
  ASSERT_TRUE(peer->add_local_candidate(theirs).ok());
  auto [offer, pending] = three_media_offer(stack->session());
  // The returned offer is dropped; the call is made for the three sections it adds to the peer
  // before it answers.
  three_media_offer(*peer);
  auto answer = peer->accept_offer(reparse(offer));
  ASSERT_TRUE(answer.ok()) << answer.error_text();
  ASSERT_TRUE(stack->session().accept_answer(pending, reparse(*answer)).ok());

  bool peer_connected = false;
  std::vector<TransportFeedback> feedback;
  // Carries datagrams both ways until a round moves nothing, and only then advances the clock by 5
  // ms, so an exchange at one instant completes before timers run. The round and poll caps keep
  // the loop finite.
  auto step = [&] {
    for (int round = 0; round < 64; ++round) {
      bool any = false;
      for (int i = 0; i < 512; ++i) {
        MediaOutput out = stack->poll();
        if (!std::holds_alternative<Transmit>(out) && !std::holds_alternative<MediaEvent>(out)) break;
        any = true;
        if (auto* t = std::get_if<Transmit>(&out)) (void)peer->handle_datagram(ours, theirs, t->data, now);
      }
      for (int i = 0; i < 512; ++i) {
        Output out = peer->poll();
        if (!std::holds_alternative<Transmit>(out) && !std::holds_alternative<Event>(out)) break;
        any = true;
        if (auto* t = std::get_if<Transmit>(&out)) (void)stack->handle_datagram(theirs, ours, t->data, now);
        if (auto* e = std::get_if<Event>(&out)) {
          if (std::holds_alternative<ConnectedEvent>(*e)) peer_connected = true;
          if (auto* m = std::get_if<MediaDataEvent>(e); m && m->rtcp)
            for (auto& packet : parse_rtcp_compound(m->packet))
              if (auto* f = std::get_if<TransportFeedback>(&packet)) feedback.push_back(*f);
        }
      }
      if (!any) break;
    }
    now += 5ms;
    stack->handle_timeout(now);
    peer->handle_timeout(now);
  };
  for (int i = 0; i < 2000 && !peer_connected; ++i) step();
  ASSERT_TRUE(peer_connected);

  const Transceiver* video = peer->transceiver("1");
  ASSERT_NE(video, nullptr);
  std::uint8_t sequence_id = 0, mid_id = 0;
  // Extension ids are whatever the two sides agreed on, so they are looked up by URI.
  for (const auto& e : video->extensions) {
    if (e.uri == "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01") sequence_id = e.id;
    if (e.uri == kMidExtensionUri) mid_id = e.id;
  }
  ASSERT_NE(sequence_id, 0);
  std::uint8_t h264 = 0;
  for (const auto& c : video->codecs)
    if (c.name == "H264") h264 = c.payload_type;
  for (std::uint16_t i = 0; i < 20; ++i) {
    RtpPacket p;
    p.marker = true;
    p.payload_type = h264;
    p.sequence = i;
    p.timestamp = i * 3000u;
    // Transport-wide numbers run from 100 to 119 while RTP sequence numbers run from 0 to 19, so
    // the base sequence checked at the end cannot be confused with the RTP one.
    p.extensions[sequence_id] = u16_value(static_cast<std::uint16_t>(100 + i));
    if (mid_id) p.extensions[mid_id] = Bytes{'1'};
    p.payload = {0x65, static_cast<std::uint8_t>(i)};
    ASSERT_TRUE(peer->send_rtp("1", serialize_rtp(p)).ok());
    step();
  }
  // Feedback may already have come during the sends; otherwise this allows 500 ms more.
  for (int i = 0; i < 100 && feedback.empty(); ++i) step();
  ASSERT_FALSE(feedback.empty());
  for (const auto& f : feedback) EXPECT_EQ(f.media_ssrc, video->ssrc);
  EXPECT_EQ(feedback.front().base_sequence, 100);
}

}  // namespace
}  // namespace wl::webrtc::test
