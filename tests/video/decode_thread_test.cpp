/*
 * Checks how H.264 units get from feed_decoder through the queue to the decode thread and into the
 * shared picture slot. The first test holds the queue itself, so the backlog rule can be seen with
 * no thread taking units away. The others run the real thread on freshly encoded pictures and wait
 * for the decoded count or for a key-frame request in the outbox. As units are handled in the
 * order they were fed, such a request also shows that the units before it are done.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "support/tempenv/temp_env.h"
#include "viewer/decode_thread.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;

// Keeps what the viewer side sends. The decode thread pushes while the test reads, hence the mutex
// and the copy that `sent` returns.
class RecordingOutbox : public SessionOutbox {
 public:
  bool push(WireMessage message) override {
    std::lock_guard guard(mutex_);
    sent_.push_back(std::move(message));
    return true;
  }
  std::vector<WireMessage> sent() {
    std::lock_guard guard(mutex_);
    return sent_;
  }
  // Counts in a snapshot and takes no lock itself: `sent` locks the mutex, which cannot be locked
  // twice by one thread.
  std::size_t count(WireKind kind) {
    std::size_t n = 0;
    for (const auto& m : sent()) n += m.kind() == kind ? 1 : 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<WireMessage> sent_;
};

struct Viewer {
  test::IsolatedFolders folders;
  SharedHost shared = std::make_shared<SharedHostState>();
  std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
  Viewer() {
    folders.env.set("TN_CONFIG", (folders.root / "data").string());
    std::filesystem::create_directories(folders.root / "data");
    // Key-frame requests go out through this slot, so without the outbox the tests would see none.
    shared->session_outbox.set(outbox);
  }
  // Polls every 2 ms. `done` is asked before the clock, so a condition that already holds succeeds
  // whatever the time-out.
  template <class Pred>
  bool wait(Pred done, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
};

// A handle whose queue the test holds instead of a thread.
struct HeldHandle {
  DecoderHandle handle;
  ThreadQueueReceiver<DecodeJob> jobs;
};
// Starts with nothing pending and no key frame awaited. With no thread behind the queue nothing
// lowers `pending`; taking a job out in the test leaves the number as it is.
HeldHandle held_handle() {
  auto [sender, receiver] = make_thread_queue<DecodeJob>();
  return {DecoderHandle{std::move(sender), std::make_shared<std::atomic<std::int64_t>>(0),
                        std::make_shared<std::atomic<bool>>(false)},
          std::move(receiver)};
}

// The limit in numbers: at 24 pending a non-key unit is still queued and makes it 25; at 25 the
// next one is dropped, the number stays, the waiting flag is set and one request is sent.
TEST(FeedDecoder, BacklogDropsNonKeyUnitsAndAsksOnceForAKeyFrame) {
  Viewer v;
  HeldHandle h = held_handle();
  h.handle.pending->store(24);
  feed_decoder(h.handle, *v.shared, 64, 64, false, Bytes{1});
  EXPECT_EQ(h.handle.pending->load(), 25);
  EXPECT_TRUE(h.jobs.pop_for(0ms));
  EXPECT_EQ(v.outbox->count(WireKind::KeyFrameRequest), 0u);

  feed_decoder(h.handle, *v.shared, 64, 64, false, Bytes{2});
  EXPECT_EQ(h.handle.pending->load(), 25);
  EXPECT_FALSE(h.jobs.pop_for(0ms));
  EXPECT_TRUE(h.handle.waiting_for_key->load());
  EXPECT_EQ(v.outbox->count(WireKind::KeyFrameRequest), 1u);

  h.handle.pending->store(3);  // even with room again, non-key units wait for the key frame
  feed_decoder(h.handle, *v.shared, 64, 64, false, Bytes{3});
  EXPECT_FALSE(h.jobs.pop_for(0ms));
  EXPECT_EQ(v.outbox->count(WireKind::KeyFrameRequest), 1u);

  // A key unit gets in however long the backlog is, here 1000, and ends the waiting, since
  // decoding can start afresh from it.
  h.handle.pending->store(1000);
  feed_decoder(h.handle, *v.shared, 64, 64, true, Bytes{4});
  EXPECT_FALSE(h.handle.waiting_for_key->load());
  auto job = h.jobs.pop_for(0ms);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->key_frame);
  EXPECT_EQ(job->access_unit, Bytes{4});
}

// Encodes flat grey pictures of rising brightness, 40, 60, 80 and so on; from the twelfth on the
// value would wrap past 255. The units come back in encoding order, so the first one is the key
// frame the tests start from.
std::vector<EncodedPacket> encode_pictures(std::uint32_t w, std::uint32_t h, int count) {
  auto encoder = H264Encoder::create(w, h, 30, 2'000'000);
  EXPECT_TRUE(encoder);
  std::vector<EncodedPacket> units;
  for (int n = 0; n < count; ++n) {
    Bytes rgb(std::size_t{w} * h * 3, static_cast<std::uint8_t>(40 + 20 * n)), nv12;
    rgb_to_nv12(rgb, w, h, nv12);
    auto packets = (*encoder)->encode_nv12(nv12);
    EXPECT_TRUE(packets);
    for (auto& p : *packets) units.push_back(std::move(p));
  }
  return units;
}

TEST(DecodeThread, WaitsForAKeyFrameThenPublishesEachPicture) {
  Viewer v;
  auto units = encode_pictures(320, 240, 3);
  ASSERT_EQ(units.size(), 3u);
  std::optional<DecoderHandle> handle;
  ensure_decode_thread(handle, v.shared);
  ASSERT_TRUE(handle);
  const auto* first = &handle->pending;
  ensure_decode_thread(handle, v.shared);
  EXPECT_EQ(&handle->pending, first);

  // The thread has no decoder yet: a non-key unit is answered with a key-frame request.
  feed_decoder(*handle, *v.shared, 320, 240, false, units[1].bytes);
  ASSERT_TRUE(v.wait([&] { return v.outbox->count(WireKind::KeyFrameRequest) == 1; }));
  EXPECT_FALSE(v.shared->latest_picture.get());

  for (auto& unit : units) feed_decoder(*handle, *v.shared, 320, 240, unit.key_frame, unit.bytes);
  ASSERT_TRUE(v.wait([&] { return v.shared->pictures_decoded.load() == 3; }));
  const auto picture = v.shared->latest_picture.get();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 320u);
  EXPECT_EQ(picture->height, 240u);
  EXPECT_EQ(picture->rgba.size(), 320u * 240u * 4u);
  // The sequence number counts published pictures; the refused unit has not used one up.
  EXPECT_EQ(picture->seq, 3u);
  EXPECT_EQ(v.shared->viewer_status.get(), "Verbunden - H.264 320x240 (h264)");
  // The thread lowers the number in its own time, so a direct check right after the third picture
  // could come too early.
  EXPECT_TRUE(v.wait([&] { return handle->pending->load() == 0; }));
}

TEST(DecodeThread, KeyFrameOfANewSizeReplacesTheDecoder) {
  Viewer v;
  std::optional<DecoderHandle> handle;
  ensure_decode_thread(handle, v.shared);
  for (auto& unit : encode_pictures(320, 240, 1)) feed_decoder(*handle, *v.shared, 320, 240, unit.key_frame, unit.bytes);
  ASSERT_TRUE(v.wait([&] { return v.shared->pictures_decoded.load() == 1; }));
  auto bigger = encode_pictures(640, 360, 2);
  // A non-key unit of the new size cannot be decoded by the old decoder: it asks for a key frame.
  feed_decoder(*handle, *v.shared, 640, 360, false, bigger[1].bytes);
  ASSERT_TRUE(v.wait([&] { return v.outbox->count(WireKind::KeyFrameRequest) == 1; }));
  // The key unit carries the new size, so the thread can build a decoder for it and go on; picture
  // and status then show 640x360.
  feed_decoder(*handle, *v.shared, 640, 360, true, bigger[0].bytes);
  ASSERT_TRUE(v.wait([&] { return v.shared->pictures_decoded.load() == 2; }));
  EXPECT_EQ(v.shared->latest_picture.get()->width, 640u);
  EXPECT_EQ(v.shared->viewer_status.get(), "Verbunden - H.264 640x360 (h264)");
}

TEST(DecodeThread, UnitsDecodedAfterTheSessionEndedPublishNothing) {
  Viewer v;
  std::optional<DecoderHandle> handle;
  ensure_decode_thread(handle, v.shared);
  auto small = encode_pictures(320, 240, 2);
  feed_decoder(*handle, *v.shared, 320, 240, small[0].key_frame, small[0].bytes);
  ASSERT_TRUE(v.wait([&] { return v.shared->pictures_decoded.load() == 1; }));

  // The session ends while units are still queued.
  close_decoder_output(*handle);
  v.shared->set_viewer_status("Sitzung beendet");
  v.shared->latest_picture.set(std::nullopt);
  auto bigger = encode_pictures(640, 360, 1);
  feed_decoder(*handle, *v.shared, 640, 360, true, bigger[0].bytes);
  // Handled after the key unit: a unit the new decoder cannot take asks for a key frame.
  feed_decoder(*handle, *v.shared, 320, 240, false, small[1].bytes);
  // This request is the proof that the 640x360 key unit has been handled. Without it the checks
  // could pass simply because the thread had not got that far.
  ASSERT_TRUE(v.wait([&] { return v.outbox->count(WireKind::KeyFrameRequest) == 1; }));

  EXPECT_EQ(v.shared->viewer_status.get(), "Sitzung beendet");
  EXPECT_FALSE(v.shared->latest_picture.get());
  EXPECT_EQ(v.shared->pictures_decoded.load(), 1u);
}

}  // namespace
}  // namespace wl
