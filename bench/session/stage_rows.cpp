/*
 * Reads a session's running totals at a moment and turns two such readings into one row. A
 * snapshot joins the host's CPU time and memory from /proc, the host's stage file and this
 * process's own stage totals. stage_row subtracts the earlier from the later, so the caller takes
 * one snapshot on each side of the load and passes the seconds and pictures between them.
 */
#include "session/stage_rows.h"

#include <unistd.h>

#include <sstream>

#include "base/files.h"

namespace wl::bench {

namespace {

// Fields 14 and 15 of /proc/<pid>/stat, after the command name in parentheses.
double cpu_seconds(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return 0;
  // The command name may itself hold blanks or parentheses, so the search is for the last ')'. Two
  // characters on, field 3 begins, where the loop starts counting.
  std::istringstream fields(text->substr(text->rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double rss_mb(pid_t pid) {
  auto text = read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return 0;
  // The value is in kB, so 204800 becomes 200 MB. An unreadable file or a missing entry gives 0.
  const std::size_t at = text->find("VmRSS:");
  return at == std::string::npos ? 0 : std::stod(text->substr(at + 6)) / 1024.0;
}

}  // namespace

StageSnapshot take_stage_snapshot(const std::filesystem::path& host_file, pid_t host) {
  StageSnapshot snapshot;
  snapshot.host_cpu_seconds = cpu_seconds(host);
  snapshot.host_rss_mb = rss_mb(host);
  snapshot.viewer = stage_totals();
  // An absent or unparsable file leaves host_read false, which stage_row turns into a failed row.
  if (auto text = read_file(host_file)) {
    if (auto host = parse_stage_totals(*text)) {
      snapshot.host = *host;
      snapshot.host_read = true;
    }
  }
  return snapshot;
}

BenchRow stage_row(std::string name, const StageSnapshot& before, const StageSnapshot& after, double seconds,
                   std::uint64_t pictures) {
  if (!before.host_read || !after.host_read) {
    return failed_row(std::move(name), Error{"Host schrieb keine Stufenzeiten (TN_STAGE_TIMES)"});
  }
  std::string value, rates;
  for (std::size_t i = 0; i < kStageCount; ++i) {
    const auto stage = static_cast<Stage>(i);
    const bool viewer_side = stage == Stage::decode;
    const StageTotal& from = viewer_side ? before.viewer[i] : before.host[i];
    const StageTotal& to = viewer_side ? after.viewer[i] : after.host[i];
    const std::uint64_t calls = to.count - from.count;
    // 90000 microseconds over 60 calls are 1.5 ms per call; a stage without calls shows 0.
    const double millis = calls ? static_cast<double>(to.micros - from.micros) / 1000.0 / static_cast<double>(calls) : 0;
    value += std::string(value.empty() ? "" : ", ") + stage_name(stage) + " " + fixed(millis, 2);
    rates += std::string(rates.empty() ? "" : "/") + fixed(static_cast<double>(calls) / seconds, 0);
  }
  BenchRow row{std::move(name), value + " ms"};
  const double cpu_per_picture = pictures ? (after.host_cpu_seconds - before.host_cpu_seconds) * 1000.0 / pictures : 0;
  row.note = "calls/s " + rates + "; host " + fixed(cpu_per_picture, 1) + " ms CPU/picture, RSS " +
             fixed(after.host_rss_mb, 0) + " MB";
  return row;
}

}  // namespace wl::bench
