#pragma once
// The option dispatch: the first option present decides what this process is.
#include <string_view>

#include "main/arguments.h"
#include "main/startup.h"

namespace wl {

enum class Mode {
  ApplyUpdate, Install, Uninstall, Version, AudioDev, AudioLoop,
  E2eVectors, ShareShot, CamTest, CameraList,
  MeetAll, MeetControl, MeetReceive, MeetShare, MeetCamera, MeetPicture, MeetMic, MeetTone, MeetTest,
  UiTest, SyncTest, Service, InstallService, UninstallService, Status, Autostart, Update,
  Monitors, CapTest, GpuTest, H264Test, VideoTest, P2pTest, DeltaTest,
  Headless, Connect, Ask, InputTest, Window,
};

// Rows before the host block; none when the host block comes next.
std::optional<Mode> mode_before_host_block(const Arguments& args);
// Rows after the host block (always a mode: the window path last).
Mode mode_after_host_block(const Arguments& args);
// The option text that selected a mode (for messages).
std::string_view mode_option(Mode mode);

struct HostBlockPlan {
  bool console = false;       // a console viewer or the input self-test: no host here
  bool agent = false;
  bool service_runs = false;  // the service's agent is the host
  bool start_host() const { return !console && !service_runs; }
  bool start_service_poll() const { return !console && !agent; }
};
HostBlockPlan plan_host_block(const Arguments& args, bool (*service_is_running)());

// Runs the dispatch; returns the exit code of a mode that returns.
int dispatch(const Arguments& args, StartupState& startup);

}  // namespace wl
