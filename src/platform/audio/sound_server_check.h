#pragma once
// Whether the sound server can be asked for its devices at all. The device library stops the
// process when the server has no default sink (no output device, or no device at all), and keeps
// an old device list when the server is gone; both are checked here first.
namespace wl::platform {

enum class SoundServerState { Unreachable, NoDefaultDevices, Ready };

SoundServerState sound_server_state();

}  // namespace wl::platform
