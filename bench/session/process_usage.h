#pragma once
// What a process costs, read from /proc: the CPU time of all its threads (those that ended included) and
// its resident memory, the peak of which a sampler thread follows while a measurement runs.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace wl::bench {

// utime + stime of the whole process in seconds.
Result<double> process_cpu_seconds(pid_t pid);
// VmRSS in bytes.
Result<std::uint64_t> process_rss_bytes(pid_t pid);

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces and parentheses:
// utime + stime in clock ticks.
std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat_line);
// The VmRSS line of /proc/<pid>/status in bytes.
std::optional<std::uint64_t> rss_of_status(std::string_view status_text);

struct CpuUse {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  // Share of one core: 100 % is one core busy all the time.
  double percent() const { return wall_seconds > 0 ? 100 * cpu_seconds / wall_seconds : 0; }
};

// The CPU time a process used between start() and read().
class CpuWindow {
 public:
  static Result<CpuWindow> start(pid_t pid);
  Result<CpuUse> read() const;

 private:
  CpuWindow(pid_t pid, double cpu, std::chrono::steady_clock::time_point at) : pid_(pid), cpu_(cpu), at_(at) {}
  pid_t pid_;
  double cpu_;
  std::chrono::steady_clock::time_point at_;
};

// The highest VmRSS seen while the object lives, sampled every few milliseconds.
class PeakRss {
 public:
  explicit PeakRss(pid_t pid);
  // 0 when no sample could be read.
  std::uint64_t peak_bytes() const { return peak_.load(); }
  // How many readings were taken so far.
  std::uint64_t samples() const { return samples_.load(); }

 private:
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> samples_{0};
  std::jthread sampler_;
};

}  // namespace wl::bench
