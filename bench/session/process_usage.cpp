/*
 * Reads a process's CPU time and resident memory from the text of /proc and turns them into
 * seconds and bytes. The parsers take plain text and no pid, while the functions with a pid fetch
 * the text, call them and turn an absent value into an error. CpuWindow subtracts two readings of
 * the cumulative CPU time, and PeakRss repeats the memory reading on its own thread, handing the
 * result over through atomics.
 */
#include "session/process_usage.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"

namespace wl::bench {

namespace {

constexpr auto kRssPeriod = std::chrono::milliseconds(20);
// utime and stime are the 12th and 13th fields after the command name's closing parenthesis.
constexpr int kUtimeAfterName = 12;

Result<std::string> proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) return fail("Prozess " + std::to_string(pid) + " nicht lesbar (" + path + ")");
  return text.str();
}

std::optional<std::uint64_t> number_at(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> cpu_ticks_of_stat(std::string_view stat_line) {
  // Searching from the end skips a parenthesis inside the name: for "7 (a) b) S 1" the split
  // begins at " S 1".
  const auto name_end = stat_line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  std::vector<std::string> words;
  for (const auto& field : split(stat_line.substr(name_end + 1), ' ')) {
    if (!field.empty()) words.push_back(field);
  }
  // words[0] is the state, so utime sits at index 11 and stime at 12, which takes at least 13
  // words.
  if (words.size() < kUtimeAfterName + 1) return std::nullopt;
  const auto utime = number_at(words[kUtimeAfterName - 1]);
  const auto stime = number_at(words[kUtimeAfterName]);
  if (!utime || !stime) return std::nullopt;
  return *utime + *stime;
}

std::optional<std::uint64_t> rss_of_status(std::string_view status_text) {
  for (const auto& line : split(status_text, '\n')) {
    if (!line.starts_with("VmRSS:")) continue;
    const std::string value = trimmed(line.substr(6));
    if (!value.ends_with(" kB")) return std::nullopt;
    // from_chars stops at the first non-digit, so "1234 kB" gives 1234 and the result is 1263616
    // bytes.
    const auto kilobytes = number_at(value);
    if (!kilobytes) return std::nullopt;
    return *kilobytes * 1024;
  }
  return std::nullopt;
}

Result<double> process_cpu_seconds(pid_t pid) {
  auto stat = proc_file(pid, "stat");
  if (!stat) return stat.error();
  const auto ticks = cpu_ticks_of_stat(*stat);
  if (!ticks) return fail("CPU-Zeit von Prozess " + std::to_string(pid) + " nicht lesbar");
  return static_cast<double>(*ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Result<std::uint64_t> process_rss_bytes(pid_t pid) {
  auto status = proc_file(pid, "status");
  if (!status) return status.error();
  const auto rss = rss_of_status(*status);
  if (!rss) return fail("VmRSS von Prozess " + std::to_string(pid) + " nicht lesbar");
  return *rss;
}

Result<CpuWindow> CpuWindow::start(pid_t pid) {
  auto cpu = process_cpu_seconds(pid);
  if (!cpu) return cpu.error();
  return CpuWindow(pid, *cpu, std::chrono::steady_clock::now());
}

Result<CpuUse> CpuWindow::read() const {
  auto cpu = process_cpu_seconds(pid_);
  if (!cpu) return cpu.error();
  return CpuUse{*cpu - cpu_, std::chrono::duration<double>(std::chrono::steady_clock::now() - at_).count()};
}

// The thread starts inside the constructor and uses both atomics, so sampler_ has to stay the last
// member: it is built after them, and its destructor stops and joins the thread before they go.
PeakRss::PeakRss(pid_t pid)
    : sampler_([this, pid](std::stop_token stop) {
        while (!stop.stop_requested()) {
          // Only this thread writes peak_, so a separate load and store lose no update; a failed
          // reading leaves the peak as it was.
          if (auto rss = process_rss_bytes(pid); rss && *rss > peak_.load()) peak_.store(*rss);
          ++samples_;
          std::this_thread::sleep_for(kRssPeriod);
        }
      }) {}

}  // namespace wl::bench
