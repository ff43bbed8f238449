#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <memory>
#include <string>

#include "crypto/sealing.h"
#include "viewer/host_messages.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

// A plain JPEG of one colour, made with the same library the viewer decodes with.
Bytes solid_jpeg(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return jpeg;
}

class ViewerMessages : public ::testing::Test {
 protected:
  ViewerMessages() {
    state.start = std::chrono::steady_clock::now();
    state.stats_time = state.start;
  }
  void apply(WireMessage message) { apply_host_message(state, shared, std::move(message)); }
  std::uint64_t seq() const {
    auto picture = shared->latest_picture.get();
    return picture ? picture->seq : 0;
  }
  const std::uint8_t* pixel(int x, int y) const { return state.working.rgba.data() + (y * state.working.width + x) * 4; }

  SharedHost shared = std::make_shared<SharedHostState>();
  ViewerFrameState state;
};

TEST_F(ViewerMessages, JpegPictureReplacesTheWorkingPictureAndPublishes) {
  apply(wire::JpegPicture{16, 8, solid_jpeg(16, 8, 250, 10, 10)});
  ASSERT_EQ(seq(), 1u);
  auto picture = *shared->latest_picture.get();
  EXPECT_EQ(picture.width, 16u);
  EXPECT_EQ(picture.height, 8u);
  ASSERT_EQ(picture.rgba.size(), 16u * 8u * 4u);
  EXPECT_NEAR(picture.rgba[0], 250, 6);
  EXPECT_EQ(picture.rgba[3], 255);
  EXPECT_EQ(state.pictures_counted, 1u);
}

TEST_F(ViewerMessages, BrokenOrMislabelledJpegChangesNothing) {
  apply(wire::JpegPicture{16, 8, Bytes{0xFF, 0xD8, 1, 2, 3}});
  apply(wire::JpegPicture{32, 8, solid_jpeg(16, 8, 1, 2, 3)});  // says 32 wide, holds 16
  EXPECT_EQ(seq(), 0u);
  EXPECT_EQ(state.working.width, 0u);
}

TEST_F(ViewerMessages, TilesNeedAWorkingPictureOfTheFullSize) {
  apply(wire::TilePicture{16, 8, {wire::Tile{0, 0, 8, 8, solid_jpeg(8, 8, 0, 0, 250)}}});
  EXPECT_EQ(seq(), 0u);  // before the first full picture
  apply(wire::JpegPicture{16, 8, solid_jpeg(16, 8, 250, 250, 250)});
  apply(wire::TilePicture{32, 8, {wire::Tile{0, 0, 8, 8, solid_jpeg(8, 8, 0, 0, 250)}}});
  EXPECT_EQ(seq(), 1u);  // another full size
}

TEST_F(ViewerMessages, TilesAreDrawnUpToTheEdgeAndNotBeyond) {
  apply(wire::JpegPicture{16, 8, solid_jpeg(16, 8, 250, 250, 250)});
  // Exactly to the right and bottom edge: written.
  apply(wire::TilePicture{16, 8, {wire::Tile{8, 0, 8, 8, solid_jpeg(8, 8, 0, 0, 250)}}});
  EXPECT_EQ(seq(), 2u);
  EXPECT_NEAR(pixel(15, 7)[2], 250, 6);
  EXPECT_NEAR(pixel(15, 7)[0], 0, 6);
  EXPECT_NEAR(pixel(0, 0)[0], 250, 6);
  // One pixel more: skipped; with no tile written nothing is published.
  apply(wire::TilePicture{16, 8, {wire::Tile{9, 0, 8, 8, solid_jpeg(8, 8, 250, 0, 0)}}});
  apply(wire::TilePicture{16, 8, {wire::Tile{0, 1, 8, 8, solid_jpeg(8, 8, 250, 0, 0)}}});
  apply(wire::TilePicture{16, 8, {wire::Tile{0, 0, 8, 8, Bytes{1, 2, 3}}}});
  EXPECT_EQ(seq(), 2u);
  EXPECT_NEAR(pixel(15, 7)[0], 0, 6);
}

TEST_F(ViewerMessages, PongGivesTheRoundTripAndNeverANegativeOne) {
  state.start = std::chrono::steady_clock::now() - std::chrono::milliseconds(500);
  apply(wire::Pong{480});
  EXPECT_GE(shared->stats.get().rtt_ms, 20u);
  EXPECT_LT(shared->stats.get().rtt_ms, 400u);
  apply(wire::Pong{1'000'000});  // from the future
  EXPECT_EQ(shared->stats.get().rtt_ms, 0u);
}

TEST_F(ViewerMessages, StateMessagesLandInTheSharedRecord) {
  apply(wire::ScreenSize{800, 600});
  apply(wire::Cursor{-5, 10001, true});
  apply(wire::MonitorList{1, {wire::Monitor{"A", 800, 600, true}, wire::Monitor{"B", 1024, 768, false}}});
  apply(wire::DisplayModeList{{wire::DisplayMode{800, 600}}});
  apply(wire::ClipboardText{"eins"});
  apply(wire::ClipboardText{"zwei"});
  EXPECT_EQ(shared->remote_screen.get(), (ScreenSize{800, 600}));
  EXPECT_EQ(shared->remote_cursor.get().x, -5);
  EXPECT_TRUE(shared->remote_cursor.get().visible);
  EXPECT_EQ(shared->remote_monitors.get().size(), 2u);
  EXPECT_EQ(shared->monitor_index.load(), 1);
  EXPECT_EQ(shared->remote_display_modes.get().size(), 1u);
  EXPECT_EQ(shared->remote_clipboard.get(), "zwei");  // the later text replaces an unread one
  EXPECT_EQ(shared->clipboard_received.load(), 2u);
}

TEST_F(ViewerMessages, FramesOpenOnlyWithTheRightCipherAndARisingCounter) {
  SessionKey key;
  key[0] = 7;
  state.cipher = std::make_shared<LockedSessionCipher>(key, SessionRole::viewer);
  SessionCipher host(key, SessionRole::host);
  auto screen = [](std::uint32_t side) { return encode_wire_message(WireMessage{wire::ScreenSize{side, side}}); };
  Bytes first = host.seal(screen(5));
  handle_host_frame(state, shared, first);
  EXPECT_EQ(shared->remote_screen.get(), (ScreenSize{5, 5}));
  handle_host_frame(state, shared, first);  // replay
  SessionCipher viewer_side(key, SessionRole::viewer);
  handle_host_frame(state, shared, viewer_side.seal(screen(6)));  // the viewer's own direction
  handle_host_frame(state, shared, Bytes(first.begin(), first.begin() + 13));
  EXPECT_EQ(shared->remote_screen.get(), (ScreenSize{5, 5}));
  handle_host_frame(state, shared, host.seal(screen(7)));
  EXPECT_EQ(shared->remote_screen.get(), (ScreenSize{7, 7}));

  ViewerFrameState no_cipher;
  handle_host_frame(no_cipher, shared, host.seal(screen(8)));
  EXPECT_EQ(shared->remote_screen.get(), (ScreenSize{7, 7}));
}

}  // namespace
}  // namespace wl
