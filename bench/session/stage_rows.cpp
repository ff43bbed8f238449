#include "session/stage_rows.h"

#include "base/files.h"

namespace wl::bench {

StageSnapshot take_stage_snapshot(const std::filesystem::path& host_file) {
  StageSnapshot snapshot;
  snapshot.viewer = stage_totals();
  if (auto text = read_file(host_file)) {
    if (auto host = parse_stage_totals(*text)) {
      snapshot.host = *host;
      snapshot.host_read = true;
    }
  }
  return snapshot;
}

BenchRow stage_row(std::string name, const StageSnapshot& before, const StageSnapshot& after, double seconds) {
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
    const double millis = calls ? static_cast<double>(to.micros - from.micros) / 1000.0 / static_cast<double>(calls) : 0;
    value += std::string(value.empty() ? "" : ", ") + stage_name(stage) + " " + fixed(millis, 2);
    rates += std::string(rates.empty() ? "" : "/") + fixed(static_cast<double>(calls) / seconds, 0);
  }
  BenchRow row{std::move(name), value + " ms"};
  row.note = "calls/s " + rates;
  return row;
}

}  // namespace wl::bench
