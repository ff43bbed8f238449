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

constexpr auto kPollPeriod = std::chrono::microseconds(250);

// Values go on across the run's samplers, so a picture left over from an earlier one never matches.
std::uint16_t next_counter_value() {
  static std::uint16_t value = 0;
  if (++value == 0) ++value;
  return value;
}

}  // namespace

CounterProbe viewer_counter(BenchViewer& viewer, std::uint32_t screen_width) {
  return [&viewer, screen_width](std::uint64_t& seen) -> std::optional<std::uint16_t> {
    SharedHostState& state = viewer.state();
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
  test::XPainter painter(display);
  if (!painter.ok()) return fail("X-Anzeige " + display + " laesst sich nicht oeffnen");
  std::mt19937 random(12);
  std::uniform_int_distribution<int> pause_ms(5, 25);
  LatencySamples samples;
  std::uint64_t seen = 0;
  (void)shown(seen);  // start from the newest picture there is
  const auto end = steady_clock::now() + duration;
  while (steady_clock::now() < end) {
    const std::uint16_t value = next_counter_value();
    test::paint_counter(painter, value);
    const auto painted = steady_clock::now();
    bool arrived = false;
    while (!arrived && steady_clock::now() - painted < kCounterTimeout) {
      arrived = shown(seen) == value;
      if (!arrived) std::this_thread::sleep_for(kPollPeriod);
    }
    if (arrived) samples.millis.push_back(Millis(steady_clock::now() - painted).count());
    else ++samples.lost;
    if (Status still = running(); !still) return still.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
  }
  if (samples.millis.empty()) return fail("kein gemalter Zaehler kam an");
  return samples;
}

std::string latency_text(const LatencySamples& samples) {
  return fixed(quantile(samples.millis, 0.5), 1) + " / " + fixed(quantile(samples.millis, 0.99), 1) + " ms";
}

std::string latency_note(const LatencySamples& samples) {
  return std::to_string(samples.millis.size()) + " paints, " + std::to_string(samples.lost) + " not shown within " +
         fixed(std::chrono::duration<double>(kCounterTimeout).count(), 0) + " s";
}

}  // namespace wl::bench
