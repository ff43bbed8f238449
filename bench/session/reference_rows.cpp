/*
 * Measures two senders, the Wendloop host and an ffmpeg pipeline, under four screen loads and
 * turns the figures into table cells. For each load measure_load starts a host and the load, then
 * has measure run for one sender after the other, through a Receiver that hides which sender it
 * is. load_lines sets both results beside fixed x11vnc figures, six lines for a load. Errors
 * travel as Result up to the cells, so a failed sender fills its column with the error text while
 * the rest of the table is still built.
 */
#include "session/reference_rows.h"

#include <array>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "session/bench_table.h"
#include "session/ffmpeg_pipeline.h"
#include "session/paint_latency.h"
#include "session/process_usage.h"
#include "session/screen_load.h"
#include "support/demo/counter_pattern.h"

namespace wl::bench {

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
// load_name spells this rate out, as it does the region's size and the 16 ms, so a change here
// needs the same change in those texts.
constexpr double kTypedPerSecond = 6;
constexpr double kChangesPerSecond = 1000.0 / 16;  // a change every 16 ms
constexpr std::uint32_t kRegionWidth = 640, kRegionHeight = 360;
// The latency counter's strip at the top left: the full-screen load leaves it to the counter.
constexpr test::PaintRect kCounterStrip{0, 0, (test::counter_bits + 2) * test::counter_block, test::counter_block};

enum class Load { static_desktop, typing, region, full_screen };
constexpr std::array kLoads{Load::static_desktop, Load::typing, Load::region, Load::full_screen};

const char* load_name(Load load) {
  switch (load) {
    case Load::static_desktop: return "static desktop";
    case Load::typing: return "typing, 6 characters/s";
    case Load::region: return "640x360 region every 16 ms";
    case Load::full_screen: return "full screen every 16 ms";
  }
  return "?";
}

// What runs on the screen while both senders are measured; it stops when destroyed.
struct RunningLoad {
  std::unique_ptr<TypingScreen> typing;
  std::unique_ptr<MovingTexture> texture;
  // Keeps a plain pointer to `texture`, so it is declared after it and destroyed before it.
  std::unique_ptr<MovingScreen> moving;
  std::unique_ptr<PacedLoop> loop;  // last: stops before the screens it paints on go
};

Result<std::unique_ptr<MovingScreen>> open_moving(const std::string& display, const MovingTexture& texture, Load load) {
  if (load == Load::region) {
    const int x = static_cast<int>(kWidth - kRegionWidth) / 2, y = static_cast<int>(kHeight - kRegionHeight) / 2;
    return MovingScreen::open(display, texture, {x, y});  // clear of the counter
  }
  return MovingScreen::open(display, texture, {0, 0, kCounterStrip});
}

Result<std::unique_ptr<RunningLoad>> start_load(const std::string& display, Load load) {
  // The desktop is painted first because the typing and moving loads draw on top of it; for the
  // static desktop nothing follows, and the returned RunningLoad has no loop.
  show_desktop(display, kWidth, kHeight);
  auto running = std::make_unique<RunningLoad>();
  if (load == Load::typing) {
    auto typing = TypingScreen::open(display);
    if (!typing) return typing.error();
    running->typing = std::move(*typing);
    // The step holds a plain pointer to the screen, which stays valid because the screen lives on
    // the heap, owned by the same RunningLoad, and the loop is destroyed first.
    running->loop = std::make_unique<PacedLoop>(kTypedPerSecond, [screen = running->typing.get()](std::uint64_t) {
      screen->type_next();
    });
  } else if (load == Load::region || load == Load::full_screen) {
    running->texture = load == Load::region ? std::make_unique<MovingTexture>(kRegionWidth, kRegionHeight)
                                            : std::make_unique<MovingTexture>(kWidth, kHeight);
    auto moving = open_moving(display, *running->texture, load);
    if (!moving) return moving.error();
    running->moving = std::move(*moving);
    running->loop = std::make_unique<PacedLoop>(kChangesPerSecond, [screen = running->moving.get()](std::uint64_t k) {
      screen->show(k);
    });
  }
  return running;
}

// A sender as the measurement sees it: its process, and what reached the receiving side so far.
struct Receiver {
  pid_t sender;
  std::function<std::uint64_t()> bytes;
  std::function<std::uint64_t()> pictures;
  CounterProbe shown;
  RunningCheck running;
};

// What one sender yields in one run: bytes, pictures and CPU come from the usage window, latency
// from the paints after it, and the memory peak spans both as well as the settling time.
struct Figures {
  double bytes_per_second = 0;
  double pictures_per_second = 0;
  CpuUse cpu;
  double cpu_ms_per_picture = 0;  // 0 when no picture came
  std::uint64_t rss_peak = 0;
  LatencySamples latency;
};

// Waits for the sender to settle, takes the counters and the CPU time, sleeps through the usage
// window and works with the differences. The latency paints come afterwards, since they change the
// screen themselves and would add to the load being measured.
Result<Figures> measure(const std::string& display, const Receiver& receiver, const ReferenceDurations& durations) {
  const PeakRss rss(receiver.sender);
  std::this_thread::sleep_for(durations.settle);
  const std::uint64_t bytes = receiver.bytes(), pictures = receiver.pictures();
  auto cpu = CpuWindow::start(receiver.sender);
  if (!cpu) return cpu.error();
  std::this_thread::sleep_for(durations.usage);
  auto used = cpu->read();
  if (!used) return used.error();
  Figures figures;
  figures.cpu = *used;
  const double shown = static_cast<double>(receiver.pictures() - pictures);
  // The measured wall time is the divisor, not durations.usage, since a sleep may last longer than
  // asked.
  figures.bytes_per_second = static_cast<double>(receiver.bytes() - bytes) / used->wall_seconds;
  figures.pictures_per_second = shown / used->wall_seconds;
  // For example 0.5 s of CPU over 100 pictures is 5 ms each; a still screen may yield no picture,
  // which gives 0 rather than a division by zero.
  figures.cpu_ms_per_picture = shown > 0 ? 1000 * used->cpu_seconds / shown : 0;
  // A receiver that has ended would look like a still screen, with counters that no longer move,
  // so its state is checked before the figures count.
  if (Status running = receiver.running(); !running) return running.error();
  auto latency = sample_paint_latency(display, receiver.shown, receiver.running, durations.latency);
  if (!latency) return latency.error();
  figures.latency = std::move(*latency);
  figures.rss_peak = rss.peak_bytes();
  // PeakRss gives 0 when it never read a value, and a missing peak fails the run instead of
  // entering the table as 0 MiB.
  if (figures.rss_peak == 0) return fail("VmRSS des Senders nicht lesbar");
  return figures;
}

Result<Figures> measure_wendloop(BenchWorld& world, const BenchHost& host, const ReferenceDurations& durations) {
  auto viewer = BenchViewer::connect(world, host, SessionPath::relay);
  if (!viewer) return viewer.error();
  // The callbacks below hold references to the viewer, which lives in this function until measure
  // has returned.
  BenchViewer& v = **viewer;
  return measure(host.display(),
                 {host.pid(), [&] { return v.bytes_received(); }, [&] { return v.state().picture_seq.load(); },
                  viewer_counter(v, host.width()), [&] { return v.still_running(); }},
                 durations);
}

Result<Figures> measure_ffmpeg(BenchWorld& world, const BenchHost& host, const ReferenceDurations& durations) {
  static int runs = 0;
  // The counter gives each run in this process its own log name, ffmpeg-1.log, ffmpeg-2.log and so
  // on, so one workload's log is not mixed with the next one's.
  const auto log = world.root() / ("ffmpeg-" + std::to_string(++runs) + ".log");
  auto pipeline = FfmpegPipeline::start(host.display(), host.width(), host.height(), log);
  if (!pipeline) return with_label("ffmpeg", pipeline.error());
  FfmpegPipeline& p = **pipeline;
  return measure(host.display(),
                 {p.pid(), [&] { return p.bytes_received(); }, [&] { return p.pictures_decoded(); },
                  [&](std::uint64_t& seen) { return p.shown_counter(seen); }, [&] { return p.still_running(); }},
                 durations);
}

// x11vnc on the same kind of screen with a small RFB client as the peer, measured before this benchmark
// existed; blank where nothing was measured.
struct EarlierX11vnc {
  const char* bytes = "-";
  const char* pictures = "-";
  const char* cpu = "-";
  const char* cpu_per_picture = "-";
  const char* rss = "-";
  const char* latency = "-";
};

EarlierX11vnc earlier_x11vnc(Load load) {
  switch (load) {
    case Load::typing: return {.bytes = "0.4 kB/s", .cpu = "1.9 %", .rss = "28 MB"};
    // The derived figure is the CPU share over the picture rate: 16 % of a core is 160 ms per
    // second, and 160 / 35 = 4.57 ms. The full-screen value follows the same way, 430 / 23 = 18.70
    // ms.
    case Load::region: return {.pictures = "35 /s", .cpu = "16 %", .cpu_per_picture = "4.57 ms (derived)"};
    case Load::full_screen:
      return {.pictures = "23 /s", .cpu = "43 %", .cpu_per_picture = "18.70 ms (derived)", .latency = "45 ms (p50)"};
    case Load::static_desktop: return {};
  }
  return {};
}

using Line = std::vector<std::string>;

std::string cell(const Result<Figures>& figures, const std::function<std::string(const Figures&)>& text) {
  return figures ? text(*figures) : "fehlgeschlagen: " + figures.error_text();
}

std::string ratio(const Result<Figures>& ours, const Result<Figures>& reference,
                  const std::function<double(const Figures&)>& figure) {
  // Without two results or with a reference of 0 there is no ratio; otherwise 5 ms against 10 ms
  // gives 0.50. Below 1 means Wendloop has the smaller figure, which for pictures/s is not the
  // better one.
  if (!ours || !reference || figure(*reference) <= 0) return "-";
  return fixed(figure(*ours) / figure(*reference), 2);
}

std::string megabytes(std::uint64_t bytes) { return fixed(static_cast<double>(bytes) / (1024 * 1024), 1) + " MiB"; }

std::string per_picture_text(const Figures& f) {
  return f.cpu_ms_per_picture > 0 ? fixed(f.cpu_ms_per_picture, 2) + " ms" : "- (no picture)";
}

std::vector<Line> load_lines(Load load, const Result<Figures>& ours, const Result<Figures>& ffmpeg) {
  const EarlierX11vnc x11vnc = earlier_x11vnc(load);
  const std::string name = load_name(load);
  // Both senders' cells go through the same `text`, while `figure` picks the bare number for the
  // ratio; the latency line thus shows p50 and p99 but compares p50 alone.
  auto line = [&](const char* measurement, const std::function<std::string(const Figures&)>& text,
                  const std::function<double(const Figures&)>& figure, const char* earlier) {
    return Line{name, measurement, cell(ours, text), cell(ffmpeg, text), ratio(ours, ffmpeg, figure), earlier};
  };
  auto p50 = [](const Figures& f) { return quantile(f.latency.millis, 0.5); };
  return {
      line("bytes/s", [](const Figures& f) { return rate_text(f.bytes_per_second); },
           [](const Figures& f) { return f.bytes_per_second; }, x11vnc.bytes),
      line("pictures/s", [](const Figures& f) { return fixed(f.pictures_per_second, 1) + " /s"; },
           [](const Figures& f) { return f.pictures_per_second; }, x11vnc.pictures),
      line("host CPU (100 % = one core)", [](const Figures& f) { return fixed(f.cpu.percent(), 1) + " %"; },
           [](const Figures& f) { return f.cpu.percent(); }, x11vnc.cpu),
      line("host CPU per picture", per_picture_text, [](const Figures& f) { return f.cpu_ms_per_picture; },
           x11vnc.cpu_per_picture),
      line("host RSS, peak", [](const Figures& f) { return megabytes(f.rss_peak); },
           [](const Figures& f) { return static_cast<double>(f.rss_peak); }, x11vnc.rss),
      line("paint-to-decoded p50 / p99", [](const Figures& f) { return latency_text(f.latency); }, p50,
           x11vnc.latency),
  };
}

struct BothSenders {
  Result<Figures> wendloop;
  Result<Figures> ffmpeg;
};

// A fresh host for each workload, so that its memory is that of one session; the ffmpeg pipeline then grabs
// the same screen while the host waits idle.
BothSenders measure_load(BenchWorld& world, Load load, const ReferenceDurations& durations) {
  auto host = BenchHost::start(world, kWidth, kHeight, SessionPath::relay);
  if (!host) return {host.error(), host.error()};
  auto running = start_load((*host)->display(), load);
  if (!running) return {running.error(), running.error()};
  // Finished before the ffmpeg run starts, so the viewer is gone by then and the two measurements
  // do not overlap. `running` is declared after `host` and so destroyed first, which ends the load
  // before its screen's host goes.
  auto ours = measure_wendloop(world, **host, durations);
  return {std::move(ours), measure_ffmpeg(world, **host, durations)};
}

std::string measured_over(const ReferenceDurations& durations) {
  return fixed(durations.usage.count() / 1000.0, 1) + " s for bytes, pictures and CPU, then " +
         fixed(durations.latency.count() / 1000.0, 1) +
         " s of counter paints for latency, each sender; a fresh host for each workload";
}

}  // namespace

ReferenceComparison compare_with_references(BenchWorld& world, const ReferenceDurations& durations) {
  ReferenceComparison comparison{{}, measured_over(durations),
                                 fixed(durations.usage.count() / 1000.0, 1) + " s, then " +
                                     fixed(durations.latency.count() / 1000.0, 1) + " s of paints; a fresh host"};
  for (Load load : kLoads) {
    auto [ours, ffmpeg] = measure_load(world, load, durations);
    for (auto& line : load_lines(load, ours, ffmpeg)) comparison.lines.push_back(std::move(line));
  }
  return comparison;
}

std::string render_comparison(const ReferenceComparison& comparison) {
  const Line header{"workload", "measurement", "Wendloop (relay)", "FFmpeg x11grab + libx264", "Wendloop/FFmpeg",
                    "x11vnc (earlier measurement)"};
  return render_markdown(header, comparison.lines) + "\nMeasured over: " + comparison.measured_over + ".\n";
}

std::vector<BenchRow> comparison_rows(const ReferenceComparison& comparison) {
  std::vector<BenchRow> rows;
  for (const Line& line : comparison.lines) {
    std::string note = comparison.row_note;
    // Index 5 is x11vnc's cell, and "-" is the blank that EarlierX11vnc defaults to, so the two
    // have to stay the same text.
    if (line[5] != "-") note += "; x11vnc earlier: " + line[5];
    rows.push_back(BenchRow{line[0] + " 1920x1080, " + line[1] + " vs FFmpeg x11grab + libx264", line[2], line[3],
                            line[4], std::move(note)});
  }
  return rows;
}

}  // namespace wl::bench
