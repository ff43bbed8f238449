// The capture state, the mode switch and the game input thread.
#include "app/game_capture.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "platform/input/key_capture.h"
#include "vinput/release_key.h"
#include "wire/wire_message.h"

namespace wl {

namespace {

constexpr long cycle_nanoseconds = 2'000'000;
constexpr std::uint8_t release_all_keys = 6;

std::atomic<bool> game_mode_flag{false};
std::atomic<std::uint64_t> lock_point_bits{0};
std::atomic<bool> input_thread_started{false};
std::atomic<bool> input_thread_stop{false};
// Joined at exit: a thread still talking to the X server while the process tears down Xlib crashes it.
std::thread* input_thread = nullptr;

void stop_game_input_thread() {
  input_thread_stop.store(true);
  if (input_thread && input_thread->joinable() && input_thread->get_id() != std::this_thread::get_id())
    input_thread->join();
}

std::uint64_t pack(LockPoint point) {
  return (std::uint64_t(std::uint32_t(point.x)) << 32) | std::uint32_t(point.y);
}

LockPoint unpack(std::uint64_t bits) {
  return {static_cast<std::int32_t>(std::uint32_t(bits >> 32)), static_cast<std::int32_t>(std::uint32_t(bits))};
}

SharedHost capture_session() { return release_key_hook().session(); }

void send_to_capture_session(WireMessage message) {
  if (SharedHost shared = capture_session()) shared->send_to_session(std::move(message));
}

void handle_key(const CapturedKeyEvent& event) {
  // A key the grab took after the release key let go of the input (the grab ends a cycle later) is
  // no longer the host's; a right Ctrl among them still counts.
  const bool captured = event.from_grab && input_captured();
  KeyVerdict verdict = decide_key_event({event.down, event.injected, event.right_ctrl}, captured);
  if (verdict.count_release_key) handle_release_key();
  if (verdict.decision == KeyDecision::SendRaw && event.key.virtual_key != 0)
    send_to_capture_session(WireMessage{wire::RawKey{event.key.virtual_key, event.key.extended, event.down}});
}

// One 2 ms cycle of the pointer hold: the offset from the lock point goes out as relative motion and
// the pointer goes back.
void hold_pointer(KeyCapture& capture, bool& held) {
  if (!(input_captured() && game_mode_active())) {
    held = false;
    return;
  }
  LockPoint point = lock_point();
  if (held) {
    auto at = capture.pointer();
    if (!at) return;
    if (at->first != point.x || at->second != point.y) {
      send_to_capture_session(WireMessage{wire::MouseRelative{at->first - point.x, at->second - point.y}});
      capture.warp(point.x, point.y);
    }
  } else {
    capture.warp(point.x, point.y);
  }
  held = true;
}

void next_cycle(timespec& due) {
  due.tv_nsec += cycle_nanoseconds;
  if (due.tv_nsec >= 1'000'000'000) {
    due.tv_nsec -= 1'000'000'000;
    due.tv_sec += 1;
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // After a long stall the cycle starts again from now instead of running to catch up.
  if (now.tv_sec > due.tv_sec + 1) due = now;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
  }
}

void game_input_thread() {
  if (input_thread_stop.load()) return;
  std::unique_ptr<KeyCapture> capture = KeyCapture::open();
  if (!capture) return;
  timespec due{};
  clock_gettime(CLOCK_MONOTONIC, &due);
  bool held = false;
  while (!input_thread_stop.load()) {
    SharedHost shared = capture_session();
    // Keys are taken only while a session can receive them.
    if (input_captured() && !(shared && shared->viewer_connected.load())) release_captured_input();
    const bool want_grab = input_captured();
    if (want_grab != capture->grabbed()) capture->set_grab(want_grab);
    capture->pump(handle_key);
    hold_pointer(*capture, held);
    next_cycle(due);
  }
}

}  // namespace

bool input_captured() { return release_key_hook().capture(); }

void capture_input() { release_key_hook().set_capture(true); }

void release_captured_input() {
  if (release_key_hook().take_capture()) send_to_capture_session(WireMessage{wire::SpecialKey{release_all_keys}});
}

void set_game_mode_active(bool on) { game_mode_flag.store(on); }
bool game_mode_active() { return game_mode_flag.load(); }

void set_lock_point(LockPoint point) { lock_point_bits.store(pack(point)); }
LockPoint lock_point() { return unpack(lock_point_bits.load()); }

std::int32_t to_pixel(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (value <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

void spawn_game_input_thread(const SharedHost& shared) {
  release_key_hook().attach_once(shared);
  if (input_thread_started.exchange(true)) return;
  input_thread = new std::thread(game_input_thread);  // never freed: it must outlive every static
  std::atexit(stop_game_input_thread);
}

void set_session_mode(App& app, std::uint8_t mode) {
  const bool game = mode == 1;
  app.shared->game_mode.store(game);
  app.shared->send_to_session(WireMessage{wire::SetSessionMode{game ? std::uint8_t(1) : std::uint8_t(0)}});
  if (game) {
    capture_input();
    app.status_text = "Spielmodus: Maus + Tastatur werden komplett uebertragen. Rechte Strg = freigeben.";
  } else {
    release_captured_input();
    app.status_text = "Fernwartung: scharfes Bild, absolute Maus.";
  }
}

KeyVerdict decide_key_event(const KeyEventFacts& event, bool captured) {
  if (event.injected) return {};
  if (!captured) return {KeyDecision::PassOn, event.down && event.right_ctrl};
  if (event.right_ctrl) return {KeyDecision::Swallow, event.down};
  return {KeyDecision::SendRaw, false};
}

}  // namespace wl
