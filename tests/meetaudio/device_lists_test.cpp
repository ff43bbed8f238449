/*
 * Checks how the device lists are put together from three sources: a system listing, the capture
 * devices that can be opened, and the audio device names. `sources` wraps fixed data in the three
 * callbacks, and the table test runs each case through refresh_device_lists into a shared record.
 * The last test calls gather_device_lists directly with null callbacks.
 */
#include <gtest/gtest.h>

#include "meetaudio/device_lists.h"

namespace wl {
namespace {

using Openable = std::vector<std::pair<std::string, std::string>>;

DeviceListSources sources(CameraListing listing, Openable openable) {
  return {[listing] { return listing; }, [openable] { return openable; },
          [] { return AudioDeviceNames{{"Mikro 1", "Mikro 2"}, {"Kiste", "Kopfhoerer"}}; }};
}

struct MergeCase {
  const char* what;
  CameraListing listing;
  // Name and path of each capture device. If there are entries, their names replace the listing's
  // cameras: "USB Cam", not "usb cam".
  Openable openable;
  std::vector<std::string> cameras;
};

class DeviceListMerge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(DeviceListMerge, CamerasSpeakersAndAudioNames) {
  const auto& c = GetParam();
  auto record = std::make_shared<SharedDeviceLists>();
  // A stale entry shows that a refresh replaces the list: with nothing found anywhere, "alt" must
  // be gone too.
  record->lists.cameras = {"alt"};
  refresh_device_lists(record, sources(c.listing, c.openable));
  EXPECT_EQ(record->lists.cameras, c.cameras) << c.what;
  EXPECT_EQ(record->lists.audio_names, c.listing.audio_names);
  // Only the output names; the microphones never reach the record.
  EXPECT_EQ(record->lists.speakers, (std::vector<std::string>{"Kiste", "Kopfhoerer"}));
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceListMerge, ::testing::Values(
    MergeCase{"system list only", {{"Mikro 1"}, {"USB Cam", "Int Cam"}}, {}, {"USB Cam", "Int Cam"}},
    MergeCase{"capture paths win", {{"Mikro 1"}, {"usb cam"}}, {{"USB Cam", "v4l:/dev/video0"}, {"Int", "ds:1"}},
              {"USB Cam", "Int"}},
    MergeCase{"system list empty", {{}, {}}, {{"USB Cam", "v4l:/dev/video0"}}, {"USB Cam"}},
    MergeCase{"nothing anywhere", {{}, {}}, {}, {}}));

TEST(DeviceLists, MissingSourcesStandForNothingFound) {
  DeviceListSources none{nullptr, nullptr, nullptr};
  const DeviceLists lists = gather_device_lists(none);
  EXPECT_TRUE(lists.audio_names.empty() && lists.cameras.empty() && lists.speakers.empty());
}

}  // namespace
}  // namespace wl
