/*
 * Measures how long a number painted on an X display takes to appear in the pictures that one or
 * more probes watch. sample_paint_latencies paints a value, polls the probes until each has shown
 * it or the timeout passes, pauses and starts again; sample_paint_latency is the same for a single
 * probe. A probe remembers the last picture it looked at through the `seen` value its caller
 * keeps.
 */
#include "session/paint_latency.h"

#include <random>
#include <thread>

#include "session/bench_session.h"
#include "session/bench_table.h"
#include "support/demo/counter_pattern.h"
#include "support/xserver/x_painter.h"

namespace wl::bench {

namespace {

using Millis = std::chrono::duration<double, std::milli>;
using std::chrono::steady_clock;

// A sample can come out late by about this much, a quarter of a millisecond, plus the time the
// probes take.
constexpr auto kPollPeriod = std::chrono::microseconds(250);

// Values go on across the run's samplers, so a picture left over from an earlier one never matches.
std::uint16_t next_counter_value() {
  // After 65535 the value wraps to 0 and is raised to 1 at once, so 0 is never painted. The static
  // has no lock, so samplers must not run at the same time.
  static std::uint16_t value = 0;
  if (++value == 0) ++value;
  return value;
}

}  // namespace

CounterProbe viewer_counter(BenchViewer& viewer, std::uint32_t screen_width) {
  return picture_counter(viewer.state(), screen_width);
}

CounterProbe picture_counter(SharedHostState& state, std::uint32_t screen_width) {
  // The probe keeps a reference to the state, which must outlive it.
  return [&state, screen_width](std::uint64_t& seen) -> std::optional<std::uint16_t> {
    // Comparing the sequence number first spares the lock and the search for the counter while no
    // new picture has come. A picture that arrives between the two steps is merely read again on
    // the next call.
    const std::uint64_t seq = state.picture_seq.load();
    if (seq == seen) return std::nullopt;
    seen = seq;
    return state.latest_picture.with([&](const std::optional<Picture>& picture) -> std::optional<std::uint16_t> {
      if (!picture) return std::nullopt;
      return test::read_counter(picture->rgba, picture->width, picture->height, screen_width);
    });
  };
}

Result<LatencySamples> sample_paint_latency(const std::string& display, const CounterProbe& shown,
                                            const RunningCheck& running, std::chrono::milliseconds duration) {
  auto samples = sample_paint_latencies(display, {shown}, running, duration);
  if (!samples) return samples.error();
  // There is one set per probe, so front() exists here.
  return std::move(samples->front());
}

Result<std::vector<LatencySamples>> sample_paint_latencies(const std::string& display,
                                                           const std::vector<CounterProbe>& probes,
                                                           const RunningCheck& running,
                                                           std::chrono::milliseconds duration) {
  test::XPainter painter(display);
  if (!painter.ok()) return fail("X-Anzeige " + display + " laesst sich nicht oeffnen");
  // The fixed seed repeats the same series of pauses in each run; their varying length makes the
  // paints fall at different points of the picture period.
  std::mt19937 random(12);
  std::uniform_int_distribution<int> pause_ms(5, 25);
  std::vector<LatencySamples> samples(probes.size());
  std::vector<std::uint64_t> seen(probes.size(), 0);
  for (std::size_t i = 0; i < probes.size(); ++i) (void)probes[i](seen[i]);  // start from the newest picture there is
  const auto end = steady_clock::now() + duration;
  while (steady_clock::now() < end) {
    const std::uint16_t value = next_counter_value();
    test::paint_counter(painter, value);
    // The clock starts when paint_counter has returned, so the drawing call itself is not part of
    // the latency.
    const auto painted = steady_clock::now();
    std::vector<bool> arrived(probes.size(), false);
    std::size_t waiting = probes.size();
    while (waiting > 0 && steady_clock::now() - painted < kCounterTimeout) {
      for (std::size_t i = 0; i < probes.size(); ++i) {
        // A probe that has arrived is not asked again in this round. An empty answer also differs
        // from the value and simply means another try.
        if (arrived[i] || probes[i](seen[i]) != value) continue;
        arrived[i] = true;
        --waiting;
        samples[i].millis.push_back(Millis(steady_clock::now() - painted).count());
      }
      if (waiting > 0) std::this_thread::sleep_for(kPollPeriod);
    }
    for (std::size_t i = 0; i < probes.size(); ++i) samples[i].lost += arrived[i] ? 0 : 1;
    // Checked after each paint, so a pipeline that died ends the run with its reason and not with
    // a series of timeouts.
    if (Status still = running(); !still) return still.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
  }
  // One probe without a single sample fails the whole call, so the quantiles later have values to
  // work on.
  for (const auto& set : samples) {
    if (set.millis.empty()) return fail("kein gemalter Zaehler kam an");
  }
  return samples;
}

std::string latency_text(const LatencySamples& samples) {
  // The median, then the 99th percentile, for example "12.3 / 20.1 ms".
  return fixed(quantile(samples.millis, 0.5), 1) + " / " + fixed(quantile(samples.millis, 0.99), 1) + " ms";
}

std::string latency_note(const LatencySamples& samples) {
  return std::to_string(samples.millis.size()) + " paints, " + std::to_string(samples.lost) + " not shown within " +
         fixed(std::chrono::duration<double>(kCounterTimeout).count(), 0) + " s";
}

}  // namespace wl::bench
