#pragma once
// A private X server for tests, stopped when the object dies.
//
//   auto server = wl::test::XServer::start({.width = 1280, .height = 720}, &why);
//   if (!server) GTEST_SKIP() << why;
//   server->use_for_process();            // DISPLAY=:N for this process (restored on destruction)
//   wl::test::XPainter paint(server->display());
//   paint.fill({10, 10, 100, 50}, 0xff0000);
//
// Xvfb is enough for one screen (capture, input, clipboard). For two monitors or display-mode
// changes ask for XServerKind::XorgDummy: Xorg with the dummy video driver, outputs DUMMY0 and (with
// second_monitor) DUMMY1 right of it; DUMMY0 offers the driver's modes from 640x480 to 2048x1536,
// DUMMY1 1920x1080, 1280x1024, 1280x720, 1024x768, 800x600, 640x480 and its own size.
// Xorg needs root (CI runs as root); start() then fails and the test should skip.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace wl::test {

enum class XServerKind { Xvfb, XorgDummy };

struct XServerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct XServerOptions {
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  XServerKind kind = XServerKind::Xvfb;
  std::optional<XServerSize> second_monitor;  // XorgDummy only: a second output to the right
  // Xvfb only: the server admits only clients with a cookie of this file (-auth); the starting
  // process needs XAUTHORITY pointing at it to see the server come up.
  std::filesystem::path authority_file;
  // openbox on the server, for what only a window manager does: minimise, focus, always on top.
  bool window_manager = false;
};

class XServer {
 public:
  // Starts a server on a free display number and waits until it accepts clients.
  static std::unique_ptr<XServer> start(const XServerOptions& options, std::string* error = nullptr);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }  // ":N"
  pid_t pid() const { return pid_; }
  // Sets DISPLAY for this process; the previous value comes back when the server is destroyed.
  void use_for_process();
  // Runs xrandr with these arguments on this display; true when it exited with 0.
  bool xrandr(const std::string& arguments) const;

 private:
  XServer() = default;
  bool launch(const XServerOptions& options, int number, std::string* error);
  bool configure_outputs(const XServerOptions& options, std::string* error);
  bool start_window_manager(std::string* error);
  void stop();

  pid_t pid_ = -1;
  pid_t window_manager_pid_ = -1;
  std::string display_;
  std::filesystem::path work_dir_;
  bool display_set_ = false;
  std::optional<std::string> previous_display_;
};

}  // namespace wl::test
