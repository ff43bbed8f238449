// Leaves main while session audio runs: its threads, and a session start that keeps asking for the
// device layer, go on after the process's static objects are destroyed.
// Prints "laeuft" once both streams are open; the process must then end with 0.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "audio/session_audio.h"
#include "datafiles/folders.h"
#include "platform/audio/audio_device.h"
#include "wire/wire_message.h"

namespace {

using namespace std::chrono_literals;

// Constructed first, so destroyed last: holds the end of the process back until the session start
// has asked many more times and the session's threads have closed their streams and ended.
struct LastStaticObject {
  std::atomic<std::uint64_t> asks{0};
  std::weak_ptr<wl::AudioSwitches> session;

  ~LastStaticObject() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    const std::uint64_t wanted = asks + 1000;
    while (asks < wanted || !session.expired()) {
      if (std::chrono::steady_clock::now() > deadline) std::_Exit(3);
      std::this_thread::sleep_for(1ms);
    }
  }
} last_static_object;

// Dropped with the static objects: its threads see the stop only then.
wl::SessionAudio running_audio;

bool both_streams_open() {
  std::ifstream in(wl::config_folder() / "capture.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  return log.find("Lautsprecher: ") != std::string::npos && log.find("Mikrofon: ") != std::string::npos;
}

}  // namespace

int main() {
  wl::ensure_config_folder();
  auto switches = std::make_shared<wl::AudioSwitches>();
  last_static_object.session = switches;
  running_audio = wl::start_session_audio(switches, [](wl::WireMessage) {}, wl::AudioRole::Host);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!both_streams_open()) {
    if (!switches->audio_error.get().empty() || std::chrono::steady_clock::now() > deadline) {
      std::cout << "kein Audio: " << switches->audio_error.get() << std::endl;
      return 2;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::thread([] {
    for (;;) {
      auto backend = wl::platform::audio_backend();
      ++last_static_object.asks;
    }
  }).detach();
  std::cout << "laeuft" << std::endl;
  return 0;
}
