#pragma once
// The process-wide audio presets that the appearance settings write (each time they are applied)
// and that session audio reads when it starts: the two default switches and the two preferred
// device names. Until the settings are first applied (never in console modes) both switches are
// off and no names are set.
#include <optional>
#include <string>

namespace wl {

// What `apply_theme` calls with `mic_on`, `snd_on`, `mic_dev` and `spk_dev` of the appearance
// settings; an absent or empty name is stored as none.
void apply_audio_appearance(bool mic_on, bool snd_on, const std::optional<std::string>& mic_dev,
                            const std::optional<std::string>& spk_dev);

bool default_mic_switch();
bool default_sound_switch();
std::optional<std::string> preferred_microphone();
std::optional<std::string> preferred_speaker();

}  // namespace wl
