// The window picture hook frame by frame, the JPEG it writes, and the picture window's start options.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/app_test_support.h"
#include "app/start_options.h"
#include "app/window_picture.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

// The segments of a JPEG file up to the start of scan: marker byte and payload.
std::vector<std::pair<std::uint8_t, Bytes>> jpeg_segments(const Bytes& file) {
  std::vector<std::pair<std::uint8_t, Bytes>> segments;
  // Without the start-of-image marker FF D8 the result is an empty list, so callers see no
  // segments rather than an error.
  if (file.size() < 4 || file[0] != 0xff || file[1] != 0xd8) return segments;
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xff) {
    std::uint8_t marker = file[at + 1];
    // The length is big-endian and counts its own two bytes but not the marker. A length of 17
    // therefore means 15 payload bytes, from `at + 4` up to `at + 19`.
    std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
    // A length below 2 would put the payload's end before its start, and one past the file's end
    // would read beyond the buffer. The segments found so far are still returned.
    if (length < 2 || at + 2 + length > file.size()) break;
    segments.emplace_back(marker, Bytes(file.begin() + long(at + 4), file.begin() + long(at + 2 + length)));
    // Compressed image data follows the start of scan, and it can't be walked by segment lengths.
    if (marker == 0xda) break;
    at += 2 + length;
  }
  return segments;
}

// A file that can't be opened gives empty bytes, so callers check the size before they index.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds opaque RGBA rows from top to bottom, four bytes per pixel. The colour differs along both
// axes, and values wrap at 256 because each is cut to a byte.
gui::Picture gradient(int width, int height) {
  gui::Picture picture{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.rgba.insert(picture.rgba.end(), {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y), 255});
    }
  }
  return picture;
}

// The libjpeg quality scaling of the first (luminance) standard table entries at quality 92.
std::uint8_t luma_at_92(int base) { return std::uint8_t(std::clamp((base * 16 + 50) / 100, 1, 255)); }

// `frame` comes from the base class and stands in for the window: it counts screenshot requests
// and hands over the picture a test gives it.
class WindowPicture : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  std::unique_ptr<App> picture_app(const fs::path& file) {
    auto app = make_app();
    app->shot_path = file.string();
    return app;
  }
  // Runs the hook alone until it ends the run or the frame limit passes.
  std::optional<int> run_hook(App& app, std::uint32_t frames, int screenshot_frame = -1) {
    // `i` starts at 1 on each call, while `app.shot_frame` runs on. A test can thus stop after six
    // frames, look, and continue with the seventh; `screenshot_frame` counts within the current
    // call, and -1 matches no frame.
    for (std::uint32_t i = 1; i <= frames; ++i) {
      // The picture has to be there before `shot_step` runs, or the hook would not see it in this
      // frame.
      if (int(i) == screenshot_frame) frame.screenshot(gradient(64, 48));
      auto code = shot_step(app, frame);
      // The frame is closed before the code is returned, so the ending frame is completed like the
      // others.
      frame.next_frame();
      if (code) return code;
    }
    return std::nullopt;
  }
  test::TempDir out;
};

TEST_F(WindowPicture, DefaultWaitRequestsInFrameSixAndWritesInFrameSeven) {
  auto app = picture_app(out / "bild.jpg");
  EXPECT_EQ(run_hook(*app, 6), std::nullopt);
  EXPECT_EQ(frame.screenshot_requests, 1);
  // The first frame of this second call is the seventh overall, one after the request.
  EXPECT_EQ(run_hook(*app, 1, 1), std::optional<int>(picture_written));
  EXPECT_EQ(app->shot_frame, 7u);

  Bytes file = read_bytes(out / "bild.jpg");
  auto segments = jpeg_segments(file);
  bool baseline = false, progressive = false;
  for (const auto& [marker, payload] : segments) {
    // C0 marks a baseline frame header and C2 a progressive one; only the first kind may occur.
    if (marker == 0xc2) progressive = true;
    if (marker != 0xc0) continue;
    baseline = true;
    // Six bytes hold the precision, height, width and component count. Three more per component
    // hold its number, sampling factors and table number, 15 in all.
    ASSERT_EQ(payload.size(), 6u + 3 * 3);
    EXPECT_EQ(payload[1] << 8 | payload[2], 48);  // height
    EXPECT_EQ(payload[3] << 8 | payload[4], 64);  // width
    EXPECT_EQ(payload[5], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(payload[6 + 3 * c + 1], 0x11) << "component " << c;  // 4:4:4
  }
  EXPECT_TRUE(baseline);
  EXPECT_FALSE(progressive);
  auto dqt = std::find_if(segments.begin(), segments.end(), [](const auto& s) { return s.first == 0xdb; });
  ASSERT_NE(dqt, segments.end());
  // One byte for precision and table number plus 64 entries. More is allowed, since one segment
  // can carry several tables.
  ASSERT_GE(dqt->second.size(), 65u);
  EXPECT_EQ(dqt->second[0], 0);  // 8-bit table 0
  // The first zig-zag entries of the standard luminance table: 16, 11, 12, 14.
  EXPECT_EQ(dqt->second[1], luma_at_92(16));
  // With integer division, 16 becomes 306 / 100 = 3, 11 becomes 226 / 100 = 2, 12 becomes 242 /
  // 100 = 2 and 14 becomes 274 / 100 = 2.
  EXPECT_EQ(dqt->second[2], luma_at_92(11));
  EXPECT_EQ(dqt->second[3], luma_at_92(12));
  EXPECT_EQ(dqt->second[4], luma_at_92(14));
}

// The frame limit applies even when nothing was requested: frames 1 to 150 return no code, and
// frame 151 ends the run.
TEST_F(WindowPicture, WaitZeroNeverRequestsAndGivesUpAfter150Frames) {
  auto app = picture_app(out / "bild.jpg");
  app->shot_wait_frames = 0;
  EXPECT_EQ(run_hook(*app, 150), std::nullopt);
  EXPECT_EQ(run_hook(*app, 1), std::optional<int>(picture_never_came));
  EXPECT_EQ(app->shot_frame, 151u);
  EXPECT_EQ(frame.screenshot_requests, 0);
  EXPECT_FALSE(fs::exists(out / "bild.jpg"));
}

// The subfolder is never created, so the run gets as far as the picture in frame 7 and fails only
// on writing.
TEST_F(WindowPicture, AMissingFolderEndsWithCodeOne) {
  auto app = picture_app(out / "fehlt" / "bild.jpg");
  EXPECT_EQ(run_hook(*app, 7, 7), std::optional<int>(picture_write_failed));
}

// The extension does not choose the format; the file still begins with the JPEG bytes FF D8 FF.
TEST_F(WindowPicture, APngNameStillHoldsJpegData) {
  auto app = picture_app(out / "bild.png");
  EXPECT_EQ(run_hook(*app, 7, 7), std::optional<int>(picture_written));
  Bytes file = read_bytes(out / "bild.png");
  ASSERT_GE(file.size(), 3u);
  EXPECT_EQ(file[0], 0xff);
  EXPECT_EQ(file[1], 0xd8);
  EXPECT_EQ(file[2], 0xff);
}

TEST_F(WindowPicture, APictureOfTheWrongLengthIsNotWritten) {
  gui::Picture broken = gradient(10, 10);
  // 10 x 10 pixels need 400 bytes, and 399 remain. The length is checked against the size, and no
  // partial file is left behind.
  broken.rgba.pop_back();
  EXPECT_FALSE(write_picture_jpeg(broken, (out / "x.jpg").string()));
  EXPECT_FALSE(fs::exists(out / "x.jpg"));
}

// 200 frames is past the give-up limit of 150, so this also shows that frames are not counted
// without a file.
TEST_F(WindowPicture, WithoutAFileTheHookDoesNothing) {
  auto app = make_app();
  EXPECT_EQ(run_hook(*app, 200), std::nullopt);
  EXPECT_EQ(app->shot_frame, 0u);
  EXPECT_EQ(frame.screenshot_requests, 0);
}

// Names match exactly and in lower case. Anything else, including no value at all, opens the start
// page.
TEST(StartOptions, ViewTable) {
  const std::pair<std::optional<std::string>, Page> cases[] = {
      {"meet", Page::Meetings},      {"devices", Page::Devices},     {"freunde", Page::Friends},
      {"friends", Page::Friends},    {"settings", Page::Settings},   {"settings2", Page::Settings},
      {"Devices", Page::Start},      {"start", Page::Start},         {"", Page::Start},
      {std::nullopt, Page::Start},
  };
  for (const auto& [text, page] : cases) EXPECT_EQ(page_from_view(text), page) << text.value_or("<none>");
}

// A tab that was given but is unknown or empty means General. A tab that was not given is a
// different case, covered by the option table below.
TEST(StartOptions, TabTable) {
  const std::pair<std::string, SettingsPage> cases[] = {
      {"access", SettingsPage::Access},     {"account", SettingsPage::Account}, {"deploy", SettingsPage::Deploy},
      {"audio", SettingsPage::Audio},       {"look", SettingsPage::Look},       {"feedback", SettingsPage::Feedback},
      {"about", SettingsPage::About},       {"general", SettingsPage::General}, {"LOOK", SettingsPage::General},
      {"", SettingsPage::General},
  };
  for (const auto& [text, page] : cases) EXPECT_EQ(settings_page_from_tab(text), page) << text;
}

class PictureOptionsTest : public ::testing::Test, protected test::AppFixtureBase {
 protected:
  // The program name goes in front because the options are read from a full argument list. Audio
  // is preset because it differs from the fallback General: a case that still expects Audio proves
  // that the options left the tab alone.
  std::unique_ptr<App> with(std::vector<std::string> args) {
    args.insert(args.begin(), "wendloop");
    auto app = make_app();
    app->settings_page = SettingsPage::Audio;  // what App::new might have chosen
    apply_picture_options(*app, picture_options_from(args));
    return app;
  }
};

TEST_F(PictureOptionsTest, FileNameViewTabAndWait) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    Page page;
    SettingsPage tab;
    std::uint32_t wait;
  };
  // `--shot` takes the next argument as its file name whatever it is, so in the second case
  // "--view" is both the file name and a working option. The wait must fit 32 bits: 4294967295 is
  // accepted, while one more, a lone sign, a negative number or a missing value leaves the default
  // of 6.
  const Case cases[] = {
      {{"--shot"}, "tarnovelle-shot.jpg", Page::Start, SettingsPage::Audio, 6},
      {{"--shot", "--view", "devices"}, "--view", Page::Devices, SettingsPage::Audio, 6},
      {{"--shot", "a.jpg", "--tab", "look"}, "a.jpg", Page::Start, SettingsPage::Look, 6},
      {{"--shot", "a.jpg", "--view", "settings", "--tab", "x"}, "a.jpg", Page::Settings, SettingsPage::General, 6},
      {{"--shot", "a.jpg", "--tab"}, "a.jpg", Page::Start, SettingsPage::Audio, 6},
      {{"--shot", "a.jpg", "--shotwait", "0"}, "a.jpg", Page::Start, SettingsPage::Audio, 0},
      {{"--shot", "a.jpg", "--shotwait", "+10"}, "a.jpg", Page::Start, SettingsPage::Audio, 10},
      {{"--shot", "a.jpg", "--shotwait", "4294967295"}, "a.jpg", Page::Start, SettingsPage::Audio, 4294967295u},
      {{"--shot", "a.jpg", "--shotwait", "4294967296"}, "a.jpg", Page::Start, SettingsPage::Audio, 6},
      {{"--shot", "a.jpg", "--shotwait", "+"}, "a.jpg", Page::Start, SettingsPage::Audio, 6},
      {{"--shot", "a.jpg", "--shotwait", "-1"}, "a.jpg", Page::Start, SettingsPage::Audio, 6},
      {{"--shot", "a.jpg", "--shotwait"}, "a.jpg", Page::Start, SettingsPage::Audio, 6},
  };
  for (const auto& c : cases) {
    auto app = with(c.args);
    std::string label = c.args.back();
    EXPECT_EQ(app->shot_path, std::optional<std::string>(c.file)) << label;
    EXPECT_EQ(app->page, c.page) << label;
    EXPECT_EQ(app->settings_page, c.tab) << label;
    EXPECT_EQ(app->shot_wait_frames, c.wait) << label;
  }
}

TEST_F(PictureOptionsTest, DemoAndKnockTogether) {
  auto app = with({"--shot", "a.jpg", "--demo", "--knock"});
  EXPECT_EQ(shared->own_id.get(), "497628420");
  EXPECT_EQ(app->selected_partner, std::optional<std::string>("123456789"));
  EXPECT_EQ(app->connect_id, "123456789");
  const Partner* first = find_partner(app->book.entries, "123456789");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "Buero-PC");
  EXPECT_TRUE(first->secret);
  EXPECT_NE(find_partner(app->book.entries, "987654321"), nullptr);
  auto request = shared->pending_request.get();
  // The lines below dereference the request, so the test must stop here if the knock left none.
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->device_name.starts_with("Laptop von "));
  EXPECT_EQ(request->code.size(), 4u);
}

}  // namespace
}  // namespace wl
