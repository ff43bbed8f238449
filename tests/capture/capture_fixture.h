#pragma once
// A private X server with DISPLAY and the data folder (capture.log) pointed at it for one test.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "capture/capture_backend.h"
#include "platform/gpu/gpu_device.h"
#include "support/tempenv/temp_env.h"
#include "support/xserver/x_painter.h"
#include "support/xserver/x_server.h"

namespace wl::test {

class CaptureEnvironment {
 public:
  // Starts the server; skipped() tells why a test cannot run.
  explicit CaptureEnvironment(const XServerOptions& options) {
    env_.set("TN_CONFIG", folder_.path().string());
    env_.unset("TN_NOGPU");
    env_.set("TN_SOFTWARE_GPU", "1");  // keeps the GPU path tested on a machine without a GPU
    server_ = XServer::start(options, &why_);
    if (!server_) return;
    server_->use_for_process();
    painter_ = std::make_unique<XPainter>(server_->display());
  }
  bool skipped() const { return !server_ || !painter_->ok(); }
  const std::string& why() const { return why_; }
  XPainter& paint() { return *painter_; }
  XServer& server() { return *server_; }
  ScopedEnv& env() { return env_; }
  std::string log() const {
    std::ifstream in(folder_ / "capture.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  TempDir folder_;
  ScopedEnv env_;
  std::string why_;
  std::unique_ptr<XServer> server_;
  std::unique_ptr<XPainter> painter_;
};

// Largest difference of the red, green and blue bytes between a frame and BGRA reference rows.
inline int frame_difference(const FrameView& frame, const std::vector<std::uint8_t>& reference_bgra) {
  if (frame.bytes.size() != reference_bgra.size()) return 1000;
  int worst = 0;
  for (std::size_t i = 0; i < reference_bgra.size(); i += 4) {
    const std::uint8_t* f = &frame.bytes[i];
    int b = frame.bgra ? f[0] : f[2], g = f[1], r = frame.bgra ? f[2] : f[0];
    worst = std::max({worst, std::abs(b - reference_bgra[i]), std::abs(g - reference_bgra[i + 1]),
                      std::abs(r - reference_bgra[i + 2])});
  }
  return worst;
}

// True where the only graphics device is a software rasteriser (this test machine).
inline bool only_software_gpu() {
  ScopedEnv env;
  env.set("TN_SOFTWARE_GPU", "1");
  auto device = GpuDevice::open();
  return device && is_software_renderer((*device)->renderer(), "");
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace wl::test
