#pragma once
// Between a device's own sample format and the 16-bit mono signal of session audio.
#include <cstdint>
#include <span>

#include "audio/voice_codec.h"
#include "platform/audio/audio_device.h"

namespace wl {

// Session audio speaks I16, U16 and F32.
bool session_format_supported(platform::SampleFormat format);

// One mono sample per whole frame of `channels` values (I16, U16 or F32; anything else gives nothing).
Samples capture_frames_to_mono(const platform::SampleBuffer& buffer, std::uint16_t channels);

// Sample i into every channel of frame i in the buffer's format; values after the last sample are silence.
void write_playback_frames(const platform::SampleBuffer& buffer, std::uint16_t channels,
                           std::span<const std::int16_t> samples);

}  // namespace wl
