#pragma once
// The device layer on RtAudio's PulseAudio API.
#include <memory>

#include "platform/audio/audio_device.h"

namespace wl::platform {

std::shared_ptr<AudioBackend> make_rtaudio_backend();

}  // namespace wl::platform
