// Frame slots, status texts and the track map shared between threads.
#include <gtest/gtest.h>

#include <thread>

#include "meetvideo/frame_cells.h"

namespace wl {
namespace {

TEST(FrameSlot, EmptyGivesNothingAndAFrameIsTakenOnce) {
  const FrameSlot slot = new_frame_slot();
  // A fresh slot returns an empty result at once and does not wait for a frame.
  EXPECT_FALSE(take_shared_slot(slot));
  put_shared_slot(slot, VideoFrame{Bytes(6, 1), 2, 2});
  put_shared_slot(slot, VideoFrame{Bytes(6, 7), 2, 2});  // the newest wins
  auto frame = take_shared_slot(slot);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bytes, Bytes(6, 7));
  EXPECT_FALSE(take_shared_slot(slot));
}

TEST(FrameSlot, TakingMovesTheBytesWithoutCopying) {
  const FrameSlot slot = new_frame_slot();
  VideoFrame frame{Bytes(1000, 3), 20, 33};
  // Noted before the move. The same address after taking shows that the buffer was moved both into
  // the slot and out of it.
  const std::uint8_t* data = frame.bytes.data();
  put_shared_slot(slot, std::move(frame));
  auto taken = take_shared_slot(slot);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes.data(), data);
}

TEST(FrameSlot, ReaderOnAnotherThreadOnlyEverSeesWholeFrames) {
  const FrameSlot slot = new_frame_slot();
  std::thread writer([slot] {
    // Each frame is filled with its own number, so a mixture of two frames would fail the
    // comparison below.
    for (std::uint8_t n = 1; n <= 200; ++n) put_shared_slot(slot, VideoFrame{Bytes(4096, n), 64, 42});
  });
  std::uint8_t last = 0;
  // The reader may miss frames but must not see one twice or go backwards. The loop ends because
  // nothing overwrites frame 200, which waits in the slot until taken.
  while (last < 200) {
    if (auto frame = take_shared_slot(slot)) {
      EXPECT_EQ(frame->bytes, Bytes(4096, frame->bytes[0]));
      EXPECT_GT(frame->bytes[0], last);
      last = frame->bytes[0];
    }
  }
  writer.join();
}

TEST(StatusText, CopyShowsTheLatestText) {
  const StatusText text = new_status_text();
  EXPECT_EQ(copy_shared_bytes(text), "");
  set_shared_text(text, "Kamera neu geoeffnet");
  EXPECT_EQ(copy_shared_bytes(text), "Kamera neu geoeffnet");
  // Unlike a frame slot, reading does not empty it.
  EXPECT_EQ(copy_shared_bytes(text), "Kamera neu geoeffnet");
}

TEST(TrackMap, SecondUpdateForOneMidReplacesTheFirst) {
  const TrackMap map = new_track_map();
  EXPECT_FALSE(look_up_track(map, "0"));
  update_shared_peer_map(map, "1", 7, false);
  update_shared_peer_map(map, "1", 9, true);
  update_shared_peer_map(map, "2", 7, false);
  EXPECT_EQ(look_up_track(map, "1"), (TrackOwner{9, true}));
  EXPECT_EQ(look_up_track(map, "2"), (TrackOwner{7, false}));
  // Three updates leave two entries: the mid is the key, so participant 7 could own several
  // tracks.
  EXPECT_EQ(map->with([](std::unordered_map<std::string, TrackOwner>& tracks) { return tracks.size(); }), 2u);
}

}  // namespace
}  // namespace wl
