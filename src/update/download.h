#pragma once
// Downloading a release's program file: the checks on the body, where the file goes, and a trial run
// of the stored file before anyone swaps it in.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/host_state.h"

namespace wl::update {

inline constexpr std::chrono::seconds trial_run_limit{10};

// The body must be a program for this machine (ELF of this build's class and machine), of the
// record's size when it gives one, with the record's SHA-256. Checked in this order.
Status check_download(std::string_view body, const ReleaseInfo& info);

// The folder the file goes to: the program's own folder when a test file can be written there, else
// "tarnovelle-update" under the temp folder, which must be our own folder that nobody else can write.
Result<std::filesystem::path> download_folder_for(const std::optional<std::filesystem::path>& program);

// Runs the file with --version: it must end with 0 within 10 s and print "Wendloop ...".
Status trial_run(const std::filesystem::path& file);

// Fetches, checks, stores as "tarnovelle-{version}" beside the program (see download_folder_for) and
// tries the stored file; its path.
Result<std::filesystem::path> download_update(const ReleaseInfo& info,
                                              const std::optional<std::filesystem::path>& program);
// The same beside the running program.
Result<std::filesystem::path> download_update(const ReleaseInfo& info);

}  // namespace wl::update
