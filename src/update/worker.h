#pragma once
// The window process's side of updates: the periodic check with the automatic install, the install
// itself (download, swap, restart, or an elevated --apply-update), the heartbeat and the reopening of
// the window after a service-side update.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shared/host_state.h"
#include "update/swap.h"

namespace wl::update {

inline constexpr int periods_per_check = 30;
inline constexpr std::chrono::seconds check_period{60};
inline constexpr std::chrono::seconds heartbeat_period{15};
inline constexpr const char* protected_folder_text =
    "Tarnovelle liegt in einem geschuetzten Ordner - fuer das Update werden Administrator-Rechte gebraucht";

// What the window-side install calls; the defaults are the real operations, tests put recorders in.
struct InstallSteps {
  std::function<Result<std::filesystem::path>(const ReleaseInfo&)> download;
  std::function<std::optional<std::filesystem::path>()> program_path;
  std::function<std::optional<SwapFailure>(const std::filesystem::path&, const std::filesystem::path&)> swap;
  std::function<void(const std::filesystem::path&)> restart;  // does not return in the real program
  std::function<Status(const std::vector<std::string>&)> run_elevated;
  std::function<void(std::chrono::milliseconds, int)> end_process;  // pause, then exit code
};
InstallSteps real_install_steps();

// Returns only with an error: on success the process has ended.
Status install_update_now(const ReleaseInfo& info, const InstallSteps& steps = real_install_steps());
void install_update_thread(const ReleaseInfo& info, const SharedHost& shared);

// What the worker waits on and calls.
struct WorkerSteps {
  std::function<Result<ReleaseInfo>()> fetch;
  std::function<void()> wait_one_period;
  std::function<Status(const ReleaseInfo&)> install;  // returns only with an error
};
WorkerSteps real_worker_steps();

// One check followed by its 30 periods.
void update_worker_round(const SharedHost& shared, bool installs_itself, const WorkerSteps& steps);
[[noreturn]] void update_worker(const SharedHost& shared, bool installs_itself);
void spawn_update_worker(const SharedHost& shared, bool installs_itself);

// True when no viewer session of this process is open, connected or running.
bool no_viewer_session(const SharedHostState& shared);

void write_heartbeat(std::int64_t now_s);
void spawn_gui_heartbeat();

// The window start for the user: through the user's service manager when there is one (so the window
// outlives the service's processes), else directly.
bool start_window(const std::filesystem::path& program);
// In the agent: when the service asked for it, starts the window again and logs it.
void reopen_window_after_update(const std::function<bool(const std::filesystem::path&)>& start = start_window);

}  // namespace wl::update
