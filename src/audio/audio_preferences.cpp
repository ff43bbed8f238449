/*
 * Keeps the audio presets in process-wide variables that can be written and read from different
 * threads, the switches as atomics and each device name behind its own reader-writer lock.
 */
#include "audio/audio_preferences.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace wl {
namespace {

std::atomic<bool> mic_default{false};
std::atomic<bool> sound_default{false};

class PreferredName {
 public:
  void set(const std::optional<std::string>& name) {
    std::unique_lock lock(mutex_);
    name_ = name && !name->empty() ? name : std::nullopt;
  }
  std::optional<std::string> get() const {
    std::shared_lock lock(mutex_);
    // The name is copied while the lock is held, so callers own their string and a later change
    // cannot touch it.
    return name_;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::optional<std::string> name_;
};

PreferredName& microphone_name() {
  // Built on first use, which C++ makes thread-safe, so no start-up order matters.
  static PreferredName name;
  return name;
}
PreferredName& speaker_name() {
  static PreferredName name;
  return name;
}

}  // namespace

void apply_audio_appearance(bool mic_on, bool snd_on, const std::optional<std::string>& mic_dev,
                            const std::optional<std::string>& spk_dev) {
  // No lock spans the four values; a reader in between may see new switches with old names.
  mic_default = mic_on;
  sound_default = snd_on;
  microphone_name().set(mic_dev);
  speaker_name().set(spk_dev);
}

bool default_mic_switch() { return mic_default; }
bool default_sound_switch() { return sound_default; }
std::optional<std::string> preferred_microphone() { return microphone_name().get(); }
std::optional<std::string> preferred_speaker() { return speaker_name().get(); }

}  // namespace wl
