#pragma once
// What happens on the host's X screen while a row is measured: a fixed desktop, typing in a terminal,
// or full-screen video. Each load paints on its own connection, so it may run on a thread of its own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "session/moving_texture.h"
#include "support/xserver/x_painter.h"

typedef struct _XDisplay Display;
typedef struct _XGC* GC;

namespace wl::bench {

// Where the moving texture's pictures go: their top left corner, and a rectangle of the screen they leave
// alone (the latency counter, which would otherwise be painted over every picture).
struct TexturePlacement {
  int x = 0;
  int y = 0;
  std::optional<test::PaintRect> keep_clear;
};

// The moving texture held by the X server, so that a picture costs the server one copy.
class MovingScreen {
 public:
  static Result<std::unique_ptr<MovingScreen>> open(const std::string& display, const MovingTexture& texture,
                                                    const TexturePlacement& placement = {});
  ~MovingScreen();
  MovingScreen(const MovingScreen&) = delete;
  MovingScreen& operator=(const MovingScreen&) = delete;

  // Shows picture k and waits until the server has drawn it.
  void show(std::uint64_t k);

 private:
  MovingScreen() = default;
  Display* display_ = nullptr;
  unsigned long pixmap_ = 0;  // a Pixmap
  GC gc_ = nullptr;
  const MovingTexture* texture_ = nullptr;
  TexturePlacement placement_;
};

// An office desktop: a calm background in bands, a task bar and two windows.
void show_desktop(const std::string& display, std::uint32_t width, std::uint32_t height);

// A terminal window's worth of text appearing a few characters per second: small areas, rarely.
class TypingScreen {
 public:
  static Result<std::unique_ptr<TypingScreen>> open(const std::string& display);
  ~TypingScreen();
  TypingScreen(const TypingScreen&) = delete;
  TypingScreen& operator=(const TypingScreen&) = delete;

  // Draws the next character (a few strokes in one glyph cell), wrapping lines and pages.
  void type_next();

 private:
  TypingScreen() = default;
  Display* display_ = nullptr;
  GC gc_ = nullptr;
  std::uint64_t typed_ = 0;
};

// Runs `step(k)` for k = 0, 1, ... at a fixed rate on a thread until destroyed.
class PacedLoop {
 public:
  template <class Step>
  PacedLoop(double per_second, Step step)
      : thread_([per_second, step = std::move(step)](std::stop_token stop) mutable {
          const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>(1.0 / per_second));
          auto next = std::chrono::steady_clock::now();
          for (std::uint64_t k = 0; !stop.stop_requested(); ++k) {
            step(k);
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (next < now) next = now;  // behind: no burst to catch up
            std::this_thread::sleep_until(next);
          }
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace wl::bench
