/*
 * Turns the command line into one mode and runs it. The early table is tried first, and a match
 * there runs without the host block. Otherwise the host block is planned and run, and only then
 * does the late table choose, with the window when nothing matches. Where several options are
 * present, the order of the rows decides, not their order on the command line.
 */
#include "main/dispatch.h"

#include <array>
#include <cstdio>
#include <utility>

#include "main/modes.h"
#include "platform/system/desktop.h"

namespace wl {
namespace {

struct Row {
  std::string_view option;
  Mode mode;
};

// Moving a row changes which option wins: "--status --install" selects Install, because its row
// comes first.
constexpr std::array before_host_block{
    Row{"--apply-update", Mode::ApplyUpdate}, Row{"--install", Mode::Install},
    Row{"--uninstall", Mode::Uninstall},      Row{"--version", Mode::Version},
    Row{"-V", Mode::Version},                 Row{"--audiodev", Mode::AudioDev},
    Row{"--audioloop", Mode::AudioLoop},      Row{"--e2evektor", Mode::E2eVectors},
    Row{"--schirmshot", Mode::ShareShot},     Row{"--camtest", Mode::CamTest},
    Row{"--kameraliste", Mode::CameraList},   Row{"--meetalles", Mode::MeetAll},
    Row{"--meetsteuer", Mode::MeetControl},   Row{"--meetempfang", Mode::MeetReceive},
    Row{"--meetschirm", Mode::MeetShare},     Row{"--meetkamera", Mode::MeetCamera},
    Row{"--meetbild", Mode::MeetPicture},     Row{"--meetmik", Mode::MeetMic},
    Row{"--meetton", Mode::MeetTone},         Row{"--meettest", Mode::MeetTest},
    Row{"--uitest", Mode::UiTest},            Row{"--synctest", Mode::SyncTest},
    Row{"--service", Mode::Service},          Row{"--install-service", Mode::InstallService},
    Row{"--uninstall-service", Mode::UninstallService}, Row{"--status", Mode::Status},
    Row{"--autostart", Mode::Autostart},      Row{"--update", Mode::Update},
    Row{"--monitors", Mode::Monitors},        Row{"--captest", Mode::CapTest},
    Row{"--gputest", Mode::GpuTest},          Row{"--h264test", Mode::H264Test},
    Row{"--videotest", Mode::VideoTest},      Row{"--p2ptest", Mode::P2pTest},
    Row{"--deltatest", Mode::DeltaTest},
};

// The same rule holds here: with both --connect and --ask present, Connect is chosen.
constexpr std::array after_host_block{
    Row{"--headless", Mode::Headless}, Row{"--connect", Mode::Connect},
    Row{"--ask", Mode::Ask},           Row{"--inputtest", Mode::InputTest},
};

}  // namespace

std::optional<Mode> mode_before_host_block(const Arguments& args) {
  for (const auto& row : before_host_block) {
    // "--version" and "-V" share one row: either one selects it at that place.
    if (args.has(row.option)) return row.mode;
  }
  return std::nullopt;
}

Mode mode_after_host_block(const Arguments& args) {
  for (const auto& row : after_host_block) {
    if (args.has(row.option)) return row.mode;
  }
  return Mode::Window;
}

std::string_view mode_option(Mode mode) {
  // Version has two rows, and the first gives "--version". Window has none, so it ends at the
  // empty text.
  for (const auto& row : before_host_block) {
    if (row.mode == mode) return row.option;
  }
  for (const auto& row : after_host_block) {
    if (row.mode == mode) return row.option;
  }
  return "";
}

HostBlockPlan plan_host_block(const Arguments& args, bool (*service_is_running)()) {
  HostBlockPlan plan;
  plan.console = args.has("--connect") || args.has("--inputtest") || args.has("--ask");
  plan.agent = args.has("--agent");
  // The agent doesn't ask about the service, so a running service can't keep it from being the
  // host. With no console option, --agent starts the host but no poll; a plain start beside a
  // running service polls but starts no host.
  plan.service_runs = plan.agent ? false : service_is_running();
  return plan;
}

int dispatch(const Arguments& args, StartupState& startup) {
  if (auto mode = mode_before_host_block(args)) return run_early_mode(*mode, args, startup);
  // Must run before the late mode, which is entered with the start-up state this block has worked
  // on.
  run_host_block(plan_host_block(args, &platform::service_is_running), startup);
  return run_late_mode(mode_after_host_block(args), args, startup);
}

}  // namespace wl
