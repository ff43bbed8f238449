#pragma once
// Console diagnoses of session audio: `--audiodev` prints audio_device_report(), `--audioloop [s]`
// prints audio_selftest(s) (each followed by a line break).
#include <cstdint>
#include <string>

namespace wl {

// The default microphone and speaker and the wire figures; starts no session audio. Several lines,
// no line break at the end.
std::string audio_device_report();

// Runs session audio for about `seconds`, feeding every block it sends straight back into its
// receiving side; one line (plus a problem line when an audio thread failed).
std::string audio_selftest(std::uint64_t seconds);

}  // namespace wl
