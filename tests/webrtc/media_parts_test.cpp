// The media layer's pieces on their own: H.264 packetising and reassembly, RTCP, reorder buffer and
// NACK timing, transport-wide feedback and the send estimate.
#include <gtest/gtest.h>

#include "platform/webrtc/congestion.h"
#include "platform/webrtc/h264_rtp.h"
#include "platform/webrtc/reorder_buffer.h"
#include "platform/webrtc/rtcp.h"
#include "platform/webrtc/rtp_packet.h"
#include "webrtc/media_harness.h"

namespace wl::webrtc::test {
namespace {

using namespace std::chrono_literals;

// Feeds each piece synthetic input and compares the result with exact bytes, sequence numbers or
// rates. Writers are checked by running their output through the matching reader, and hand-built
// byte strings cover malformed input. Code that depends on time takes the instant as an argument,
// so the tests advance a simulated clock and never sleep. In the two link simulations
// TransportFeedbackRecorder plays the receiver, and its feedback goes straight into
// BandwidthEstimator on the sending side. reassemble sets the marker on the last payload only and
// reports no gaps, so it stands for a loss-free transport of one access unit.
std::vector<H264Assembler::Unit> reassemble(const std::vector<Bytes>& payloads, std::uint32_t ts = 90) {
  H264Assembler a;
  std::vector<H264Assembler::Unit> out;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    if (auto u = a.push(payloads[i], ts, i + 1 == payloads.size(), false)) out.push_back(std::move(*u));
  return out;
}

TEST(H264Rtp, ModeOneAggregatesSmallUnitsAndFragmentsLargeOnes) {
  Bytes unit = access_unit(true, 5000);
  auto packed = packetize_h264(unit, 1100, 1);
  ASSERT_TRUE(packed.ok()) << packed.error_text();
  // With their header bytes the SPS and PPS are 11 and 5 bytes long and fit one packet. The IDR
  // slice of 5001 bytes exceeds the 1100-byte limit, so it follows as FU-A fragments, type 28.
  EXPECT_EQ((*packed)[0][0] & 0x1F, 24) << "SPS and PPS share a STAP-A";
  EXPECT_EQ((*packed)[1][0] & 0x1F, 28);
  EXPECT_EQ((*packed)[1][1] & 0x80, 0x80) << "first fragment carries the start bit";
  EXPECT_EQ(packed->back()[1] & 0x40, 0x40) << "last fragment carries the end bit";
  for (const auto& p : *packed) EXPECT_LE(p.size(), 1100u);
  auto units = reassemble(*packed);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].annex_b, unit);
}

TEST(H264Rtp, ModeZeroSendsSingleUnitsAndRefusesOversizedOnes) {
  auto small = packetize_h264(access_unit(false, 800), 1100, 0);
  ASSERT_TRUE(small.ok());
  ASSERT_EQ(small->size(), 1u);
  // The first payload byte is the NAL header itself, with no aggregation or fragment header in
  // front.
  EXPECT_EQ((*small)[0][0], 0x41);
  auto big = packetize_h264(access_unit(true, 1500), 1100, 0);
  ASSERT_FALSE(big.ok());
  // The check depends on the German wording of the error, so rewording that message breaks it.
  EXPECT_NE(big.error_text().find("Modus 0"), std::string::npos);
}

TEST(H264Rtp, ThreeByteStartCodesAreSplitToo) {
  // The second start code has four bytes. Its leading zero must not be counted as the end of the
  // first NAL unit, which is why that one is 3 bytes long and not 4.
  Bytes u{0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9};
  auto nals = split_annex_b(u);
  ASSERT_EQ(nals.size(), 3u);
  EXPECT_EQ(nals[0].size(), 3u);
  EXPECT_EQ(nals[1].size(), 2u);
  EXPECT_EQ(nals[2].size(), 2u);
}

TEST(H264Rtp, BrokenUnitsAreDroppedAndTheNextOneArrives) {
  auto packed = *packetize_h264(access_unit(true, 3000), 1100, 1);
  ASSERT_GE(packed.size(), 3u);
  // Packet 0 is the STAP-A and packet 1 the first FU-A fragment. Bytes 1 and 2 of the STAP-A are
  // the big-endian length of its first NAL unit, 11 here; setting the low byte to 0xFF claims 255
  // bytes, more than the packet holds.
  struct Case {
    const char* what;
    std::function<std::vector<Bytes>(std::vector<Bytes>)> spoil;
  } cases[] = {
      {"FU-A without its start", [](auto p) { p.erase(p.begin() + 1); return p; }},
      {"STAP-A length past its end", [](auto p) { p[0][2] = 0xFF; return p; }},
      {"STAP-A zero length", [](auto p) { p[0][1] = 0; p[0][2] = 0; return p; }},
      {"unknown NAL packet type", [](auto p) { p[0][0] = 0x1F; return p; }},
      {"truncated FU-A", [](auto p) { p[1].resize(2); return p; }},
  };
  Bytes next_nal{0x41, 1, 2, 3};
  Bytes next{0, 0, 0, 1, 0x41, 1, 2, 3};
  for (const auto& c : cases) {
    H264Assembler a;
    auto spoiled = c.spoil(packed);
    for (std::size_t i = 0; i < spoiled.size(); ++i)
      EXPECT_FALSE(a.push(spoiled[i], 100, i + 1 == spoiled.size(), false)) << c.what;
    auto u = a.push(next_nal, 200, true, false);
    ASSERT_TRUE(u) << c.what;
    EXPECT_EQ(u->annex_b, next) << c.what;
    // All packets of the spoiled unit together count as one drop, however many of them arrive
    // after the damage.
    EXPECT_EQ(a.dropped(), 1u) << c.what;
  }
}

TEST(H264Rtp, AGapSpoilsTheUnitItFallsInAndTheOneBefore) {
  H264Assembler a;
  auto first = *packetize_h264(access_unit(false, 2000), 1100, 1);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FALSE(a.push(first[0], 100, false, false));
  // first[1] (with the marker) is lost; the next unit's packet arrives after the gap.
  EXPECT_FALSE(a.push(Bytes{0x41, 5, 5}, 200, true, true));
  auto u = a.push(Bytes{0x41, 6, 6}, 300, true, false);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->timestamp, 300u);
  // One drop is the unit at 100, whose end is missing. The other is the unit at 200: its single
  // packet looks complete, but the gap before it may have swallowed the unit's beginning.
  EXPECT_EQ(a.dropped(), 2u);
}

TEST(H264Rtp, UnitsOverFourMebibytesAreDropped) {
  H264Assembler a;
  // 0x7C is the FU-A indicator (type 28). In the second byte 0x80 marks the start, 0x40 the end,
  // and the low bits give type 5, so 0x85, 0x05 and 0x45 are the first, middle and last fragment.
  Bytes fragment{0x7C, 0x85};
  fragment.resize(60000, 0x11);
  std::size_t pushed = 0;
  bool delivered = false;
  // pushed also counts the two header bytes of each fragment, which do not end up in the unit. The
  // extra 100000 bytes make sure the limit is passed all the same.
  for (int i = 0; pushed < kMaxAccessUnitBytes + 100000; ++i) {
    if (i == 1) fragment[1] = 0x05;  // middle fragments
    delivered |= a.push(fragment, 7, false, false).has_value();
    pushed += fragment.size();
  }
  fragment[1] = 0x45;
  delivered |= a.push(fragment, 7, true, false).has_value();
  EXPECT_FALSE(delivered);
  EXPECT_EQ(a.dropped(), 1u);
}

TEST(RtpPacket, ExtensionsAndPaddingRoundTrip) {
  RtpPacket p;
  p.marker = true;
  p.payload_type = 111;
  p.sequence = 65535;
  p.timestamp = 0xDEADBEEF;
  p.ssrc = 0x01020304;
  p.extensions[4] = Bytes{'1'};
  p.extensions[3] = u16_value(513);
  p.payload = Bytes(33, 7);
  auto wire = serialize_rtp(p);
  auto back = parse_rtp(wire);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->marker);
  EXPECT_EQ(back->sequence, 65535);
  EXPECT_EQ(back->timestamp, 0xDEADBEEFu);
  EXPECT_EQ(back->extensions, p.extensions);
  EXPECT_EQ(back->payload, p.payload);
  // 0x20 is the padding bit. The last octet gives the padding length including itself, so 0, 0, 3
  // is removed as a whole.
  wire[0] |= 0x20;
  wire.insert(wire.end(), {0, 0, 3});
  back = parse_rtp(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->payload, p.payload) << "padding stripped";
  wire.back() = 200;
  EXPECT_FALSE(parse_rtp(wire)) << "padding longer than the packet";
}

TEST(Rtcp, CompoundRoundTrip) {
  Bytes out;
  // The cumulative loss is a signed 24-bit field, and -3 checks that the sign is extended on
  // reading. Duplicates can make the value negative in practice.
  SenderReport sr{11, 0x0102030405060708ULL, 9000, 5, 500, {ReportBlock{22, 64, -3, 70000, 12, 0xAABBCCDD, 655}}};
  append_sender_report(out, sr);
  append_sdes_cname(out, 11, "abcdefgh");
  // A NACK item names one packet and has a 16-bit mask for the next 16. 100 therefore covers 101
  // and 116, while 117 is one too far and needs a new item, as does 300.
  append_nack(out, Nack{11, 22, {100, 101, 116, 117, 300}});
  append_picture_loss(out, PictureLoss{11, 22});
  append_full_intra_request(out, FullIntraRequest{11, {{22, 5}}});
  append_remb(out, Remb{11, 1'234'567, {22, 33}});
  auto parsed = parse_rtcp_compound(out);
  ASSERT_EQ(parsed.size(), 5u) << "SDES is read over, the rest comes back";
  auto& back_sr = std::get<SenderReport>(parsed[0]);
  EXPECT_EQ(back_sr.ntp_time, sr.ntp_time);
  ASSERT_EQ(back_sr.reports.size(), 1u);
  EXPECT_EQ(back_sr.reports[0].cumulative_lost, -3);
  EXPECT_EQ(back_sr.reports[0].last_sender_report, 0xAABBCCDDu);
  EXPECT_EQ(std::get<Nack>(parsed[1]).sequences, (std::vector<std::uint16_t>{100, 101, 116, 117, 300}));
  EXPECT_EQ(std::get<PictureLoss>(parsed[2]).media_ssrc, 22u);
  EXPECT_EQ(std::get<FullIntraRequest>(parsed[3]).entries[0].second, 5);
  auto remb = std::get<Remb>(parsed[4]);
  // REMB stores an 18-bit mantissa and an exponent. 1234567 needs exponent 3, so it is kept in
  // steps of 8: 154320 * 8 = 1234560. The tolerance of about 99 leaves room for that rounding.
  EXPECT_NEAR(static_cast<double>(remb.bits_per_second), 1'234'567, 1234567 / 100000.0 * 8);
  EXPECT_EQ(remb.ssrcs, (std::vector<std::uint32_t>{22, 33}));
}

TEST(Rtcp, MalformedPartsEndTheCompoundButKeepWhatCameBefore) {
  Bytes good;
  append_picture_loss(good, PictureLoss{1, 2});
  struct Case {
    const char* what;
    Bytes tail;
  } cases[] = {
      {"length past the end", {0x81, 201, 0x00, 0x40, 0, 0, 0, 1}},
      {"wrong version", {0x41, 201, 0, 1, 0, 0, 0, 1}},
      {"report count beyond the packet", {0x9F, 201, 0, 1, 0, 0, 0, 1}},
      {"padding longer than the packet", {0xA1, 205, 0, 1, 0, 0, 0, 0xFF}},
      {"three stray bytes", {0x81, 200, 0}},
  };
  for (const auto& c : cases) {
    Bytes compound = good;
    compound.insert(compound.end(), c.tail.begin(), c.tail.end());
    // A valid packet follows the broken tail. The upper bound of 2 accepts both a reader that
    // stops at the damage and one that steps over it. After the three stray bytes, the first byte
    // of this packet, 0x81, is read as the low length byte, which claims 129 words.
    compound.insert(compound.end(), good.begin(), good.end());
    auto parsed = parse_rtcp_compound(compound);
    ASSERT_GE(parsed.size(), 1u) << c.what;
    EXPECT_TRUE(std::holds_alternative<PictureLoss>(parsed[0])) << c.what;
    EXPECT_LE(parsed.size(), 2u) << c.what;
  }
}

TEST(Rtcp, TransportFeedbackRoundTripWithLossAndLargeDeltas) {
  TransportFeedback f;
  f.sender_ssrc = 5;
  // Starting at 65530 makes the sequence number wrap to 0 at the seventh packet.
  f.base_sequence = 65530;
  f.reference_time = 1234;
  f.feedback_count = 9;
  std::int64_t t = 1000;
  for (int i = 0; i < 40; ++i) {
    TransportFeedback::Arrival a{static_cast<std::uint16_t>(65530 + i), std::nullopt};
    // Every fifth packet is lost, beginning with the fourth. The 300 ms step is 1200 units of 250
    // us, too many for a one-byte delta (at most 255), so it forces the two-byte form.
    if (i % 5 != 3) a.arrival_us = (t += (i == 20 ? 300'000 : 1'000));
    f.packets.push_back(a);
  }
  Bytes out;
  ASSERT_EQ(append_transport_feedback(out, f), 40u);
  EXPECT_EQ(out.size() % 4, 0u);
  auto parsed = parse_rtcp_compound(out);
  ASSERT_EQ(parsed.size(), 1u);
  auto& back = std::get<TransportFeedback>(parsed[0]);
  EXPECT_EQ(back.base_sequence, 65530);
  EXPECT_EQ(back.reference_time, 1234);
  ASSERT_EQ(back.packets.size(), 40u);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(back.packets[i].sequence, static_cast<std::uint16_t>(65530 + i));
    ASSERT_EQ(back.packets[i].arrival_us.has_value(), f.packets[i].arrival_us.has_value()) << i;
    // Arrival times travel in units of 250 us, so the comparison rounds down to that grid. The
    // times used here are whole milliseconds and come back unchanged.
    if (f.packets[i].arrival_us) EXPECT_EQ(*back.packets[i].arrival_us, *f.packets[i].arrival_us / 250 * 250);
  }
}

// Worked by hand from the draft: base 65534, reference time -2 (x 64 ms), count 7; packets at
// +1 ms (small delta 4), lost, +71 ms (large delta 280) and +70.5 ms (large delta -2).
const Bytes kHandMadeFeedback{0xAF, 0xCD, 0x00, 0x06,  // V=2 P=1 FMT=15, PT=205, 6 words
                              0x01, 0x02, 0x03, 0x04,  // sender SSRC
                              0x0A, 0x0B, 0x0C, 0x0D,  // media SSRC
                              0xFF, 0xFE, 0x00, 0x04,  // base sequence, status count
                              0xFF, 0xFF, 0xFE, 0x07,  // reference time, feedback packet count
                              0xD2, 0x80,              // two-bit vector: small, none, large, large
                              0x04, 0x01, 0x18, 0xFF, 0xFE,
                              0x01};  // one byte of padding, counted in its last octet

TEST(Rtcp, TransportFeedbackMatchesTheHandMadeVectorBothWays) {
  TransportFeedback f;
  f.sender_ssrc = 0x01020304;
  f.media_ssrc = 0x0A0B0C0D;
  f.base_sequence = 65534;
  f.reference_time = -2;
  f.feedback_count = 7;
  // Arrivals count from the reference time, so 1'000 means 1 ms after it even though the reference
  // is negative. The sequence numbers wrap after 65535.
  f.packets = {{65534, 1'000}, {65535, std::nullopt}, {0, 71'000}, {1, 70'500}};
  Bytes out;
  ASSERT_EQ(append_transport_feedback(out, f), 4u);
  // Comparing with fixed bytes catches an error that writer and reader share, which a round trip
  // would let pass.
  EXPECT_EQ(out, kHandMadeFeedback);

  auto back = parse_transport_feedback(kHandMadeFeedback);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sender_ssrc, 0x01020304u);
  EXPECT_EQ(back->media_ssrc, 0x0A0B0C0Du);
  EXPECT_EQ(back->base_sequence, 65534);
  EXPECT_EQ(back->reference_time, -2);
  EXPECT_EQ(back->feedback_count, 7);
  ASSERT_EQ(back->packets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(back->packets[i].sequence, f.packets[i].sequence) << i;
    EXPECT_EQ(back->packets[i].arrival_us, f.packets[i].arrival_us) << i;
  }
}

TEST(Congestion, RecorderFeedbackStartsWhereTheLastEndedAndKeepsTheReferenceOn64Ms) {
  TransportFeedbackRecorder recorder;
  const Instant t0{std::chrono::seconds(50)};
  recorder.on_packet(10, t0);
  recorder.on_packet(11, t0 + 1ms);
  auto first = recorder.take_feedback(1, 2);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].media_ssrc, 2u);
  EXPECT_EQ(first[0].base_sequence, 10);
  // The recorder counts time from its first packet, so the reference starts at 0 and not at the 50
  // seconds of t0.
  EXPECT_EQ(first[0].reference_time, 0);
  ASSERT_EQ(first[0].packets.size(), 2u);
  EXPECT_EQ(first[0].packets[1].arrival_us, 1'000);

  // 12 is lost; 13 arrives 130 ms after the first packet: reference 2 (128 ms), delta 2 ms.
  recorder.on_packet(13, t0 + 130ms);
  auto second = recorder.take_feedback(1, 2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].base_sequence, 12) << "the loss before the next arrival is reported too";
  EXPECT_EQ(second[0].reference_time, 2);
  EXPECT_EQ(second[0].feedback_count, 1);
  ASSERT_EQ(second[0].packets.size(), 2u);
  EXPECT_FALSE(second[0].packets[0].arrival_us);
  EXPECT_EQ(second[0].packets[1].arrival_us, 2'000);

  // A jump far past the last report starts afresh rather than reporting thousands of losses.
  recorder.on_packet(20'000, t0 + 200ms);
  auto third = recorder.take_feedback(1, 2);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].base_sequence, 20'000);
  ASSERT_EQ(third[0].packets.size(), 1u);
}

TEST(Rtcp, FeedbackWithAbsurdCountsIsRefused) {
  // 65535 statuses announced, one run-length chunk of 8191 "received" packets and no deltas at all.
  Bytes p{0x8F, 205, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0xFF, 0xFF, 0, 0, 1, 0, 0x3F, 0xFF, 0, 0};
  EXPECT_FALSE(parse_transport_feedback(p));
  // Bytes 14 and 15 hold the status count.
  p[14] = 0x00;
  p[15] = 0x05;  // five statuses of the run: now five deltas are missing
  EXPECT_FALSE(parse_transport_feedback(p));
  Bytes nacks{0x81, 205, 0x01, 0x01};  // 257 words: 255 NACK items, each asking for 17 packets
  // The length of 257 words excludes the first four bytes, hence 4 + 257 * 4. Two words are SSRCs
  // and 255 are items; with every mask bit set these ask for 255 * 17 = 4335 packets.
  nacks.resize(4 + 257 * 4, 0xFF);
  for (int i = 0; i < 8; ++i) nacks[4 + i] = 0;
  auto parsed = parse_rtcp_compound(nacks);
  ASSERT_EQ(parsed.size(), 1u);
  // The packet is still accepted, but the expanded list is capped, so one small datagram cannot
  // demand unbounded retransmission work.
  EXPECT_LE(std::get<Nack>(parsed[0]).sequences.size(), kMaxNackedPerPacket);
}

RtpPacket seq(std::uint16_t s) {
  RtpPacket p;
  p.sequence = s;
  p.payload = {static_cast<std::uint8_t>(s)};
  return p;
}

TEST(ReorderBuffer, HandsOnInOrderAcrossTheWrap) {
  ReorderBuffer b;
  Instant t{};
  std::vector<std::uint16_t> order{65533, 65535, 65534, 1, 0, 2};
  std::vector<std::uint16_t> out;
  for (auto s : order) {
    EXPECT_TRUE(b.insert(seq(s), t));
    // Popping after each insert shows the waiting: 65535 stays held until 65534 arrives, then both
    // come out. Mere reordering must not set after_gap.
    while (auto r = b.pop(t)) {
      EXPECT_FALSE(r->after_gap);
      out.push_back(r->packet.sequence);
    }
  }
  EXPECT_EQ(out, (std::vector<std::uint16_t>{65533, 65534, 65535, 0, 1, 2}));
  EXPECT_FALSE(b.insert(seq(1), t)) << "a duplicate of what was handed on";
  EXPECT_EQ(b.lost(), 0u);
}

TEST(ReorderBuffer, NacksAGapThenGivesUpOnIt) {
  ReorderBuffer b(ReorderSettings{500ms, 1024, true, 3});
  Instant t{std::chrono::seconds(5)};
  b.insert(seq(10), t);
  // Handing on 10 fixes 11 as the next expected number; the gap is measured from there.
  ASSERT_TRUE(b.pop(t));
  b.insert(seq(13), t);
  EXPECT_FALSE(b.pop(t)) << "11 and 12 are waited for";
  EXPECT_EQ(b.due_nacks(t, 20ms), (std::vector<std::uint16_t>{11, 12}));
  EXPECT_TRUE(b.due_nacks(t + 10ms, 20ms).empty()) << "not repeated within the interval";
  EXPECT_EQ(b.due_nacks(t + 20ms, 20ms).size(), 2u);
  b.insert(seq(11), t + 30ms);
  auto r = b.pop(t + 30ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packet.sequence, 11);
  // This is the third and last request for 12, after those at 0 and 20 ms. 11 has arrived in the
  // meantime and is no longer asked for.
  EXPECT_EQ(b.due_nacks(t + 40ms, 20ms), (std::vector<std::uint16_t>{12}));
  EXPECT_TRUE(b.due_nacks(t + 80ms, 20ms).empty()) << "at most three requests per packet";
  // The 500 ms run from the arrival of 13 at t. The late arrival of 11 at 30 ms does not restart
  // them.
  EXPECT_FALSE(b.pop(t + 499ms));
  r = b.pop(t + 500ms);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packet.sequence, 13);
  EXPECT_TRUE(r->after_gap);
  EXPECT_EQ(b.lost(), 1u);
}

TEST(ReorderBuffer, IsBoundedAndSurvivesJumps) {
  // The wait of 10 seconds cannot expire because the clock stands still, so only the limit of 64
  // packets can give up the gap.
  ReorderBuffer b(ReorderSettings{10s, 64, true, 10});
  Instant t{};
  b.insert(seq(0), t);
  b.pop(t);
  // Packet 1 is missing, so all 198 packets from 2 to 199 queue behind it.
  for (std::uint16_t s = 2; s < 200; ++s) b.insert(seq(s), t);
  std::size_t delivered = 0;
  while (b.pop(t)) ++delivered;
  EXPECT_GE(delivered, 198u - 64u) << "holding more than 64 behind a gap gives the gap up";
  // A jump far ahead is the sender starting over: handed on at once, marked as after a gap.
  b.insert(seq(30000), t);
  std::optional<ReorderBuffer::Ready> r;
  while (auto x = b.pop(t)) r = std::move(x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->packet.sequence, 30000);
  EXPECT_TRUE(r->after_gap);
  EXPECT_FALSE(b.insert(seq(29000), t)) << "far behind: dropped";
}

TEST(Congestion, FeedbackOfAnUncongestedLinkKeepsTheStartAndGrowsToTheDesiredRate) {
  TransportFeedbackRecorder recorder;
  BandwidthEstimator estimator(EstimatorSettings{});
  EXPECT_EQ(estimator.estimate(), 2'000'000);
  Instant t{std::chrono::seconds(10)};
  std::uint16_t s = 0;
  for (int ms = 0; ms < 20000; ms += 5) {
    for (int k = 0; k < 2; ++k) {  // 2 x 1000 bytes per 5 ms: 3.2 Mbit/s offered
      estimator.on_packet_sent(s, 1000, t);
      // The same number is recorded as sent and as arrived, always 20 ms later. With constant
      // delay and no loss there is no sign of congestion.
      recorder.on_packet(s++, t + 20ms);
    }
    t += 5ms;
    if (ms % 100 == 0)
      for (const auto& f : recorder.take_feedback(1, 0)) estimator.on_feedback(f, t + 20ms);
  }
  // The estimate stops exactly at the desired rate although 3.2 Mbit/s are offered, so the
  // comparison can be exact.
  EXPECT_DOUBLE_EQ(estimator.estimate(), 2'500'000);
  estimator.on_remb(700'000);
  // A lower REMB takes effect at once, without waiting for further feedback.
  EXPECT_DOUBLE_EQ(estimator.estimate(), 700'000);
}

TEST(Congestion, GrowingQueueingDelayPullsTheEstimateToTheLinkRate) {
  TransportFeedbackRecorder recorder;
  BandwidthEstimator estimator(EstimatorSettings{});
  Instant t{std::chrono::seconds(10)};
  Instant link_free = t;
  std::uint16_t s = 0;
  for (int ms = 0; ms < 5000; ms += 5) {
    for (int k = 0; k < 2; ++k) {  // 3.2 Mbit/s into a 1 Mbit/s link with a deep queue
      estimator.on_packet_sent(s, 1000, t);
      // 1000 bytes take 8000 us at 1 Mbit/s. Each 5 ms step adds 16 ms of work, so the queueing
      // delay grows by 11 ms per step without a single loss.
      link_free = std::max(link_free, t) + std::chrono::microseconds(8000);
      recorder.on_packet(s++, link_free);
    }
    t += 5ms;
    if (ms % 100 == 0)
      for (const auto& f : recorder.take_feedback(1, 0)) estimator.on_feedback(f, t);
  }
  EXPECT_LT(estimator.estimate(), 1'000'000);
  // The lower bound makes sure the estimate settles near the link rate and does not collapse.
  EXPECT_GT(estimator.estimate(), 500'000);
}

TEST(Congestion, ScatteredLightLossInSmallFeedbackKeepsTheEstimate) {
  // Feedback every 25 ms with five packets; every third one reports one of them lost (7 % overall).
  BandwidthEstimator estimator(EstimatorSettings{});
  Instant t{std::chrono::seconds(10)};
  std::uint16_t s = 0;
  for (int round = 0; round < 400; ++round) {
    TransportFeedback f;
    f.base_sequence = s;
    for (int k = 0; k < 5; ++k) {
      estimator.on_packet_sent(s, 1200, t);
      TransportFeedback::Arrival a{s++, (round * 25 + k * 5) * 1000 + 20'000};
      // One loss in five is 20 % of this feedback packet. An estimator that judged each packet
      // alone would back off here, so loss has to be weighed over more than one.
      if (round % 3 == 0 && k == 2) a.arrival_us.reset();
      f.packets.push_back(a);
      t += 5ms;
    }
    estimator.on_feedback(f, t);
  }
  EXPECT_GE(estimator.estimate(), 2'000'000);
}

TEST(MediaStack, AudioLevelOfPcm) {
  std::vector<std::int16_t> silence(960, 0), full(960, 32767), tenth(960, 3277);
  EXPECT_EQ(audio_level_of(silence), 127);
  EXPECT_EQ(audio_level_of(full), 0);
  // The level is the distance below full scale in dB: 3277 is a tenth of 32767, which gives 20.
  // Silence has no finite value and is reported as 127.
  EXPECT_EQ(audio_level_of(tenth), 20);
}

}  // namespace
}  // namespace wl::webrtc::test
