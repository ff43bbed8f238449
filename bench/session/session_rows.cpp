/*
 * Turns live host-and-viewer sessions into table rows. Each public function opens its own session
 * on the given world, puts a load on the host's display and reads the viewer's counters before and
 * after a timed window; the differences become rates and notes. A step that fails gives a failed
 * row under the name its measurement would have had, so the table keeps its shape. The relay
 * function runs its loads one after another in a single session, so their order decides what is on
 * the screen when the next one starts.
 */
#include "session/session_rows.h"

#include <thread>

#include "session/paint_latency.h"
#include "session/screen_load.h"

namespace wl::bench {

namespace {

using std::chrono::steady_clock;

constexpr double kVideoFps = 60;       // what the host's video thread aims at
constexpr double kTypedPerSecond = 6;  // a steady typist

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Whole seconds print without a decimal and other lengths with one: 8000 ms gives "8 s", 1500 ms
// gives "1.5 s".
std::string seconds_note(std::chrono::milliseconds duration) {
  return fixed(duration.count() / 1000.0, duration.count() % 1000 == 0 ? 0 : 1) + " s";
}

// Members are destroyed in reverse order, so the viewer goes before the host it is connected to;
// keep the host first.
struct Connected {
  std::unique_ptr<BenchHost> host;
  std::unique_ptr<BenchViewer> viewer;
};

// The host has to be up before the viewer can connect to it. When the viewer fails, the host just
// started is released on return by its unique_ptr.
Result<Connected> connect_session(BenchWorld& world, std::uint32_t width, std::uint32_t height, SessionPath path) {
  auto host = BenchHost::start(world, width, height, path);
  if (!host) return host.error();
  auto viewer = BenchViewer::connect(world, **host, path);
  if (!viewer) return viewer.error();
  return Connected{std::move(*host), std::move(*viewer)};
}

Result<LatencySamples> sample_latency(Connected& session, std::chrono::milliseconds duration) {
  BenchViewer& viewer = *session.viewer;
  return sample_paint_latency(session.host->display(), viewer_counter(viewer, session.host->width()),
                              [&] { return viewer.still_running(); }, duration);
}

std::string latency_name(std::uint32_t width, std::uint32_t height, SessionPath path) {
  return "glass-to-glass " + size_text(width, height) + " " + (path == SessionPath::relay ? "relay" : "direct path") +
         ", p50 / p99";
}

std::string pictures_name(std::uint32_t width, std::uint32_t height) {
  return "pictures/s " + size_text(width, height) + " fully changing screen (vs painted/s)";
}

// The name is built before sampling so that a failed row carries the same one as a measured row.
BenchRow latency_row(Connected& session, SessionPath path, std::chrono::milliseconds duration) {
  const std::string name = latency_name(session.host->width(), session.host->height(), path);
  auto samples = sample_latency(session, duration);
  if (!samples) return failed_row(name, samples.error());
  BenchRow row{name, latency_text(*samples)};
  row.note = latency_note(*samples);
  return row;
}

// Differences over one window, not totals since the session began; `seconds` is the measured
// length, which the rates divide by.
struct Window {
  std::uint64_t pictures = 0;
  std::uint64_t bytes = 0;
  std::uint64_t painted = 0;
  double seconds = 0;
};

// What the viewer got while a load ran (after a settling time): pictures published, bytes received, and
// how many pictures the load painted meanwhile when it counts them.
Result<Window> watch(Connected& session, const SessionDurations& durations, std::chrono::milliseconds duration,
                     const std::atomic<std::uint64_t>* painted = nullptr) {
  // The caller's load is already running here. The pause keeps the change from the previous screen
  // out of the counts.
  std::this_thread::sleep_for(durations.settle);
  SharedHostState& viewer = session.viewer->state();
  const std::uint64_t pictures = viewer.picture_seq.load();
  const std::uint64_t bytes = session.viewer->bytes_received();
  const std::uint64_t painted_before = painted ? painted->load() : 0;
  const auto start = steady_clock::now();
  // A sleep may last longer than asked, which is why the elapsed time is measured and `duration`
  // serves just the notes.
  std::this_thread::sleep_for(duration);
  // Braced initializers are evaluated left to right, so the counters are read first and the clock
  // last, in the same order as at the start of the window.
  Window window{viewer.picture_seq.load() - pictures, session.viewer->bytes_received() - bytes,
                painted ? painted->load() - painted_before : 0,
                std::chrono::duration<double>(steady_clock::now() - start).count()};
  // A session that ended midway would otherwise pass as a low rate, so its error replaces the
  // window.
  if (Status running = session.viewer->still_running(); !running) return running.error();
  return window;
}

BenchRow bytes_row(std::string name, const Result<Window>& window, std::chrono::milliseconds duration) {
  if (!window) return failed_row(std::move(name), window.error());
  BenchRow row{std::move(name), rate_text(static_cast<double>(window->bytes) / window->seconds)};
  row.note = seconds_note(duration) + ", " + std::to_string(window->pictures) + " pictures";
  return row;
}

// Full-screen video: the moving texture at 60 pictures per second.
Result<Window> watch_video(Connected& session, const SessionDurations& durations) {
  // The loop's callback uses the texture, the screen and the counter. They are declared before it
  // and so are destroyed after it.
  const MovingTexture texture(session.host->width(), session.host->height());
  auto screen = MovingScreen::open(session.host->display(), texture);
  if (!screen) return screen.error();
  std::atomic<std::uint64_t> painted{0};
  PacedLoop paint(kVideoFps, [&](std::uint64_t k) {
    (*screen)->show(k);
    // Counted after the call to show returns, so a picture still being painted at the edge of the
    // window is not in the count yet.
    ++painted;
  });
  return watch(session, durations, durations.throughput, &painted);
}

// The paint rate is the reference: a viewer can show no more pictures than the screen had.
BenchRow pictures_row(const Connected& session, const Result<Window>& video, std::chrono::milliseconds duration) {
  std::string name = pictures_name(session.host->width(), session.host->height());
  if (!video) return failed_row(std::move(name), video.error());
  // 57.0 shown against 60.0 painted gives the ratio 0.95. The measured paint rate is the divisor,
  // not the 60 aimed at, so a load that falls behind does not count against the viewer.
  const double shown = static_cast<double>(video->pictures) / video->seconds;
  const double painted = static_cast<double>(video->painted) / video->seconds;
  BenchRow row{std::move(name), fixed(shown, 1) + " /s"};
  row.reference = fixed(painted, 1) + " /s painted";
  row.ratio = painted > 0 ? fixed(shown / painted, 2) : "-";
  row.note = seconds_note(duration);
  return row;
}

}  // namespace

std::vector<BenchRow> relay_session_rows(BenchWorld& world, const SessionDurations& durations) {
  const std::string static_name = "bytes/s static desktop 1920x1080";
  const std::string typing_name = "bytes/s typing in a terminal (6 characters/s)";
  const std::string video_name = "bytes/s full-screen video 1920x1080";
  auto session = connect_session(world, 1920, 1080, SessionPath::relay);
  // Without a session the same five names are reported in the same order as below. A row added to
  // one list belongs in the other too.
  if (!session) {
    std::vector<BenchRow> rows;
    for (const auto& name : {latency_name(1920, 1080, SessionPath::relay), static_name, typing_name, video_name,
                             pictures_name(1920, 1080)}) {
      rows.push_back(failed_row(name, session.error()));
    }
    return rows;
  }
  std::vector<BenchRow> rows;
  show_desktop(session->host->display(), session->host->width(), session->host->height());
  rows.push_back(latency_row(*session, SessionPath::relay, durations.latency));
  rows.push_back(bytes_row(static_name, watch(*session, durations, durations.bytes), durations.bytes));
  // `typing` lives until the end of the if/else, so the typing screen is gone before the video
  // opens its own. The loop in the else branch ends before the screen it types on.
  if (auto typing = TypingScreen::open(session->host->display()); !typing) {
    rows.push_back(failed_row(typing_name, typing.error()));
  } else {
    PacedLoop type(kTypedPerSecond, [&](std::uint64_t) { (*typing)->type_next(); });
    rows.push_back(bytes_row(typing_name, watch(*session, durations, durations.bytes), durations.bytes));
  }
  // One video window feeds both rows below, so the byte rate and the picture rate describe the
  // same seconds, and a failure shows in both.
  auto video = watch_video(*session, durations);
  rows.push_back(bytes_row(video_name, video, durations.throughput));
  rows.push_back(pictures_row(*session, video, durations.throughput));
  return rows;
}

std::vector<BenchRow> direct_session_rows(BenchWorld& world, const SessionDurations& durations) {
  auto session = connect_session(world, 1920, 1080, SessionPath::direct);
  if (!session) return {failed_row(latency_name(1920, 1080, SessionPath::direct), session.error())};
  show_desktop(session->host->display(), session->host->width(), session->host->height());
  return {latency_row(*session, SessionPath::direct, durations.latency)};
}

std::vector<BenchRow> large_screen_rows(BenchWorld& world, const SessionDurations& durations) {
  auto session = connect_session(world, 2560, 1440, SessionPath::relay);
  if (!session) return {failed_row(pictures_name(2560, 1440), session.error())};
  return {pictures_row(*session, watch_video(*session, durations), durations.throughput)};
}

}  // namespace wl::bench
