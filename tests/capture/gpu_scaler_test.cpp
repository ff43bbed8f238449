/*
 * Checks GPU scaling of captured pictures against what the CPU gives. The fixture starts a 320x240
 * X server and paints known colours, then open() makes a backend and grabs once, so that frame()
 * holds the CPU picture before a scaler is asked for anything. Tests compare scaler output with
 * those bytes, or read the environment's log and error texts to see whether a scaler was created,
 * replaced or switched off. The crop and renderer tables need no X server, and the check for
 * loaded drivers runs in a child process.
 */
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "capture/backends.h"
#include "capture/gpu_scaler.h"
#include "capture_fixture.h"

namespace wl::test {
namespace {

// The crop is x, y, width and height as fractions of the picture; the expected region is left,
// top, right and bottom in pixels. In a 1000 pixel wide input, 0.25 + 0.5 gives the right edge
// 750. No value means that nothing is cropped.
struct CropCase {
  CropRect crop;
  std::optional<SourceRegion> expected;
};

TEST(CropRegion, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const CropCase cases[] = {
      {{0.0005f, 0, 0.9995f, 1}, std::nullopt},                  // counts as the whole picture
      {{0, 0, 1, 1}, std::nullopt},
      {{0.002f, 0, 1, 1}, SourceRegion{2, 0, 1000, 500}},        // not the whole picture any more
      {{0.5f, 0.5f, 0, 0}, SourceRegion{500, 250, 502, 252}},    // width 0 still gives 2 pixels
      {{1.5f, 0, 0.5f, 1}, SourceRegion{998, 0, 1000, 500}},     // x above 1 is limited to the input
      {{nan, 0.2f, 0.5f, 0.5f}, SourceRegion{0, 100, 500, 350}}, // NaN counts as 0
      {{0.25f, 0.1f, 0.5f, 0.4f}, SourceRegion{250, 50, 750, 250}},
      {{0.9f, 0.9f, 0.5f, 0.5f}, SourceRegion{900, 450, 1000, 500}},
  };
  for (const auto& c : cases) {
    // Far edges are limited to the input too: 0.9 + 0.5 is 1.4, which ends at 1000 and 500. A
    // start beyond the right edge falls back to 998, so the region keeps its 2 pixels.
    EXPECT_EQ(crop_source_region(1000, 500, c.crop), c.expected)
        << c.crop.x << " " << c.crop.y << " " << c.crop.w << " " << c.crop.h;
  }
}

// BT.601 studio range in integers, the CPU conversion the NV12 output must agree with.
std::vector<std::uint8_t> reference_nv12(const FrameView& f) {
  // The loops need an even width and height and rows of exactly width * 4 bytes. For 320x240 the
  // buffer holds 76800 luma bytes, then 38400 chroma bytes.
  const std::uint32_t w = f.width, h = f.height;
  std::vector<std::uint8_t> out(w * h + w * h / 2, 128);
  auto rgb = [&](std::uint32_t x, std::uint32_t y, int c) {
    const std::uint8_t* p = &f.bytes[(y * w + x) * 4];
    // Byte 2 is red in BGRA and blue in RGBA, and the comparison picks it in both cases; green is
    // byte 1 in either order.
    return static_cast<int>(c == 1 ? p[1] : (c == 0) == f.bgra ? p[2] : p[0]);
  };
  // White gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives 16.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      out[y * w + x] = static_cast<std::uint8_t>(((66 * rgb(x, y, 0) + 129 * rgb(x, y, 1) + 25 * rgb(x, y, 2) + 128) >> 8) + 16);
  // One Cb and Cr pair serves a 2x2 block of pixels, so a chroma row has as many bytes as a luma
  // row, but there are half as many rows.
  for (std::uint32_t i = 0; i < h / 2; ++i) {
    for (std::uint32_t j = 0; j < w / 2; ++j) {
      int c[3];
      for (int k = 0; k < 3; ++k)
        c[k] = (rgb(2 * j, 2 * i, k) + rgb(2 * j + 1, 2 * i, k) + rgb(2 * j, 2 * i + 1, k) + rgb(2 * j + 1, 2 * i + 1, k)) >> 2;
      // The three weights add up to 0, so any grey lands on 128; pure blue gives 112 + 128 = 240.
      out[w * h + i * w + 2 * j] = static_cast<std::uint8_t>(((-38 * c[0] - 74 * c[1] + 112 * c[2] + 128) >> 8) + 128);
      out[w * h + i * w + 2 * j + 1] = static_cast<std::uint8_t>(((112 * c[0] - 94 * c[1] - 18 * c[2] + 128) >> 8) + 128);
    }
  }
  return out;
}

class GpuScalerOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = std::make_unique<CaptureEnvironment>(XServerOptions{.width = 320, .height = 240});
    if (x_->skipped()) GTEST_SKIP() << x_->why();
    x_->paint().fill({0, 0, 320, 240}, 0x000000);
    for (int i = 0; i < 16; ++i) {
      x_->paint().fill({i * 20, 0, 20, 120}, static_cast<std::uint32_t>((i * 16) << 16 | (255 - i * 16) << 8 | i * 7));
    }
    x_->paint().fill({0, 120, 160, 120}, 0xffffff);
    x_->paint().fill({160, 120, 160, 120}, 0x3080c0);
    // The patch starts at odd coordinates and covers some 2x2 chroma blocks only in part, so the
    // comparison also exercises the averaging.
    x_->paint().fill({33, 77, 3, 5}, 0xff00ff);
  }
  // The ASSERT macros work only in functions that return void, so a backend that cannot be opened
  // comes back as nullptr and the caller has to check for it.
  std::unique_ptr<CaptureBackend> open() {
    auto backend = open_dxgi_backend(0);
    EXPECT_TRUE(backend) << backend.error_text();
    if (!backend) return nullptr;
    EXPECT_EQ((*backend)->grab(200), GrabResult::NewPicture);
    return std::move(*backend);
  }
  // Owned by the fixture, so it outlives the backends, which are locals of the test bodies.
  std::unique_ptr<CaptureEnvironment> x_;
};

TEST_F(GpuScalerOnXvfb, Nv12AgreesWithTheIntegerConversion) {
  auto b = open();
  ASSERT_TRUE(b);
  std::vector<std::uint8_t> expected = reference_nv12(b->frame());
  auto nv12 = b->gpu_nv12(320, 240, true);
  ASSERT_TRUE(nv12) << x_->log();
  ASSERT_EQ(nv12->size(), expected.size());
  int worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs((*nv12)[i] - expected[i]));
  // The two conversions may round differently, so single bytes may be off by 2.
  EXPECT_LE(worst, 2);
  EXPECT_TRUE(b->has_gpu());
  EXPECT_NE(x_->log().find("gpu scaler 320x240 -> 320x240 (NV12)"), std::string::npos);
}

TEST_F(GpuScalerOnXvfb, RgbAtTheSameSizeIsThePictureAndScaledHasTheTargetSize) {
  auto b = open();
  ASSERT_TRUE(b);
  auto rgb = b->gpu_nv12(320, 240, false);
  ASSERT_TRUE(rgb);
  FrameView f = b->frame();
  ASSERT_EQ(rgb->size(), 320u * 240u * 3u);
  int worst = 0;
  for (std::size_t i = 0; i < 320u * 240u; ++i) {
    // The scaler packs red, green, blue in 3 bytes while the frame has blue first in 4, hence
    // index 0 against index 2.
    worst = std::max({worst, std::abs((*rgb)[i * 3] - f.bytes[i * 4 + 2]), std::abs((*rgb)[i * 3 + 1] - f.bytes[i * 4 + 1]),
                      std::abs((*rgb)[i * 3 + 2] - f.bytes[i * 4])});
  }
  EXPECT_LE(worst, 1);
  // The cropped lower right quarter is uniform 0x3080c0.
  auto quarter = b->gpu_scale(40, 30, false, {0.5f, 0.5f, 0.5f, 0.5f});
  ASSERT_TRUE(quarter);
  ASSERT_EQ(quarter->size(), 40u * 30u * 3u);
  // Samples the middle pixel, column 20 of row 15, away from the crop's edges where neighbouring
  // colours could blend in.
  EXPECT_NEAR((*quarter)[15 * 40 * 3 + 20 * 3], 0x30, 1);
  EXPECT_NEAR((*quarter)[15 * 40 * 3 + 20 * 3 + 2], 0xc0, 1);
}

TEST_F(GpuScalerOnXvfb, AnotherSizeReplacesTheScalerTheSameSizeDoesNot) {
  auto b = open();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->gpu_nv12(160, 120, false));
  ASSERT_TRUE(b->gpu_nv12(160, 120, false));
  EXPECT_EQ(count_of(x_->log(), "gpu scaler 320x240 -> 160x120 (RGB)"), 1u);
  ASSERT_TRUE(b->gpu_nv12(200, 150, false));
  // The shorter text matches creation lines of any size and would also match a "gpu scaler aus"
  // line, so 2 means two creations and no failure.
  EXPECT_EQ(count_of(x_->log(), "gpu scaler "), 2u);
}

TEST_F(GpuScalerOnXvfb, NoGpuSwitchCreatesNoScaler) {
  x_->env().set("TN_NOGPU", "");
  auto b = open();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->gpu_nv12(160, 120, true));
  EXPECT_FALSE(b->gpu_scale(160, 120, false, {}));
  EXPECT_FALSE(b->gpu_frame(160, 120));
  EXPECT_FALSE(b->has_gpu());
  // Not even a "gpu scaler aus" line may appear: being switched off is not reported as a failure.
  EXPECT_EQ(x_->log().find("gpu scaler"), std::string::npos);
}

TEST(SoftwareRenderer, Table) {
  struct Case { const char* renderer; const char* device_extensions; bool software; };
  // "LLVM" in the name is not enough, as the AMD row shows, and an extension has to match as a
  // whole word, as the name ending in "softwareX" shows.
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", "", true},
      {"softpipe", "", true},
      {"Mesa X11 swrast", "", true},
      {"Software Rasterizer", "", true},
      {"", "EGL_EXT_device_drm EGL_MESA_device_software", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "EGL_EXT_device_drm EGL_EXT_device_drm_render_node", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", "", false},
      {"NVIDIA GeForce GTX 1080/PCIe/SSE2", "EGL_MESA_device_softwareX", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.renderer, c.device_extensions), c.software) << c.renderer;
}

// Run in a fresh process: a driver that another test loaded would stay mapped.
TEST(SoftwareRendererDeathTest, NoDriverIsLoadedToFindThereIsNoGpu) {
  // This style starts the test binary again for the child instead of only forking, which gives the
  // empty process image the test depends on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 means the check passed, 2 that a real GPU was opened and there is nothing to
  // check; 1 and death by a signal fail.
  const auto passed_or_has_gpu = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
  };
  // The child looks for driver libraries in its own memory map. With a GPU it prints nothing,
  // which the "^$" alternative of the pattern accepts.
  EXPECT_EXIT(
      {
        ScopedEnv env;
        env.unset("TN_SOFTWARE_GPU");
        auto device = GpuDevice::open();
        if (device) std::_Exit(2);
        std::ifstream maps("/proc/self/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        const bool driver = mapped.find("_dri.so") != std::string::npos || mapped.find("libLLVM") != std::string::npos;
        std::fprintf(stderr, "%s%s\n", device.error_text().c_str(), driver ? " | Treiber geladen" : "");
        std::_Exit(!driver && device.error_text().find("keine Grafikkarte: ") == 0 ? 0 : 1);
      },
      passed_or_has_gpu, "keine Grafikkarte: jedes EGL-Geraet ist ein Software-Rasterer\n|^$");
}

TEST_F(GpuScalerOnXvfb, SoftwareRasteriserCountsAsNoGpu) {
  if (!only_software_gpu()) GTEST_SKIP() << "this machine has a GPU";
  x_->env().unset("TN_SOFTWARE_GPU");
  auto device = GpuDevice::open();
  ASSERT_FALSE(device);
  EXPECT_NE(device.error_text().find("keine Grafikkarte: "), std::string::npos) << device.error_text();
  auto b = open();
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->gpu_nv12(160, 120, true));
  EXPECT_FALSE(b->gpu_frame(160, 120));
  EXPECT_FALSE(b->has_gpu());
  // rfind with position 0 finds the text only at the start, so this is a prefix check.
  EXPECT_EQ(b->gpu_off_reason().rfind("gpu scaler aus: keine Grafikkarte: ", 0), 0u) << b->gpu_off_reason();
  // The CPU picture stays whole and current for the CPU path.
  x_->paint().fill({10, 10, 50, 50}, 0x00ff00);
  ASSERT_EQ(b->grab(2000), GrabResult::NewPicture);
  EXPECT_EQ(frame_difference(b->frame(), x_->paint().read_bgra({0, 0, 320, 240})), 0);
}

TEST_F(GpuScalerOnXvfb, AfterOneFailureEveryGpuOperationAnswersNone) {
  auto b = open();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->gpu_nv12(160, 120, true));
  EXPECT_FALSE(b->gpu_nv12(100000, 8, false)) << "beyond any texture size";
  EXPECT_NE(x_->log().find("gpu scaler aus: "), std::string::npos) << x_->log();
  EXPECT_FALSE(b->has_gpu());
  // The size worked two calls earlier, so the refusal comes from the remembered failure and not
  // from the request.
  EXPECT_FALSE(b->gpu_nv12(160, 120, true)) << "even a size that worked before";
  EXPECT_FALSE(b->gpu_frame(160, 120));
}

TEST_F(GpuScalerOnXvfb, SwitchingTheGpuOffMakesTheNextPictureWhole) {
  auto b = open();
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->gpu_nv12(160, 120, true));
  // While the scaler is in use only the texture follows the screen.
  x_->paint().fill({0, 0, 320, 100}, 0x00ffff);
  ASSERT_EQ(b->grab(200), GrabResult::NewPicture);
  // A difference is expected here: it proves that the CPU picture is stale, without which the last
  // check would show nothing.
  EXPECT_NE(frame_difference(b->frame(), x_->paint().read_bgra({0, 0, 320, 240})), 0);
  EXPECT_FALSE(b->gpu_scale(100000, 8, false, {}));
  // A small change: without a whole copy the cyan band would stay missing from the CPU picture.
  x_->paint().fill({300, 220, 4, 4}, 0x101010);
  ASSERT_EQ(b->grab(200), GrabResult::NewPicture);
  EXPECT_EQ(frame_difference(b->frame(), x_->paint().read_bgra({0, 0, 320, 240})), 0);
}

TEST_F(GpuScalerOnXvfb, TwoBackendsKeepTheirDevicesApart) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->gpu_nv12(160, 120, false));
  ASSERT_TRUE(second->gpu_nv12(160, 120, false));
  // Destroying one backend between two calls of the other shows that its cleanup does not touch
  // the survivor's device.
  first.reset();
  auto rgb = second->gpu_nv12(160, 120, false);
  ASSERT_TRUE(rgb) << x_->log();
  // Column 40 of row 100 at half size is pixel (80, 200) on the screen, inside the white quarter.
  EXPECT_NEAR((*rgb)[(100 * 160 + 40) * 3], 0xff, 1) << "white lower left";
}

TEST_F(GpuScalerOnXvfb, GpuFramesCycleThroughThreeTexturePairs) {
  auto b = open();
  ASSERT_TRUE(b);
  std::vector<std::uint32_t> luma;
  for (int i = 0; i < 4; ++i) {
    auto frame = b->gpu_frame(160, 120);
    ASSERT_TRUE(frame) << x_->log();
    EXPECT_EQ(frame->width, 160u);
    EXPECT_NE(frame->chroma_texture, 0u);
    EXPECT_NE(frame->device, nullptr);
    luma.push_back(frame->luma_texture);
  }
  EXPECT_NE(luma[0], luma[1]);
  EXPECT_NE(luma[1], luma[2]);
  EXPECT_NE(luma[0], luma[2]);
  // The fourth call hands out the first texture again, so a consumer must be done with a frame
  // before the third call after it.
  EXPECT_EQ(luma[3], luma[0]);
}

}  // namespace
}  // namespace wl::test
