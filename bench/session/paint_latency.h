#pragma once
// Paint-to-decoded latency: a counter painted on the host's screen, timed until the receiving side's newest
// decoded picture shows it. The same sampler serves the Wendloop viewer and the reference pipeline.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace wl {
struct SharedHostState;
}

namespace wl::bench {

class BenchViewer;

inline constexpr auto kCounterTimeout = std::chrono::seconds(3);

struct LatencySamples {
  std::vector<double> millis;
  int lost = 0;  // paints not shown within kCounterTimeout
};

// The counter value the receiver's newest picture shows, read only when a picture newer than `seen` came
// (and `seen` moved on to it).
using CounterProbe = std::function<std::optional<std::uint16_t>(std::uint64_t& seen)>;
// Reads the counter from the viewer's newest picture of a screen `screen_width` wide.
CounterProbe viewer_counter(BenchViewer& viewer, std::uint32_t screen_width);
// The same for any viewer session's state (a window's session, for instance).
CounterProbe picture_counter(SharedHostState& state, std::uint32_t screen_width);
// Fails once the receiving side has ended.
using RunningCheck = std::function<Status()>;

// Paints new counter values on `display` for `duration`, each after the previous one was shown (or timed
// out) and a short random pause, so that paints fall anywhere in the sender's capture period.
Result<LatencySamples> sample_paint_latency(const std::string& display, const CounterProbe& shown,
                                            const RunningCheck& running, std::chrono::milliseconds duration);
// The same paints timed at several receiving points at once (one sample set per probe, in order), so
// that stages of one path are held against each other under the same load.
Result<std::vector<LatencySamples>> sample_paint_latencies(const std::string& display,
                                                           const std::vector<CounterProbe>& probes,
                                                           const RunningCheck& running,
                                                           std::chrono::milliseconds duration);

// "p50 / p99 ms" and the note with how many paints were measured.
std::string latency_text(const LatencySamples& samples);
std::string latency_note(const LatencySamples& samples);

}  // namespace wl::bench
