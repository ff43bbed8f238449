#pragma once
// The service's update runner: checks at start, every 30 minutes and at once on request, installs
// regardless of sessions, then hands over to the restarted service.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "shared/host_state.h"
#include "update/swap.h"

namespace wl::update {

inline constexpr std::chrono::seconds runner_look_period{10};
inline constexpr std::int64_t runner_check_interval_s = 1800;

struct RunnerSteps {
  std::function<Result<ReleaseInfo>()> fetch;
  std::function<Result<std::filesystem::path>(const ReleaseInfo&)> download;
  std::function<std::optional<std::filesystem::path>()> program_path;
  std::function<std::optional<SwapFailure>(const std::filesystem::path&, const std::filesystem::path&)> swap;
  std::function<bool()> updates_allowed;  // read afresh at every check
  std::function<void(std::string_view)> log;
  std::function<std::int64_t()> now_s;
  std::function<void()> wait_look_period;
  // Ends the other processes of the swapped-out file (its set-aside name).
  std::function<void(const std::filesystem::path&)> end_other_processes;
  // Asks the service to end with the restart code, so the service manager starts the new file.
  std::function<void()> hand_over;
};
RunnerSteps real_runner_steps();

enum class CheckOutcome { nothing, failed, installed };

// One check; forced ignores the "noupdate" marker.
CheckOutcome runner_check(bool forced, const RunnerSteps& steps);
// Returns after a successful install has been handed over.
void service_update_runner(const RunnerSteps& steps = real_runner_steps());
// At service start: leftovers and "updating.flag" removed, then the runner on its own thread.
void spawn_service_update_runner();

}  // namespace wl::update
