/*
 * Exercises the receiving side of the media path with hand-made input, needing neither a network
 * nor a peer. Pure functions run through tables of input and expected result, while the replay
 * window and the two queues are driven step by step, because their answers depend on what came
 * before. Times are passed in as arguments, so nothing here sleeps. The last test seals sample
 * media first and then reads the counters back from the sealed bytes.
 */
#include <gtest/gtest.h>

#include "meete2e/sealed_media.h"
#include "meetrtc/media_types.h"
#include "meetrtc/receive_path.h"
#include "meetrtc/rtc_loop.h"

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
  // Each sequence gets a fresh window. After 100, counter 36 is exactly 64 behind and still
  // accepted once; 35 is 65 behind and refused although it was never seen.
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
  // The low five bits of the byte after the start code decide: 0x65 gives 5 (IDR slice), 0x67
  // gives 7 (SPS), 0x41 gives 1 (ordinary slice).
  for (const auto& [unit, key] : cases) EXPECT_EQ(is_key_frame(unit), key);
}

TEST(AudioQueueDepth, ReadsOnlyPlainUnsignedNumbers) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 3}, {"", 3}, {"-1", 3}, {"+", 3}, {"viel", 3}, {"+5", 5}, {"0", 0}, {"7", 7},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 3}, {" 5", 3}};
  // Text that is not a plain number, or that exceeds 64 bits, falls back to 3.
  for (const auto& [text, depth] : cases) EXPECT_EQ(audio_queue_depth_from(text), depth) << text.value_or("-");
}

TEST(ReceiveWait, IsClampedAndRoundedUp) {
  const auto now = std::chrono::steady_clock::now();
  // A deadline already past still waits 1 ms, never zero.
  EXPECT_EQ(receive_wait(now - 5ms, now), 1ms);
  EXPECT_EQ(receive_wait(now + 3s, now), 10ms);
  EXPECT_EQ(receive_wait(now + 2500us, now), 3ms);
  EXPECT_EQ(receive_wait(now + 500us, now), 1ms);
}

TEST(MediaEventQueue, KeepsAboutOneSecondAndCountsWhatItDrops) {
  MediaEventQueue queue;
  const auto start = std::chrono::steady_clock::now();
  // The last event is sent at 1980 ms, so one second back reaches 980 ms, event 49: 51 events
  // remain, or 50 if the edge is left out.
  for (int i = 0; i < 100; ++i) queue.send(media_event::Status{std::to_string(i)}, start + i * 20ms);
  // Sent over two seconds: only the last second remains.
  EXPECT_LE(queue.waiting(), 51u);
  EXPECT_GE(queue.waiting(), 50u);
  EXPECT_EQ(queue.dropped() + queue.waiting(), 100u);
  auto first = queue.try_receive();
  ASSERT_TRUE(first);
  // One event has just been taken: with 51 kept, 50 still wait, and 100 - 50 - 1 names event 49.
  EXPECT_EQ(std::get<media_event::Status>(*first).text, std::to_string(100 - queue.waiting() - 1));

  MediaEventQueue burst;
  // Equal send times rule out dropping by age, leaving the cap alone to act.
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
  // Setting the lowest bit keeps zero bytes out of the slice, so no start code can appear inside
  // it.
  for (std::size_t i = 0; i < slice_size; ++i) unit.push_back(static_cast<std::uint8_t>(i * 7 + 1) | 1);
  return unit;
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

  // The counter needs more than 24 bits, so losing its top byte would show.
  auto sealed_unit = seal_h264_access_unit(*keys, salt, 0x01000003, sample_access_unit(300));
  ASSERT_TRUE(sealed_unit);
  EXPECT_EQ(sealed_unit_counter(*sealed_unit), 0x01000003u);
  EXPECT_FALSE(sealed_unit_counter(Bytes{0, 0, 0, 1, 0x67, 0x42}));
}

}  // namespace
}  // namespace wl
