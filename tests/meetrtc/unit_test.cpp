#include <gtest/gtest.h>

#include "meete2e/sealed_media.h"
#include "meetrtc/media_types.h"
#include "meetrtc/receive_path.h"
#include "meetrtc/rtc_loop.h"
#include "meetrtc/rtp_media.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

TEST(ReplayWindow, SequencesAcceptEachCounterOnceWithinSixtyFourBehind) {
  struct Step {
    std::uint32_t counter;
    bool accepted;
  };
  const std::vector<std::vector<Step>> cases = {
      {{10, true}, {11, true}, {10, false}},
      {{10, true}, {9, true}, {9, false}},
      {{100, true}, {36, true}, {36, false}, {35, false}},
      {{100, true}, {200, true}, {150, true}, {150, false}, {100, false}},
      {{5, true}, {5, false}},
  };
  for (const auto& sequence : cases) {
    ReplayWindow window;
    for (const auto& step : sequence) EXPECT_EQ(window.check(step.counter), step.accepted) << step.counter;
  }
}

TEST(KeyFrame, RecognisesIdrAndSequenceParameterSets) {
  const std::vector<std::pair<Bytes, bool>> cases = {
      {{0, 0, 1, 0x65, 0}, true},
      {{0, 0, 1, 0x65}, false},
      {{0, 0, 0, 1, 0x67}, true},
      {{0, 0, 1, 0x41, 0}, false},
      {{0, 0, 1, 0x41, 0x11, 0, 0, 1, 0x65}, false},  // a start code in the last four bytes is not read
      {{0, 0, 1, 0x41, 0x11, 0, 0, 1, 0x65, 0}, true},
  };
  for (const auto& [unit, key] : cases) EXPECT_EQ(is_key_frame(unit), key);
}

TEST(AudioQueueDepth, ReadsOnlyPlainUnsignedNumbers) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 3}, {"", 3}, {"-1", 3}, {"+", 3}, {"viel", 3}, {"+5", 5}, {"0", 0}, {"7", 7},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 3}, {" 5", 3}};
  for (const auto& [text, depth] : cases) EXPECT_EQ(audio_queue_depth_from(text), depth) << text.value_or("-");
}

TEST(ReceiveWait, IsClampedAndRoundedUp) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(receive_wait(now - 5ms, now), 1ms);
  EXPECT_EQ(receive_wait(now + 3s, now), 10ms);
  EXPECT_EQ(receive_wait(now + 2500us, now), 3ms);
  EXPECT_EQ(receive_wait(now + 500us, now), 1ms);
}

TEST(MediaEventQueue, KeepsAboutOneSecondAndCountsWhatItDrops) {
  MediaEventQueue queue;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) queue.send(media_event::Status{std::to_string(i)}, start + i * 20ms);
  // Sent over two seconds: only the last second remains.
  EXPECT_LE(queue.waiting(), 51u);
  EXPECT_GE(queue.waiting(), 50u);
  EXPECT_EQ(queue.dropped() + queue.waiting(), 100u);
  auto first = queue.try_receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<media_event::Status>(*first).text, std::to_string(100 - queue.waiting() - 1));

  MediaEventQueue burst;
  for (std::size_t i = 0; i < MediaEventQueue::kMediaEventCap + 10; ++i) burst.send(media_event::Verbunden{}, start);
  EXPECT_EQ(burst.waiting(), MediaEventQueue::kMediaEventCap);
  EXPECT_EQ(burst.dropped(), 10u);
}

TEST(AnswerQueue, GivesTheOldestFirst) {
  AnswerQueue answers;
  answers.push("eins");
  answers.push("zwei");
  EXPECT_EQ(answers.take_oldest(), "eins");
  EXPECT_EQ(answers.take_oldest(), "zwei");
  EXPECT_FALSE(answers.take_oldest());
}

Bytes sample_access_unit(std::size_t slice_size) {
  Bytes unit = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80, 0, 0, 0, 1, 0x65};
  for (std::size_t i = 0; i < slice_size; ++i) unit.push_back(static_cast<std::uint8_t>(i * 7 + 1) | 1);
  return unit;
}

// The writer's packets get an SSRC as the stack would set it.
std::vector<Bytes> with_ssrc(std::vector<Bytes> packets, std::uint32_t ssrc) {
  for (auto& p : packets)
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<std::uint8_t>(ssrc >> (24 - 8 * i));
  return packets;
}

TEST(RtpMedia, AccessUnitsSurviveFragmentationAndLossIsReportedOnTheNextUnit) {
  RtpPacketWriter writer;
  RtpFrameAssembler assembler;
  const Bytes unit = sample_access_unit(5000);
  auto packets = with_ssrc(writer.h264_packets(127, 9000, unit), 42);
  ASSERT_GT(packets.size(), 4u);
  for (const auto& p : packets) EXPECT_LE(p.size(), 12 + kRtpPayloadLimit);
  std::optional<AssembledFrame> frame;
  for (const auto& p : packets) {
    EXPECT_FALSE(frame);
    frame = assembler.add(p, true);
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, unit);
  EXPECT_EQ(frame->ssrc, 42u);
  EXPECT_FALSE(frame->loss_before);

  // A fragment of the second unit goes missing: that unit never appears, the third reports the loss.
  auto second = with_ssrc(writer.h264_packets(127, 12000, unit), 42);
  second.erase(second.begin() + 2);
  for (const auto& p : second) EXPECT_FALSE(assembler.add(p, true));
  std::optional<AssembledFrame> third;
  for (const auto& p : with_ssrc(writer.h264_packets(127, 15000, unit), 42)) third = assembler.add(p, true);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->loss_before);
  EXPECT_EQ(third->payload, unit);
}

Bytes rtp_packet(std::uint16_t sequence, bool marker, Bytes body) {
  Bytes p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 127), static_cast<std::uint8_t>(sequence >> 8),
             static_cast<std::uint8_t>(sequence), 0, 0, 0, 9, 0, 0, 0, 1};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

TEST(RtpMedia, MalformedPacketsAreDropped) {
  const std::vector<std::vector<Bytes>> cases = {
      {rtp_packet(1, true, {0x7C, 0x45, 1, 2, 3})},                  // FU-A without its start
      {rtp_packet(1, true, {0x78, 0, 9, 0x65, 1})},                  // STAP-A length past the end
      {rtp_packet(1, true, {0x78, 0, 0})},                           // STAP-A with an empty unit
      {rtp_packet(1, true, {})},                                     // no payload
      {Bytes{0x80, 127, 0}},                                         // shorter than a header
      {rtp_packet(1, true, {0x1F, 1})},                              // a NAL type RTP does not carry
  };
  for (const auto& packets : cases) {
    RtpFrameAssembler assembler;
    for (const auto& p : packets) EXPECT_FALSE(assembler.add(p, true));
  }
  RtpFrameAssembler assembler;
  auto good = assembler.add(rtp_packet(2, true, {0x78, 0, 2, 0x67, 1, 0, 2, 0x68, 2}), true);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->payload, (Bytes{0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2}));
}

TEST(SealedCounters, AreReadFromAudioFramesAndAccessUnits) {
  auto keys = derive_media_keys(std::array<std::uint8_t, 32>{7});
  ASSERT_TRUE(keys);
  const StreamSalt salt{1, 2, 3, 4, 5, 6};
  const Bytes sealed_audio = seal_media_frame(*keys, MediaKind::audio, salt, 77, 0, Bytes{1, 2, 3});
  EXPECT_EQ(sealed_audio_counter(sealed_audio), 77u);
  EXPECT_FALSE(sealed_audio_counter(Bytes(22, 0xE2)));
  Bytes wrong_marker = sealed_audio;
  wrong_marker[0] = 0xE3;
  EXPECT_FALSE(sealed_audio_counter(wrong_marker));

  auto sealed_unit = seal_h264_access_unit(*keys, salt, 0x01000003, sample_access_unit(300));
  ASSERT_TRUE(sealed_unit);
  EXPECT_EQ(sealed_unit_counter(*sealed_unit), 0x01000003u);
  EXPECT_FALSE(sealed_unit_counter(Bytes{0, 0, 0, 1, 0x67, 0x42}));
}

TEST(PictureLoss, IsAPayloadSpecificFeedbackPacket) {
  const Bytes pli = picture_loss_indication(0x01020304, 0x0a0b0c0d);
  EXPECT_EQ(pli, (Bytes{0x81, 206, 0, 2, 1, 2, 3, 4, 0x0a, 0x0b, 0x0c, 0x0d}));
}

}  // namespace
}  // namespace wl
