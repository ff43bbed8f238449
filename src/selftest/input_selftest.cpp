/*
 * Drives a real viewer session against a host and turns the outcome into the process's exit code.
 * The session runs on the process runtime while this thread plays the script, and the two meet
 * only in the shared state: messages go out through send_to_session, and the connection flag,
 * clipboard counter, statistics and screen size are read back. Nothing is sent before
 * viewer_connected is true, because messages are dropped while no session is open. The pauses
 * between steps give a person at the host time to follow each effect against the log.
 */
#include "selftest/input_selftest.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shared/runtime.h"
#include "viewer/viewer_session.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Script {
 public:
  Script(SharedHostState& shared, Clock::time_point start) : shared_(shared), start_(start) {}

  long long elapsed_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  }
  void log(const std::string& text) const {
    std::printf("[%6lld ms] %s\n", elapsed_ms(), text.c_str());
    std::fflush(stdout);
  }
  void step(std::chrono::milliseconds pause, const std::string& text) const {
    std::this_thread::sleep_for(pause);
    log(text);
  }
  void send(WireMessage message) const { shared_.send_to_session(std::move(message)); }
  void key(std::uint16_t code, bool down) const { send(WireMessage{wire::RawKey{code, false, down}}); }
  // Sends 30 equal steps 10 ms apart, so nudge(10, 0) adds up to 300 to the right and nudge(0, 8)
  // to 240 down, over at least 300 ms.
  void nudge(std::int32_t dx, std::int32_t dy) const {
    for (int i = 0; i < 30; ++i) {
      send(WireMessage{wire::MouseRelative{dx, dy}});
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  SharedHostState& shared_;
  Clock::time_point start_;
};

// _Exit runs no destructors or exit handlers, so globals are not torn down while the session may
// still be using them. It need not flush stdio either, hence the flush of all streams first.
[[noreturn]] void end_with(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

void input_selftest(const SharedHost& shared, const std::string& id, const std::string& password) {
  spawn_viewer_session(process_runtime().get_executor(), shared, id, password);
  const auto start = Clock::now();
  Script script(*shared, start);
  while (!shared->viewer_connected) {
    if (Clock::now() - start > 20s) {
      std::printf("FAIL: %s\n", shared->viewer_status.get().c_str());
      end_with(1);
    }
    std::this_thread::sleep_for(100ms);
  }
  std::printf("verbunden nach %lld ms\n", script.elapsed_ms());
  std::fflush(stdout);

  script.step(900ms, "mouse_abs 5000/5000 = Bildmitte");
  script.send(WireMessage{wire::MouseAbsolute{5000, 5000}});
  script.step(1600ms, "mouse_abs 2500/2500 = oben links");
  script.send(WireMessage{wire::MouseAbsolute{2500, 2500}});
  script.step(1600ms, "SetMode -> Spiel");
  script.send(WireMessage{wire::SetSessionMode{1}});
  // The message tells the host, the flag tells this process; both are set together here and reset
  // together near the end.
  shared->game_mode = true;
  script.step(900ms, "mouse_delta 30x (+10/0) = +300 px relativ");
  script.nudge(10, 0);
  script.step(1400ms, "mouse_delta 30x (0/+8) = +240 px relativ");
  script.nudge(0, 8);
  // Two taps, since NumLock toggles: the second puts the lock back to the state the first one
  // found.
  for (int tap = 1; tap <= 2; ++tap) {
    script.step(tap == 1 ? 1400ms : 1500ms, "NumLock tippen #" + std::to_string(tap));
    script.key(144, true);
    script.key(144, false);
  }
  script.step(1500ms, "Strg DOWN (bleibt absichtlich haengen)");
  script.key(17, true);
  script.step(1600ms, "Special RELEASE (haengende Tasten loesen)");
  // The script sends no key-up for code 17, so this message is what has to release it.
  script.send(WireMessage{wire::SpecialKey{6}});
  std::this_thread::sleep_for(1600ms);
  // The elapsed time makes the text differ between runs, so an older clipboard content is not
  // mistaken for this one.
  std::string text = "TN-CLIP-" + std::to_string(script.elapsed_ms());
  script.log("Zwischenablage -> " + text);
  script.send(WireMessage{wire::ClipboardText{text}});
  script.step(2500ms, "warte auf Zwischenablage-Nachrichten vom Host (max 10 s)");

  // Any nonzero count ends the wait, including an update that came in during the earlier steps.
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline && shared->clipboard_received.load() == 0) std::this_thread::sleep_for(200ms);
  auto received = shared->clipboard_received.load();
  bool clipboard_back = received != 0;
  script.log(clipboard_back ? std::to_string(received) + " Zwischenablage-Update(s) vom Host empfangen"
                            : "FEHLER: keine Zwischenablage vom Host bekommen");
  script.log("SetMode -> Fernwartung");
  script.send(WireMessage{wire::SetSessionMode{0}});
  shared->game_mode = false;
  std::this_thread::sleep_for(600ms);

  auto stats = shared->stats.get();
  auto screen = shared->remote_screen.get();
  std::printf("OK: inputtest durch, Remote %ux%u, %.0f fps, %.0f kbit/s, %.0f ms rtt\n", screen.width, screen.height,
              static_cast<double>(stats.fps), static_cast<double>(stats.kbit_s), static_cast<double>(stats.rtt_ms));
  // A session that dropped or a clipboard that never came back is a failed test.
  end_with(clipboard_back && shared->viewer_connected ? 0 : 1);
}

}  // namespace wl
