/*
 * Runs the send and receive steps one pass at a time against the fake stack. Each call is given
 * its instant, so pacing, drops and key frame limits come out as exact numbers with no waiting.
 * Send cases fill the queues, call tick and read the counters, the state and the recorded writes;
 * receive cases hand in payloads and read the event queue. State carries over from call to call
 * within a case, so the order of calls is part of what is checked.
 */
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>

#include "meete2e/sealed_media.h"
#include "meetrtc/receive_path.h"
#include "meetrtc/send_path.h"
#include "meetrtc/fake_stack.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

// The default of 960 samples is 20 ms at 48 kHz. Every frame starts at phase 0, so two frames of
// one length are identical.
std::vector<std::int16_t> tone_frame(int samples = 960) {
  std::vector<std::int16_t> frame(static_cast<std::size_t>(samples));
  for (int i = 0; i < samples; ++i) frame[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 48000.0));
  return frame;
}

MediaKeys test_keys() {
  auto keys = derive_media_keys(std::array<std::uint8_t, 32>{9, 9, 9});
  EXPECT_TRUE(keys);
  return *keys;
}

class SendPath : public ::testing::Test {
 protected:
  // Has to run before the first tick. The mids match those of negotiate_all, and the state gets
  // the fixture's own unit queues, so what a test sends to camera or screen is what the step
  // drains.
  void open(std::uint64_t depth) {
    auto opened = open_send_state(start, depth);
    ASSERT_TRUE(opened);
    state = std::move(*opened);
    state.audio_mid = "0";
    state.camera.mid = "1";
    state.camera.units = camera;
    state.screen.mid = "2";
    state.screen.units = screen;
  }
  Status tick(Instant now) {
    SendContext context{stack, stats, events, keys, muted, now};
    return send_step(state, frames, context);
  }
  MediaStats counters() const { return stats->get(); }

  Instant start = std::chrono::steady_clock::now();
  test::FakeStack stack;
  SharedMediaStats stats = std::make_shared<Guarded<MediaStats>>();
  MediaEventQueue events;
  std::optional<MediaKeys> keys;
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  AudioFrameQueue frames = std::make_shared<DrainQueue<std::vector<std::int16_t>>>();
  UnitQueue camera = std::make_shared<DrainQueue<Bytes>>();
  UnitQueue screen = std::make_shared<DrainQueue<Bytes>>();
  SendState state;
};

TEST_F(SendPath, DepthThreeWithFiveFramesDropsTwoAndSendsOne) {
  stack.negotiate_all();
  open(3);
  for (int i = 0; i < 5; ++i) frames->send(tone_frame());
  ASSERT_TRUE(tick(start).ok());
  EXPECT_EQ(counters().audio_dropped, 2u);
  // Taken after the drop but before the send: five frames come in, two go over the depth, three
  // are counted and one leaves, which makes the two below.
  EXPECT_EQ(counters().audio_queue, 3u);
  EXPECT_EQ(counters().audio_sent, 1u);
  EXPECT_EQ(state.audio_send_queue.size(), 2u);
  ASSERT_EQ(stack.written.size(), 1u);
  EXPECT_EQ(stack.written[0].write.payload_type, 111);
  EXPECT_EQ(stack.written[0].write.clock_rate, 48000u);
}

TEST_F(SendPath, DepthZeroSendsNothing) {
  stack.negotiate_all();
  open(0);
  for (int t = 0; t < 3; ++t) {
    frames->send(tone_frame());
    frames->send(tone_frame());
    ASSERT_TRUE(tick(start + t * 20ms).ok());
  }
  EXPECT_EQ(counters().audio_dropped, 6u);
  EXPECT_EQ(counters().audio_queue, 0u);
  EXPECT_TRUE(stack.written.empty());
}

TEST_F(SendPath, MutedFramesAreCountedAndTheClockKeepsRunning) {
  stack.negotiate_all();
  open(3);
  muted->store(true);
  for (int t = 0; t < 3; ++t) {
    frames->send(tone_frame());
    ASSERT_TRUE(tick(start + t * 20ms).ok());
  }
  EXPECT_TRUE(stack.written.empty());
  EXPECT_EQ(counters().audio_sent, 0u);
  EXPECT_EQ(state.audio_send_queue.size(), 0u);
  muted->store(false);
  frames->send(tone_frame());
  ASSERT_TRUE(tick(start + 60ms).ok());
  ASSERT_EQ(stack.written.size(), 1u);
  // The three muted frames were used up unsent but moved the media time on by 960 each, so the
  // first audible frame carries 2880 rather than 0.
  EXPECT_EQ(stack.written[0].write.media_time, 3u * 960);
}

TEST_F(SendPath, StallOfFiftyMillisecondsCatchesUpAndTwoHundredResets) {
  stack.negotiate_all();
  open(10);
  ASSERT_TRUE(tick(start).ok());  // deadline now start + 20 ms
  for (int i = 0; i < 6; ++i) frames->send(tone_frame());
  // 50 ms late: the deadline trails by less than 100 ms, so each pass sends until it has caught up.
  const Instant late = start + 70ms;
  for (int pass = 0; pass < 4; ++pass) ASSERT_TRUE(tick(late).ok());
  EXPECT_EQ(stack.written.size(), 3u);  // deadlines 20, 40 and 60 ms were due; 80 ms is not
  EXPECT_EQ(state.audio_deadline, start + 80ms);

  // 200 ms late: the deadline jumps to now, so this pass and the next each send, then the rhythm resumes.
  const Instant stalled = start + 300ms;
  // The deadline of 80 ms trails by 220 ms here. After two sends it stands at stalled + 20 ms, so
  // the third pass sends nothing and one of the six frames stays queued.
  ASSERT_TRUE(tick(stalled).ok());
  ASSERT_TRUE(tick(stalled).ok());
  ASSERT_TRUE(tick(stalled).ok());
  EXPECT_EQ(stack.written.size(), 5u);
  EXPECT_EQ(state.audio_deadline, stalled + 20ms);
}

TEST_F(SendPath, UnitsBeforeNegotiationAreDroppedWithoutUsingACounter) {
  // With keys set, a unit that got as far as sealing would move the counter; it stays at 0 because
  // the unit is taken from the queue and dropped before that.
  keys = test_keys();
  open(3);
  camera->send(Bytes{0, 0, 0, 1, 0x65, 1, 2, 3});
  ASSERT_TRUE(tick(start).ok());
  EXPECT_TRUE(stack.written.empty());
  EXPECT_EQ(state.camera.seal_counter, 0u);
  EXPECT_EQ(camera->waiting(), 0u);
  EXPECT_FALSE(state.camera.payload_type);
}

TEST_F(SendPath, VideoMediaTimeFollowsTheWriteInstant) {
  stack.negotiate_all();
  open(3);
  // 15 frames per second: 6000 ticks of the 90 kHz clock apart, not 3000.
  for (int i = 0; i < 3; ++i) {
    camera->send(Bytes{0, 0, 0, 1, 0x41, 1});
    ASSERT_TRUE(tick(start + i * 66'667us).ok());
  }
  std::vector<std::uint64_t> times;
  for (const auto& w : stack.written)
    if (w.mid == "1") times.push_back(w.write.media_time);
  ASSERT_EQ(times.size(), 3u);
  // 66,667 us at 90 ticks per ms is 6000.03 ticks; the tolerance of 2 covers rounding of the
  // separate instants.
  EXPECT_NEAR(static_cast<double>(times[1] - times[0]), 6000, 2);
  EXPECT_NEAR(static_cast<double>(times[2] - times[1]), 6000, 2);
  EXPECT_EQ(stack.written.back().write.payload_type, 127);  // first H.264 entry the media lists
}

TEST_F(SendPath, SealedStreamsHaveTheirOwnCountersAndSalts) {
  stack.negotiate_all();
  keys = test_keys();
  open(3);
  camera->send(Bytes{0, 0, 0, 1, 0x65, 1, 2, 3, 4});
  screen->send(Bytes{0, 0, 0, 1, 0x65, 1, 2, 3, 4});
  frames->send(tone_frame());
  ASSERT_TRUE(tick(start).ok());
  // A pass writes audio, then camera, then screen, and the indexes below rely on that order.
  ASSERT_EQ(stack.written.size(), 3u);
  EXPECT_EQ(sealed_audio_counter(stack.written[0].payload), 0u);
  EXPECT_EQ(sealed_unit_counter(stack.written[1].payload), 0u);
  EXPECT_EQ(sealed_unit_counter(stack.written[2].payload), 0u);
  // All three streams share the keys and count from 0, so equal counters occur on each; the salts
  // are what tells them apart.
  EXPECT_NE(state.camera.salt, state.screen.salt);
  EXPECT_NE(state.audio_salt, state.camera.salt);
  // Each opens with the meeting's keys.
  EXPECT_TRUE(open_audio_frame(*keys, stack.written[0].payload));
  EXPECT_TRUE(open_h264_access_unit(*keys, stack.written[1].payload));
}

TEST_F(SendPath, RefusedWritesReportAndKeepGoing) {
  stack.negotiate_all();
  stack.refuse_with = "voll";
  open(3);
  frames->send(tone_frame());
  camera->send(Bytes{0, 0, 0, 1, 0x41, 1});
  screen->send(Bytes{0, 0, 0, 1, 0x41, 1});
  // A refused write does not fail the step: the pass goes on to the next stream and still returns
  // ok.
  ASSERT_TRUE(tick(start).ok());
  std::vector<std::string> texts;
  while (auto e = events.try_receive()) texts.push_back(std::get<media_event::Status>(*e).text);
  EXPECT_EQ(texts, (std::vector<std::string>{"senden: voll", "Bild senden: voll", "Bildschirm senden: voll"}));
}

TEST_F(SendPath, AFrameOfInvalidSizeEndsWithAnOpusError) {
  stack.negotiate_all();
  open(3);
  // 700 samples are about 14.6 ms, which is no Opus frame length. Unlike a refused write, the
  // encoder's error ends the step with a failure.
  frames->send(tone_frame(700));
  auto sent = tick(start);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error_text().rfind("Opus: ", 0), 0u);
}

class ReceivePath : public ::testing::Test {
 protected:
  // The 5 is the ssrc that a key frame request carries back. The default payload type 111 is for
  // audio; video cases pass 127.
  void receive(std::string mid, Bytes payload, Instant now, bool loss = false, std::uint8_t pt = 111) {
    ReceiveContext context{stack, track_map, stats, events, keys, now};
    receive_media(state, ReceivedMedia{std::move(mid), pt, 5, std::move(payload), loss}, context);
  }
  std::vector<MediaEvent> drain() {
    std::vector<MediaEvent> out;
    while (auto e = events.try_receive()) out.push_back(std::move(*e));
    return out;
  }
  // A new encoder for each packet keeps packets independent of one another. opus_encode returns a
  // negative code on failure, and the max keeps that from turning into a huge size.
  Bytes opus_packet(int samples = 960) {
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::uint8_t> out(2000);
    const auto pcm = tone_frame(samples);
    const int n = opus_encode(encoder, pcm.data(), samples, out.data(), 2000);
    opus_encoder_destroy(encoder);
    EXPECT_GT(n, 0);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }

  test::FakeStack stack;
  TrackMap track_map = new_track_map();
  SharedMediaStats stats = std::make_shared<Guarded<MediaStats>>();
  MediaEventQueue events;
  std::optional<MediaKeys> keys;
  ReceiveState state;
  Instant now = std::chrono::steady_clock::now();
};

TEST_F(ReceivePath, UnmappedVideoGoesToParticipantZero) {
  stack.negotiate_all();
  // Only the screen is mapped, so the same bytes on both mids show that participant and screen
  // flag come from the map. 0x65 has NAL type 5 (0x65 & 0x1F), an IDR slice, hence the key frame
  // flag.
  update_shared_peer_map(track_map, "2", 77, true);
  receive("1", Bytes{0, 0, 0, 1, 0x65, 1, 2}, now, false, 127);
  receive("2", Bytes{0, 0, 0, 1, 0x65, 1, 2}, now, false, 127);
  auto out = drain();
  ASSERT_EQ(out.size(), 2u);
  const auto& unmapped = std::get<media_event::Bild>(out[0]);
  EXPECT_EQ(unmapped.peer, 0u);
  EXPECT_FALSE(unmapped.bildschirm);
  EXPECT_TRUE(unmapped.keyframe);
  EXPECT_EQ(unmapped.codec, "H264");
  const auto& mapped = std::get<media_event::Bild>(out[1]);
  EXPECT_EQ(mapped.peer, 77u);
  EXPECT_TRUE(mapped.bildschirm);
}

TEST_F(ReceivePath, EachAudioMidHasItsOwnDecoderAndTonNamesIt) {
  update_shared_peer_map(track_map, "3", 5, false);
  update_shared_peer_map(track_map, "4", 5, false);
  receive("3", opus_packet(), now);
  receive("4", opus_packet(), now);
  receive("7", opus_packet(), now);  // unmapped: participant 0, yet a decoder of its own
  // Decoders are kept by mid, not by participant: mids 3 and 4 both belong to participant 5 and
  // still get one each.
  EXPECT_EQ(state.decoders.size(), 3u);
  auto out = drain();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(std::get<media_event::Ton>(out[0]).peer, 5u);
  EXPECT_EQ(std::get<media_event::Ton>(out[0]).mid, "3");
  EXPECT_EQ(std::get<media_event::Ton>(out[1]).mid, "4");
  EXPECT_EQ(std::get<media_event::Ton>(out[2]).peer, 0u);
  EXPECT_EQ(std::get<media_event::Ton>(out[0]).pcm.size(), 960u);
  EXPECT_EQ(stats->get().audio_received, 3u);
}

TEST_F(ReceivePath, BadAudioIsDroppedSilently) {
  receive("0", opus_packet(1920), now);  // 40 ms does not fit 960 samples
  receive("0", Bytes{}, now);
  keys = test_keys();
  const Bytes good = seal_media_frame(*keys, MediaKind::audio, StreamSalt{}, 1, 0, opus_packet());
  receive("0", Bytes(good.begin(), good.begin() + 28), now);  // header and tag, no payload
  Bytes wrong_marker = good;
  wrong_marker[0] = 0xE1;
  receive("0", wrong_marker, now);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(stats->get().audio_received, 0u);
  // The intact frame still passes, so the two damaged copies did not use up its place in the
  // replay check.
  receive("0", good, now);
  EXPECT_EQ(drain().size(), 1u);
  receive("0", good, now);  // replayed
  EXPECT_TRUE(drain().empty());
}

TEST_F(ReceivePath, SealedVideoIsCheckedAgainstReplayOnlyAfterItOpens) {
  stack.negotiate_all();
  keys = test_keys();
  const Bytes unit{0, 0, 0, 1, 0x65, 1, 2, 3, 4, 5};
  auto sealed = [&](std::uint32_t counter) { return *seal_h264_access_unit(*keys, StreamSalt{}, counter, unit); };
  receive("1", sealed(10), now, false, 127);
  Bytes forged = sealed(11);
  forged.back() ^= 1;
  receive("1", forged, now, false, 127);  // does not open: counter 11 stays free
  receive("1", sealed(11), now, false, 127);
  receive("1", sealed(10), now, false, 127);  // replay
  auto out = drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::get<media_event::Bild>(out[0]).data, unit);
  // Counts units as they arrive, the forged and the replayed one included, whereas the rejected
  // audio above left audio_received at 0.
  EXPECT_EQ(stats->get().video_received, 4u);
}

TEST_F(ReceivePath, KeyFrameRequestsFollowUnrepairedLossAtMostOncePerSecond) {
  stack.negotiate_all();
  const Bytes delta{0, 0, 0, 1, 0x41, 1, 2};
  const Bytes key{0, 0, 0, 1, 0x65, 1, 2};
  receive("1", delta, now, false, 127);
  receive("1", delta, now + 500ms, false, 127);
  receive("1", delta, now + 1000ms, false, 127);
  // Without a key frame so far, the units at 0 and 1000 ms ask; the one at 500 ms comes too soon
  // after the first.
  EXPECT_EQ(stack.key_frame_requests.size(), 2u);
  receive("1", key, now + 1100ms, false, 127);
  receive("1", delta, now + 2500ms, false, 127);
  EXPECT_EQ(stack.key_frame_requests.size(), 2u);  // the key frame has come
  // A later loss that could not be repaired asks again, still at most once a second.
  receive("1", delta, now + 2600ms, true, 127);
  // The loss at 2600 ms asked at once. This unit is 100 ms later and held back; the next, 1100 ms
  // after the request, asks again because no key frame has come since.
  receive("1", delta, now + 2700ms, false, 127);
  receive("1", delta, now + 3700ms, false, 127);
  EXPECT_EQ(stack.key_frame_requests.size(), 4u);
  EXPECT_EQ(stack.key_frame_requests.back(), (std::pair<std::string, std::uint32_t>{"1", 5}));
}

}  // namespace
}  // namespace wl
