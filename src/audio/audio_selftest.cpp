/*
 * Reports the default audio devices and runs a loopback test of session audio. The test starts a
 * session with the microphone on, collects the packets it would send and feeds their blocks back
 * in as if they had been received. After the given time it turns the session's shared counters
 * into packet rate, bit rate and levels, adding the audio error if there is one.
 */
#include "audio/audio_selftest.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/session_audio.h"
#include "audio/voice_codec.h"
#include "platform/audio/audio_device.h"
#include "wire/wire_message.h"

namespace wl {
namespace {

constexpr float expected_blocks_per_second = 50.0f;
constexpr auto loop_round = std::chrono::milliseconds(20);

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string default_device_name(platform::AudioDirection direction, const char* none) {
  auto device = platform::audio_backend()->default_device(direction);
  // Two cases end in the fallback text: the query failed, or it worked but found no device.
  if (!device || !*device) return none;
  return (*device)->name;
}

class BlockCollector {
 public:
  void add(Bytes block) {
    std::lock_guard guard(mutex_);
    blocks_.push_back(std::move(block));
  }
  std::vector<Bytes> take() {
    std::lock_guard guard(mutex_);
    // The list is swapped for an empty one under the lock, so blocks are played back without
    // holding up the sender.
    return std::exchange(blocks_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> blocks_;
};

}  // namespace

std::string audio_device_report() {
  const double kbit = voice_block_bytes * 8.0 * (1000.0 / 20.0) / 1000.0;
  return "Mikrofon:      " + default_device_name(platform::AudioDirection::Input, "keines") + "\n" +
         "Lautsprecher:  " + default_device_name(platform::AudioDirection::Output, "keiner") + "\n" +
         "Wire:          " + std::to_string(voice_rate) + " Hz mono, 20 ms je Paket, " +
         std::to_string(voice_block_bytes) + " Byte = " + fixed(kbit, 0) + " kbit/s";
}

std::string audio_selftest(std::uint64_t seconds) {
  auto switches = std::make_shared<AudioSwitches>();
  switches->mic_on = true;
  auto collector = std::make_shared<BlockCollector>();
  SessionAudio audio = start_session_audio(
      switches,
      [collector](WireMessage message) {
        if (auto* packet = message.get_if<wire::AudioPacket>()) collector->add(std::move(packet->block));
      },
      AudioRole::Viewer);
  const auto start = std::chrono::steady_clock::now();
  std::uint32_t looped = 0;
  // Elapsed time is cut to whole seconds, so 3 runs until three full seconds have passed, and 0
  // skips the loop.
  while (static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()) <
         seconds) {
    std::this_thread::sleep_for(loop_round);
    // Returned blocks are numbered afresh from 1, in the order they were collected.
    for (const Bytes& block : collector->take()) receive_audio_block(audio, ++looped, block);
  }
  const std::uint64_t sent = switches->packets_sent;
  const std::uint64_t returned = switches->packets_received;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // Whole seconds and the rest are converted separately: 2,500,000,000 ns give 2 + 0.5.
  const float t = static_cast<float>(elapsed.count() / 1'000'000'000) +
                  static_cast<float>(elapsed.count() % 1'000'000'000) / 1'000'000'000.0f;
  const float rate = static_cast<float>(sent) / t;
  // At 50 packets a second this is 50 x 243 x 8 / 1000 = 97.2, printed as 97.
  const float kbit = static_cast<float>(sent) * 243.0f * 8.0f / t / 1000.0f;
  const std::string error = switches->audio_error.get();
  const std::string problem = error.empty() ? std::string() : "\nPROBLEM: " + error;
  std::string report = "Pakete gesendet " + std::to_string(sent) + " (" + fixed(rate, 1) + "/s, erwartet " +
                       fixed(expected_blocks_per_second, 1) + "/s), zurueckgespielt " + std::to_string(returned) +
                       ", Bitrate " + fixed(kbit, 0) + " kbit/s, Pegel raus " + std::to_string(switches->level_out) +
                       " / rein " + std::to_string(switches->level_in) + problem;
  return report;
}

}  // namespace wl
