/*
 * Pins down the bounded frame channel: a full one drops its oldest frames yet still accepts the
 * new one, and each end notices when its counterpart is gone.
 */
#include <gtest/gtest.h>

#include "meetaudio/frame_channel.h"

namespace wl {
namespace {

// A holder that stops draining keeps only the newest 50 frames.
TEST(FrameChannel, HoldsTheNewest50Frames) {
  auto [sender, receiver] = make_frame_channel();
  for (std::int16_t i = 0; i < 60; ++i) ASSERT_TRUE(sender.send(AudioFrame(960, i)));
  EXPECT_EQ(receiver.waiting(), 50u);
  // The frames carry 0 to 59; with room for 50, 0 to 9 were dropped.
  EXPECT_EQ(receiver.try_receive()->front(), 10);
  EXPECT_EQ(receiver.waiting(), 49u);
}

TEST(FrameChannel, EachEndSeesTheOtherGo) {
  auto [sender, receiver] = make_frame_channel();
  {
    // Moving the sender into this scope lets its destructor signal the end.
    FrameSender gone = std::move(sender);
    EXPECT_TRUE(gone.send(AudioFrame(960, 1)));
    EXPECT_FALSE(receiver.sender_gone());
  }
  EXPECT_TRUE(receiver.sender_gone());
  EXPECT_EQ(receiver.try_receive()->front(), 1);  // what was sent before stays
  EXPECT_FALSE(receiver.try_receive());

  auto [sender2, receiver2] = make_frame_channel();
  receiver2 = FrameReceiver();
  EXPECT_FALSE(sender2.send(AudioFrame(960, 1)));
}

}  // namespace
}  // namespace wl
