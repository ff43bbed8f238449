/*
 * Checks the camera names offered to the user, first from a fixture folder laid out like sysfs's
 * video4linux directory, then through the device sources on the emulated camera. The fixture
 * covers trimming, ordering and damaged labels without real hardware. The source test replaces the
 * audio listing before gathering, so only the camera side depends on the environment.
 */
#include "meetcam/camera_names.h"

#include <gtest/gtest.h>

#include <fstream>

#include "meetcam/meeting_devices.h"
#include "platform/camera/camera_emulated.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

void node(const test::TempDir& root, const std::string& name, const std::string& label, const char* index) {
  std::filesystem::create_directories(root / name);
  std::ofstream(root / name / "name", std::ios::binary) << label;
  // A null index leaves the file out; video10 uses this and must still be listed.
  if (index != nullptr) std::ofstream(root / name / "index") << index << "\n";
}

TEST(CameraNames, FromAFixtureSysfsTree) {
  test::TempDir root;
  node(root, "video0", "  Integrated Camera: Integrated C\n", "0");
  node(root, "video1", "Integrated Camera: Integrated C\n", "1");  // its metadata node
  node(root, "video10", "Zweite\n", nullptr);
  node(root, "video2", "Zweite\n", "0");
  node(root, "video3", "   \n", "0");
  node(root, "video4", std::string("Kaputt\xff") + "name", "0");
  node(root, "videoX", "kein Knoten", "0");
  std::filesystem::create_directories(root / "v4l-subdev0");
  // Nodes come in numeric order: 0, 2, 4, 10. Sorting as text would put video10 before video2 and
  // move "Kaputt" to the end. Equal names are both kept.
  EXPECT_EQ(camera_names_in(root.path()),
            (std::vector<std::string>{"Integrated Camera: Integrated C", "Zweite", "Kaputt\xEF\xBF\xBDname", "Zweite"}));
}

TEST(CameraNames, MissingFolderGivesNoNames) {
  EXPECT_TRUE(camera_names_in("/nonexistent/video4linux").empty());
}

TEST(MeetingDeviceSources, TheOpenableCamerasNameThePicker) {
  test::ScopedEnv env;
  env.set("TN_TESTKAMERA", "name=Konferenzkamera");
  const auto cameras = enumerate_cameras();
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].first, "Konferenzkamera");
  EXPECT_EQ(cameras[0].second, kEmulatedCameraPath);

  DeviceListSources sources = meeting_device_sources();
  ASSERT_TRUE(sources.list_cameras && sources.enumerate_cameras && sources.list_audio);
  sources.list_audio = [] { return AudioDeviceNames{{"Mikrofon"}, {"Lautsprecher"}}; };
  const DeviceLists lists = gather_device_lists(sources);
  EXPECT_EQ(lists.cameras, std::vector<std::string>{"Konferenzkamera"});
  EXPECT_EQ(lists.speakers, std::vector<std::string>{"Lautsprecher"});
}

}  // namespace
}  // namespace wl
