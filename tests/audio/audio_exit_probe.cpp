// Leaves main while session audio runs: its threads and a session start that keeps asking for the
// device layer and the preferred devices go on through the destruction of the process's static
// objects. Prints "laeuft" once both streams are open; the process must then end with 0.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "audio/audio_preferences.h"
#include "audio/session_audio.h"
#include "datafiles/folders.h"
#include "platform/audio/audio_device.h"
#include "wire/wire_message.h"

namespace {

bool both_streams_open() {
  std::ifstream in(wl::config_folder() / "capture.log");
  const std::string log(std::istreambuf_iterator<char>(in), {});
  return log.find("Lautsprecher: ") != std::string::npos && log.find("Mikrofon: ") != std::string::npos;
}

}  // namespace

int main() {
  wl::ensure_config_folder();
  // Longer than any in-place string: the names live on the heap.
  wl::apply_audio_appearance(true, true, std::string("Mikrofon, das es nicht gibt"),
                             std::string("Lautsprecher, den es nicht gibt"));
  auto switches = std::make_shared<wl::AudioSwitches>();
  static wl::SessionAudio* audio =
      new wl::SessionAudio(wl::start_session_audio(switches, [](wl::WireMessage) {}, wl::AudioRole::Host));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!both_streams_open()) {
    if (!switches->audio_error.get().empty() || std::chrono::steady_clock::now() > deadline) {
      std::cout << "kein Audio: " << switches->audio_error.get() << std::endl;
      return 2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::thread([] {
    for (;;) {
      auto backend = wl::platform::audio_backend();
      auto speaker = wl::preferred_speaker();
      auto microphone = wl::preferred_microphone();
    }
  }).detach();
  std::cout << "laeuft" << std::endl;
  return 0;
}
