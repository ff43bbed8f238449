// The camera self-test on the emulated camera: its report lines for the format choices, the buffer
// layout, the end without a twelfth picture, and the two PNG files probed by their pixels.
#include "meetcam/camera_selftest.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

namespace fs = std::filesystem;

struct Png {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // Four bytes per pixel and no bounds check: callers must stay inside width and height.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &rgba[(std::size_t{y} * width + x) * 4]; }
};

std::optional<Png> read_png(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // The format has to be set before PNG_IMAGE_SIZE is evaluated, because the buffer size depends
  // on it. RGBA gives four channels whatever the file holds, which at() relies on.
  image.format = PNG_FORMAT_RGBA;
  Png png{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // Row stride 0 tells libpng that the rows are packed without gaps.
  if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) return std::nullopt;
  return png;
}

// The emulated picture's left half has chroma (96, 160): red over blue; the right half (160, 96) the
// other way round. A fitted or converted picture keeps both halves.
void expect_two_halves(const Png& png, std::uint32_t width, std::uint32_t height) {
  // A failed assertion leaves only this helper, not the calling test; it still keeps the pixel
  // probes below from reading outside a picture of unexpected size.
  ASSERT_EQ(png.width, width);
  ASSERT_EQ(png.height, height);
  // Means over a run of pixels: the stripes move from picture to picture, the halves' tints do not.
  const auto red_minus_blue = [&](std::uint32_t x0, std::uint32_t y) {
    double sum = 0;
    for (std::uint32_t x = x0; x < x0 + 64; ++x) sum += double(png.at(x, y)[0]) - double(png.at(x, y)[2]);
    return sum / 64;
  };
  // Two rows near the edges and the middle one, so that a picture shifted or torn in height shows
  // up. Each probe is 64 pixels wide and centred on a quarter: at width 640 these are columns 128
  // to 191 and 448 to 511. The width must therefore be at least 128.
  for (std::uint32_t y : {2u, height / 2, height - 3}) {
    EXPECT_GT(red_minus_blue(width / 4 - 32, y), 40) << "row " << y;
    EXPECT_LT(red_minus_blue(width * 3 / 4 - 32, y), -40) << "row " << y;
    EXPECT_EQ(png.at(width / 4, y)[3], 255);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Runs the self-test on an emulated camera described by an environment variable and keeps both
// outputs: the returned report and the lines handed to the callback. Pictures go to a temporary
// folder unless a test names another one.
class CameraSelftest : public ::testing::Test {
 protected:
  std::string run(const std::string& camera, std::uint32_t width, std::uint32_t height,
                  const std::string& folder = "") {
    // The camera description must be in place before the run, and the collected lines are emptied
    // so that a second run in one test would not append to the first.
    env_.set("TN_TESTKAMERA", camera);
    printed_.clear();
    return camera_selftest_run(std::nullopt, width, height, 30, folder.empty() ? dir_.path().string() : folder,
                               [this](std::string_view line) { printed_ += std::string(line) + "\n"; });
  }
  fs::path raw() const { return dir_ / "cam-roh.png"; }
  fs::path fitted() const { return dir_ / "cam-fertig.png"; }

  test::ScopedEnv env_;
  test::TempDir dir_;
  std::string printed_;
};

TEST_F(CameraSelftest, NativeNv12AtTheWishedSizeWritesOnlyTheRawPicture) {
  const std::string report = run("name=Vorne;formate=NV12:640x360@30,YUYV:1280x720@10", 640, 360);
  EXPECT_EQ(printed_, report);  // every line printed as it was made
  const auto lines = lines_of(report);
  const std::vector<std::string> head{
      "Kamera: Vorne",
      "Wunsch: 640x360 @30 fps NV12",
      "--- was die Kamera von sich aus kann ---",
      "  [ 0] NV12 640x360 @30.0 fps, stride 640",
      "  [ 1] YUYV 1280x720 @10.0 fps, stride 2560",
      "Wunschgroesse angenommen (ACHTUNG: sagt nichts ueber die echten Daten)",
      "bestes natives NV12: NV12 640x360 @30.0 fps, stride 640",
      "natives Format gesetzt",
      "JETZT eingestellt: NV12 640x360 @30.0 fps, stride 640",
      "Quelle 640x360, Ziel 640x360, skalieren=true",
      "--- Puffer (Runde 11) ---",
  };
  ASSERT_GE(lines.size(), head.size());
  // The opening lines are compared as one block, so their order counts as well as their text.
  // Later lines hold measured values and are looked up singly.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  EXPECT_TRUE(has_line(lines, "  IMF2DBuffer: pitch 640"));
  EXPECT_TRUE(has_line(lines, "  Weg im Code: 2D-Pfad (nv12_packen)"));
  // 640 x 360 luma bytes plus half as many for chroma: 230,400 + 115,200 = 345,600.
  EXPECT_TRUE(has_line(lines, "  bild_holen ok, 345600 Bytes, ECHTE Groesse 640x360"));
  EXPECT_TRUE(has_line(lines, "  " + raw().string() + " geschrieben (640x360)"));
  const auto means = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("  Mittelwerte: Y "); });
  ASSERT_NE(means, lines.end());
  EXPECT_NE(means->find("U 128.0  V 128.0"), std::string::npos) << *means;  // halves (96,160) and (160,96)
  const auto png = read_png(raw());
  ASSERT_TRUE(png);
  expect_two_halves(*png, 640, 360);
  // The source already has the target size, so no second picture is written.
  EXPECT_FALSE(fs::exists(fitted()));
}

TEST_F(CameraSelftest, ALargerCameraGivesTheRawAndTheFittedPicture) {
  const std::string report = run("formate=NV12:1280x720@30", 640, 360);
  const auto lines = lines_of(report);
  // The camera offers 1280x720 only, so the wish for 640x360 is refused and the camera's own size
  // becomes the source. That difference is what produces a fitted file beside the raw one.
  EXPECT_TRUE(has_line(lines, "Wunschgroesse abgelehnt (Format nicht verfuegbar) -> nur NV12 setzen"));
  EXPECT_TRUE(has_line(lines, "Quelle 1280x720, Ziel 640x360, skalieren=true"));
  EXPECT_TRUE(has_line(lines, "  " + raw().string() + " geschrieben (1280x720)"));
  EXPECT_TRUE(has_line(lines, "  " + fitted().string() + " geschrieben (640x360)"));
  const auto raw_png = read_png(raw());
  const auto fitted_png = read_png(fitted());
  ASSERT_TRUE(raw_png && fitted_png);
  // The raw file keeps the camera's size, the fitted one has the wished size; both must show the
  // same left and right tint.
  expect_two_halves(*raw_png, 1280, 720);
  expect_two_halves(*fitted_png, 640, 360);
}

TEST_F(CameraSelftest, AYuyvCameraIsConvertedAndNamedAsItIs) {
  const auto lines = lines_of(run("formate=YUYV:640x360@30", 640, 360));
  EXPECT_TRUE(has_line(lines, "kein natives NV12 gefunden"));
  // YUYV takes two bytes per pixel, hence stride 1280 for 640 pixels.
  EXPECT_TRUE(has_line(lines, "JETZT eingestellt: YUYV 640x360 @30.0 fps, stride 1280"));
  EXPECT_TRUE(has_line(lines, "Quelle 640x360, Ziel 640x360, skalieren=true"));
  const auto png = read_png(raw());
  ASSERT_TRUE(png);
  expect_two_halves(*png, 640, 360);
}

TEST_F(CameraSelftest, PaddedRowsShowTheirPitchAndStayOutOfThePicture) {
  const auto lines = lines_of(run("formate=NV12:640x360@30;rand=64", 640, 360));
  // 640 picture bytes plus 64 of padding make a pitch of 704, yet the fetched picture still has
  // 345,600 bytes: the padding is dropped while packing.
  EXPECT_TRUE(has_line(lines, "  IMF2DBuffer: pitch 704"));
  EXPECT_TRUE(has_line(lines, "  Weg im Code: 2D-Pfad (nv12_packen)"));
  EXPECT_TRUE(has_line(lines, "  bild_holen ok, 345600 Bytes, ECHTE Groesse 640x360"));
  const auto png = read_png(raw());
  ASSERT_TRUE(png);
  expect_two_halves(*png, 640, 360);
  // The padding filler (luma 0xEE) would show as a bright column at the right edge: each edge pixel
  // matches its neighbour within the pattern's step.
  for (std::uint32_t y = 0; y < 360; y += 37) {
    const std::uint8_t* edge = png->at(639, y);
    const std::uint8_t* inside = png->at(638, y);
    EXPECT_NEAR(edge[1], inside[1], 12) << "row " << y;
  }
}

TEST_F(CameraSelftest, FewerThanTwelvePicturesEndAfterTheSizeLine) {
  // The camera stalls after five pictures, so the twelfth never comes. The report then stops at
  // the size line, and no file may be left behind.
  const auto lines = lines_of(run("formate=NV12:640x360@30;haenger=5", 640, 360));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Quelle 640x360, Ziel 640x360, skalieren=true");
  EXPECT_FALSE(fs::exists(raw()));
}

TEST_F(CameraSelftest, AnEndedStreamIsAFailedRead) {
  // Unlike a stall, a stream that ends after three pictures is reported as an error line of its
  // own.
  const auto lines = lines_of(run("formate=NV12:640x360@30;ende=3", 640, 360));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ReadSample fehlgeschlagen");
}

TEST_F(CameraSelftest, AMissingFolderIsReportedAndTheReportGoesOn) {
  const std::string folder = (dir_ / "fehlt").string();
  const auto lines = lines_of(run("formate=NV12:1280x720@30", 640, 360, folder));
  // The line starts with the full path followed by the reason, so the search matches on the path
  // and the reason is checked separately.
  const auto raw_line = std::find_if(lines.begin(), lines.end(),
                                     [&](const auto& l) { return l.starts_with("  " + folder + "/cam-roh.png: "); });
  ASSERT_NE(raw_line, lines.end());
  EXPECT_NE(raw_line->find("Datei anlegen"), std::string::npos);
  // The failed raw file does not end the run: the fitted one is still tried, and its own error is
  // the last line.
  EXPECT_TRUE(lines.back().starts_with("  " + folder + "/cam-fertig.png: ")) << lines.back();
}

TEST_F(CameraSelftest, AnEmptyWishStillExaminesTheCamerasPicture) {
  env_.set("TN_TESTKAMERA", "formate=NV12:640x360@30");
  // Size and rate are all zero and no line callback is given; the report must then come through
  // the return value alone.
  const auto lines = lines_of(camera_selftest_run(std::nullopt, 0, 0, 0, dir_.path().string(), nullptr));
  EXPECT_TRUE(has_line(lines, "Wunsch: 0x0 @0 fps NV12"));
  EXPECT_TRUE(has_line(lines, "Quelle 640x360, Ziel 0x0, skalieren=true"));
  EXPECT_TRUE(has_line(lines, "  " + raw().string() + " geschrieben (640x360)"));
  EXPECT_FALSE(fs::exists(fitted()));  // nothing to fit to
}

TEST_F(CameraSelftest, NoMatchingCameraPrintsNothing) {
  env_.set("TN_TESTKAMERA", "name=Vorne");
  const std::string report =
      camera_selftest_run(std::string("Hinten"), 640, 360, 30, dir_.path().string(),
                          [this](std::string_view line) { printed_ += line; });
  // The reason is only returned, without a line break, and the callback is not called. The
  // emulated camera is present here under another name, so it is the selection that fails.
  EXPECT_EQ(report, "keine Kamera gefunden");
  EXPECT_TRUE(printed_.empty());
}

TEST(CameraFormatText, NamesRateAndStride) {
  struct Case {
    CameraFormat format;
    std::string text;
  };
  // 30000/1001 is 29.97 and prints as 30.0; 15/2 prints as 7.5. A rate of 0/0 has no value and
  // shows a question mark instead of dividing by zero. MJPEG has no fixed row length, hence stride
  // -1, while RGB24 needs 320 x 3 = 960 bytes.
  const std::vector<Case> cases{
      {{CameraPixels::Mjpeg, 1920, 1080, 30000, 1001}, "MJPG 1920x1080 @30.0 fps, stride -1"},
      {{CameraPixels::Bgr24, 320, 240, 0, 0}, "RGB24 320x240 @? fps, stride 960"},
      {{CameraPixels::Nv12, 640, 480, 15, 2}, "NV12 640x480 @7.5 fps, stride 640"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_camera_format(c.format), c.text);
}

TEST(SaveNv12Png, AShortPictureIsNamedWithItsByteCount) {
  test::TempDir dir;
  const std::string path = (dir / "x.png").string();
  // A 16 x 16 NV12 picture needs 384 bytes. With 100 the function must refuse before it creates
  // the file.
  const Bytes short_picture(100);
  EXPECT_EQ(save_nv12_png(short_picture, 16, 16, path), path + ": NV12 zu kurz (100 Bytes)");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace wl
