// session_window_bench [--quick]: the session window of the program, in this process on a private Xvfb,
// against a real `wendloop --headless` host on another, through the test relay; each figure beside a bare
// reference measured in the same run:
//
//   frame time    window thread per frame that took a new 1920x1080 picture (home and session window, upload,
//                 draw, swap) while the host's screen changes 60 times a second, beside a bare texture upload
//                 and draw in a child window of the same runner and GL context
//   2 ms cycle    period and CPU of the game input thread while game mode holds the pointer, beside a bare
//                 absolute 2 ms sleep loop running at the same time
//   pointer       XTest motion over the picture until its kind 6 frame reaches the relay, beside the console
//                 path (`--inputtest`: send_to_session with no window), interleaved
//   glass         paint on the host until the window's pixels show it, beside the decoded picture the console
//                 viewer of the session benchmark reads, over the same paints
#include <imgui.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/game_capture.h"
#include "app/session_window.h"
#include "crypto/sealing.h"
#include "gui/x_commands.h"
#include "platform/gui/gui_texture.h"
#include "platform/gui/gui_window.h"
#include "session/bench_session.h"
#include "session/bench_table.h"
#include "session/moving_texture.h"
#include "session/paint_latency.h"
#include "session/screen_load.h"
#include "shared/runtime.h"
#include "support/demo/counter_pattern.h"
#include "wire/wire_message.h"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using std::chrono::milliseconds;

// ---------------------------------------------------------------------------------------------------------
// The 2 ms cycle, seen from inside: this program is linked with --wrap=clock_nanosleep, so every absolute
// monotonic sleep of its own code (the game input thread's and the bare loop's alike) notes when it woke and
// the thread's CPU time then. Nothing is noted outside a recording.

struct Wake {
  // Monotonic time of the wake; differences between neighbours are the periods.
  std::int64_t wall_ns = 0;
  // CPU time the thread has used since it started, so just differences mean something.
  std::int64_t cpu_ns = 0;
};

// The log of one thread. The mutex guards `wakes`, which the thread appends to while the measuring
// thread clears or copies it; `tid` is set before the log is listed and does not change
// afterwards.
struct WakeLog {
  pid_t tid = 0;
  std::mutex mutex;
  std::vector<Wake> wakes;
};

std::atomic<bool> cycle_recording{false};
// Guards the list of logs. Where both locks are held, this one is taken before a log's own mutex.
std::mutex wake_logs_mutex;
std::vector<WakeLog*>& wake_logs() {
  static auto* logs = new std::vector<WakeLog*>;  // threads may note until exit
  return *logs;
}

std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The first wake of a thread makes its log and lists it; later wakes reach it through the
// thread_local pointer. Logs are not freed when their thread ends, so the pointers in the list
// stay valid and the wakes of a finished thread can still be read.
void note_wake() {
  thread_local WakeLog* log = [] {
    auto* made = new WakeLog;
    made->tid = static_cast<pid_t>(::syscall(SYS_gettid));
    std::lock_guard lock(wake_logs_mutex);
    wake_logs().push_back(made);
    return made;
  }();
  // Both clocks are read before the lock is taken, so waiting for the mutex does not move the
  // noted times.
  const Wake wake{clock_ns(CLOCK_MONOTONIC), clock_ns(CLOCK_THREAD_CPUTIME_ID)};
  std::lock_guard lock(log->mutex);
  log->wakes.push_back(wake);
}

}  // namespace

// With --wrap the linker sends calls to clock_nanosleep to the __wrap_ function and resolves the
// __real_ name to the library's own. C linkage keeps the two names in the exact form the linker
// looks for.
extern "C" int __real_clock_nanosleep(clockid_t clock, int flags, const timespec* due, timespec* remaining);
extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec* due, timespec* remaining) {
  const int result = __real_clock_nanosleep(clock, flags, due, remaining);
  // A sleep broken off by a signal returns nonzero and is not noted, so a cycle that had to be
  // resumed still counts as one wake. Relative sleeps and other clocks are passed over.
  if (result == 0 && clock == CLOCK_MONOTONIC && (flags & TIMER_ABSTIME) && cycle_recording.load()) note_wake();
  return result;
}

namespace {

using wl::bench::BenchRow;
using wl::bench::failed_row;
using wl::bench::fixed;
using wl::bench::quantile;

// The logs are emptied before the flag goes up, so wakes left from an earlier recording do not mix
// with the new ones.
void start_cycle_recording() {
  std::lock_guard lock(wake_logs_mutex);
  for (WakeLog* log : wake_logs()) {
    std::lock_guard entry(log->mutex);
    log->wakes.clear();
  }
  cycle_recording.store(true);
}

// The wakes of each thread that slept during the recording.
std::vector<std::pair<pid_t, std::vector<Wake>>> stop_cycle_recording() {
  // The flag goes down before copying. The wakes are copied rather than moved, under each log's
  // lock, because a thread past the check may still be appending.
  cycle_recording.store(false);
  std::vector<std::pair<pid_t, std::vector<Wake>>> out;
  std::lock_guard lock(wake_logs_mutex);
  for (WakeLog* log : wake_logs()) {
    std::lock_guard entry(log->mutex);
    if (!log->wakes.empty()) out.emplace_back(log->tid, log->wakes);
  }
  return out;
}

struct CycleFigures {
  std::vector<double> periods_ms;
  double cpu_percent = 0;
};

// Wakes at 0, 2.00 and 4.02 ms give the periods 2.00 and 2.02 ms; 0.0804 ms of CPU time over those
// 4.02 ms is 2 percent. The first wake serves just as a start, so there is one period fewer than
// wakes, and fewer than two wakes leave the figures empty and 0.
CycleFigures cycle_figures(const std::vector<Wake>& wakes) {
  CycleFigures figures;
  for (std::size_t i = 1; i < wakes.size(); ++i) figures.periods_ms.push_back((wakes[i].wall_ns - wakes[i - 1].wall_ns) / 1e6);
  if (wakes.size() >= 2 && wakes.back().wall_ns > wakes.front().wall_ns) {
    figures.cpu_percent = 100.0 * double(wakes.back().cpu_ns - wakes.front().cpu_ns) /
                          double(wakes.back().wall_ns - wakes.front().wall_ns);
  }
  return figures;
}

// Nothing but the sleep: an absolute 2 ms cycle as the game input thread keeps it.
class BareSleepLoop {
 public:
  // The thread starts inside the constructor and writes tid_ at once, so tid_ is declared before
  // thread_. The jthread's destructor asks for a stop and joins, which takes about one more cycle.
  BareSleepLoop()
      : thread_([this](std::stop_token stop) {
          tid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
          timespec due{};
          clock_gettime(CLOCK_MONOTONIC, &due);
          while (!stop.stop_requested()) {
            // The next due time is counted from the last due time, not from the wake. A wake 0.1
            // ms late shortens the following sleep instead of shifting the cycles after it.
            due.tv_nsec += 2'000'000;
            // tv_nsec has to stay below one second or the sleep is refused: 999,000,000 +
            // 2,000,000 becomes 1,000,000 and one second more.
            if (due.tv_nsec >= 1'000'000'000) {
              due.tv_nsec -= 1'000'000'000;
              due.tv_sec += 1;
            }
            // A signal can end the sleep early. Since the due time is absolute, the same call can
            // be repeated without working out a remainder.
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
            }
          }
        }) {}
  // Gives 0 until the thread has run its first line, so a caller waits for another value before
  // relying on it.
  pid_t tid() const { return tid_.load(); }

 private:
  std::atomic<pid_t> tid_{0};
  std::jthread thread_;
};

// ---------------------------------------------------------------------------------------------------------
// The window: the program's App in a real native window, run on the main thread; the rows run on a thread
// of their own and hand the window commands between frames.

struct FrameSample {
  // Length of the frame's update on the window thread, without the commands that ran before it.
  double ms = 0;
  bool new_picture = false;
};

constexpr int kBareWidth = 1280;  // the session window's default size
constexpr int kBareHeight = 800;
// One sixtieth of a second, rounded to whole microseconds.
constexpr auto kBarePicturePeriod = std::chrono::microseconds(16'667);
constexpr auto kWindowRepaint = milliseconds(8);  // as the session window asks for

// The meeting point of the measuring thread and the window thread. The measuring thread queues
// commands, picks what is drawn and collects samples; BenchFrames takes these up once a frame. The
// mutex guards the exchange, while done_ is atomic and stands outside it.
class WindowControl {
 public:
  // Runs the command on the window thread before the next frame and waits for it; false when the window
  // stopped drawing.
  bool on_window(std::function<void(wl::App&)> command) {
    // The flag is shared because the wait may give up before the command has run; the queued
    // command then still has a valid flag to set.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(mutex_);
      commands_.push_back([ran, command = std::move(command)](wl::App& app) {
        command(app);
        *ran = true;
      });
    }
    return wl::bench::wait_until([&] { return ran->load(); }, std::chrono::seconds(30));
  }
  // Also drops the samples gathered so far, so a second call restarts a recording that is already
  // running.
  void start_frames(bool bare) {
    std::lock_guard lock(mutex_);
    bare_ = bare;
    samples_.clear();
    recording_ = true;
  }
  std::vector<FrameSample> stop_frames() {
    std::lock_guard lock(mutex_);
    recording_ = false;
    return std::move(samples_);
  }
  // From now on the window draws the bare reference with these pictures instead of the program's windows.
  void show_bare(std::vector<wl::gui::Picture> pictures) {
    // The pictures are in place before the lock that announces bare drawing is released. The
    // window thread afterwards reads them without the lock, so they must not be replaced once bare
    // drawing has begun.
    std::lock_guard lock(mutex_);
    bare_pictures_ = std::move(pictures);
    bare_ = true;
  }
  void finish() { done_ = true; }

 private:
  friend class BenchFrames;
  std::mutex mutex_;
  std::vector<std::function<void(wl::App&)>> commands_;
  bool recording_ = false;
  bool bare_ = false;
  std::vector<FrameSample> samples_;
  std::vector<wl::gui::Picture> bare_pictures_;
  std::atomic<bool> done_{false};
};

// Runs on the window thread. A frame first carries out the queued commands, then draws either the
// program or the bare reference under the clock, and at last files its sample.
class BenchFrames : public wl::gui::App {
 public:
  BenchFrames(std::unique_ptr<wl::App> app, WindowControl& control) : app_(std::move(app)), control_(control) {}

  void update(wl::gui::Frame& frame) override {
    std::vector<std::function<void(wl::App&)>> pending;
    bool bare = false;
    {
      // The lock covers just the swap and the read of the mode. Commands run after it is released,
      // so a slow one does not block a thread that wants to queue another.
      std::lock_guard lock(control_.mutex_);
      pending.swap(control_.commands_);
      bare = control_.bare_;
    }
    // Run before the clock starts, so that connecting or switching modes is not charged to a
    // frame.
    for (auto& command : pending) command(*app_);
    const auto start = Clock::now();
    bool new_picture = false;
    if (bare) {
      new_picture = bare_frame(frame);
    } else {
      // The program does not report an upload directly; a change of picture_seen across the update
      // shows that this frame took a new picture.
      const std::uint64_t seen = app_->picture_seen;
      app_->update(frame);
      new_picture = app_->picture_seen != seen;
    }
    const double ms = Millis(Clock::now() - start).count();
    {
      std::lock_guard lock(control_.mutex_);
      // The mode is compared again because it may have been switched while this frame was drawn.
      // Such a frame is of the old kind and is dropped rather than counted in the new recording.
      if (control_.recording_ && control_.bare_ == bare) control_.samples_.push_back({ms, new_picture});
    }
    if (control_.done_) frame.close();
  }

 private:
  // A 1920x1080 picture uploaded every 1/60 s and drawn scaled into a window of the session window's size,
  // with the same 8 ms repaint; true when this frame uploaded one.
  bool bare_frame(wl::gui::Frame& root) {
    bool uploaded = false;
    wl::gui::ViewportOptions options;
    options.title = "Wendloop Bench - bare";
    options.width = kBareWidth;
    options.height = kBareHeight;
    root.show_viewport("bare", options, [&](wl::gui::Frame& window) {
      const auto now = Clock::now();
      // next_bare_picture_ starts at the clock's epoch, so the first bare frame that has pictures
      // uploads one at once.
      if (now >= next_bare_picture_ && !control_.bare_pictures_.empty()) {
        // The pictures go round: with six of them, the seventh upload takes the first again, so
        // successive uploads carry different pixels.
        const auto& picture = control_.bare_pictures_[uploads_++ % control_.bare_pictures_.size()];
        // The texture is made at the first upload and refilled afterwards, so the steady state
        // measures an update and not an allocation.
        if (bare_texture_) {
          bare_texture_->update(picture);
        } else if (auto made = wl::gui::make_texture(picture)) {
          bare_texture_ = *made;
        }
        // Counting from the last due time keeps the average at 60 per second although frames do
        // not fall exactly on it. The second argument limits the debt after a stall: due at 50 ms
        // but drawn at 100, the next is due at 83.3 instead of 66.7, so one upload follows at once
        // and not a burst.
        next_bare_picture_ = std::max(next_bare_picture_ + kBarePicturePeriod, now - kBarePicturePeriod);
        uploaded = true;
      }
      ImGuiViewport* viewport = ImGui::GetMainViewport();
      ImGui::SetNextWindowPos(viewport->Pos);
      ImGui::SetNextWindowSize(viewport->Size);
      ImGui::Begin("##bare", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
      if (bare_texture_) {
        const ImVec2 room = ImGui::GetContentRegionAvail();
        // The smaller ratio makes the picture fit both ways. In a room of 1280x800 the ratios are
        // 0.667 and 0.741, so it is drawn at 1280x720.
        const float scale = std::min(room.x / float(bare_texture_->width()), room.y / float(bare_texture_->height()));
        ImGui::Image(bare_texture_->imgui_id(), ImVec2(bare_texture_->width() * scale, bare_texture_->height() * scale));
      }
      ImGui::End();
      window.request_repaint_after(kWindowRepaint);
    });
    return uploaded;
  }

  // Kept while the bare reference is drawn, so the program's state stays alive although its
  // windows are no longer updated.
  std::unique_ptr<wl::App> app_;
  WindowControl& control_;
  std::shared_ptr<wl::gui::Texture> bare_texture_;
  Clock::time_point next_bare_picture_;
  std::size_t uploads_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The rows.

struct RunLength {
  // Pause between starting a load and recording it; the other lengths are the recordings
  // themselves.
  milliseconds settle;
  milliseconds frames;
  milliseconds cycle;
  milliseconds motion;
  milliseconds glass;
};

constexpr RunLength kFull{milliseconds(1000), milliseconds(10000), milliseconds(10000), milliseconds(10000),
                          milliseconds(10000)};
constexpr RunLength kQuick{milliseconds(400), milliseconds(1500), milliseconds(1500), milliseconds(1500),
                           milliseconds(1500)};

constexpr std::uint32_t kHostWidth = 1920;
constexpr std::uint32_t kHostHeight = 1080;
constexpr double kVideoFps = 60;
constexpr auto kConnectTimeout = std::chrono::seconds(60);
constexpr auto kRelayTimeout = milliseconds(3000);

const char* const kFrameRow = "frame time, 1920x1080 pictures at 60/s, p50 / p99";
const char* const kCycleRow = "2 ms cycle in game mode, period p50 / p99, CPU";
const char* const kMotionRow = "XTest motion -> kind 6 at the relay, p50 / p99";
const char* const kGlassRow = "glass-to-glass 1920x1080 through the window's pixels, p50 / p99";

std::string p50_p99(const std::vector<double>& values, int digits) {
  return fixed(quantile(values, 0.5), digits) + " / " + fixed(quantile(values, 0.99), digits) + " ms";
}

// 12 ms against 10 ms gives "1.20". A reference median of 0 gives "-" instead of a division by
// zero.
std::string ratio_of_p50(const std::vector<double>& ours, const std::vector<double>& reference) {
  const double base = quantile(reference, 0.5);
  return base > 0 ? fixed(quantile(ours, 0.5) / base, 2) : "-";
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Takes the measurements on the thread that calls run(), beside the window thread. Work on the
// program's App goes through WindowControl; the shared state, the relay's records and the X
// display are reached directly. World, host, shared state, control and run length are held by
// reference and have to outlive this object.
class Rows {
 public:
  Rows(wl::bench::BenchWorld& world, wl::bench::BenchHost& host, const std::string& window_display,
       wl::SharedHostState& shared, WindowControl& control, const RunLength& length)
      : world_(world), host_(host), window_display_(window_display), shared_(shared), control_(control),
        length_(length), window_painter_(window_display) {}

  std::vector<BenchRow> run() {
    if (wl::Status opened = open_session(); !opened) {
      std::vector<BenchRow> rows;
      for (const char* name : {kFrameRow, kCycleRow, kMotionRow, kGlassRow}) rows.push_back(failed_row(name, opened.error()));
      return rows;
    }
    // Glass and motion come first, while no video runs: both watch for one change at a time. The
    // returned order is that of the table, not of the measuring.
    BenchRow glass = glass_row();
    BenchRow motion = motion_row();
    BenchRow frame, cycle;
    {
      const wl::bench::MovingTexture texture(kHostWidth, kHostHeight);
      auto screen = wl::bench::MovingScreen::open(host_.display(), texture);
      if (!screen) {
        frame = failed_row(kFrameRow, screen.error());
        cycle = failed_row(kCycleRow, screen.error());
      } else {
        wl::bench::PacedLoop video(kVideoFps, [&](std::uint64_t k) { (*screen)->show(k); });
        // The program's frames and the game mode cycle both need the session window, so they come
        // before show_bare, which replaces it for good. The video goes on through the bare
        // recording, so both sides of the frame row meet the same host activity.
        auto session_frames = record_frames(false);
        cycle = cycle_row();
        control_.show_bare(bare_pictures(texture));
        auto bare_frames = record_frames(true);
        frame = frame_row(session_frames, bare_frames);
      }
    }
    return {frame, cycle, motion, glass};
  }

 private:
  // The DISPLAY prefix points the tool at the window's X server, whatever display this process has
  // set.
  std::string xdotool(const std::string& arguments) const {
    return wl::test::first_output_line("DISPLAY=" + window_display_ + " xdotool " + arguments);
  }

  Geometry geometry(const std::string& window) const {
    const std::string text =
        wl::test::command_output("DISPLAY=" + window_display_ + " xdotool getwindowgeometry --shell " + window);
    // The tool prints lines such as WIDTH=1280. atoi stops at the line's end, and a key that is
    // not found gives 0.
    Geometry g;
    auto number = [&](const char* key) {
      const std::string tag = std::string(key) + "=";
      const auto at = text.find(tag);
      return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + tag.size());
    };
    g.x = number("X");
    g.y = number("Y");
    g.width = number("WIDTH");
    g.height = number("HEIGHT");
    return g;
  }

  wl::Status still_connected() const {
    if (shared_.viewer_connected.load()) return {};
    return wl::fail("Sitzung beendet: " + shared_.viewer_status.get());
  }

  // Connects from the window as a user does and waits for the session window with the host's picture.
  wl::Status open_session() {
    if (!window_painter_.ok()) return wl::fail("X-Anzeige " + window_display_ + " laesst sich nicht oeffnen");
    // The id without its blanks is used twice, to connect and to work out the title the session
    // window is searched by.
    std::string digits;
    for (char c : host_.id())
      if (c != ' ') digits += c;
    const bool asked = control_.on_window([&](wl::App& app) {
      wl::spawn_game_input_thread(app.shared);  // the program's window start does this
      app.connect_id = digits;
      app.connect_password = wl::bench::kHostPassword;
      app.connect();
    });
    if (!asked) return wl::fail("das Fenster zeichnet nicht");
    const std::string title = wl::session_window_title(digits);
    // Three things have to hold together: the window exists, the viewer is connected and a first
    // picture has arrived. window_ keeps the id found here for the later geometry calls.
    const bool shown = wl::bench::wait_until(
        [&] {
          window_ = xdotool("search --name '^" + title + "$' | head -1");
          return !window_.empty() && shared_.viewer_connected.load() && shared_.picture_seq.load() > 0;
        },
        kConnectTimeout);
    if (!shown) return wl::fail("kein Sitzungsfenster mit Bild: " + shared_.viewer_status.get() + "; Host " + host_.tail());
    return {};
  }

  // Where the host's picture lies in the window: the host's screen painted red, one column scanned.
  wl::Result<wl::test::PaintRect> picture_rect(const Geometry& g) {
    wl::test::XPainter host(host_.display());
    if (!host.ok()) return wl::fail("X-Anzeige des Hosts laesst sich nicht oeffnen");
    host.fill({0, 0, kHostWidth, kHostHeight}, 0xff0000);
    int top = -1, bottom = -1;
    const bool found = wl::bench::wait_until(
        [&] {
          // Each try starts afresh, so bounds from a picture that had only partly arrived are not
          // carried over.
          top = bottom = -1;
          // One pixel wide, at a quarter of the window's width: a single column is enough to find
          // the top and bottom edges and cheap to read again.
          const auto bgra = window_painter_.read_bgra({g.x + g.width / 4, g.y, 1, unsigned(g.height)});
          // The bound is taken from the bytes that came back, so an empty read simply finds
          // nothing and the wait goes on.
          for (int row = 0; std::size_t(row) * 4 + 3 < bgra.size(); ++row) {
            const std::uint8_t* p = &bgra[std::size_t(row) * 4];
            // The bytes are blue, green, red, so p[2] is red. The margins allow for colours
            // shifted by encoding and scaling.
            if (p[2] > 200 && p[1] < 60 && p[0] < 60) {
              if (top < 0) top = row;
              bottom = row;
            }
          }
          // More than 100 rows are asked for, so that a small red item in the window does not pass
          // for the picture.
          return top >= 0 && bottom - top > 100;
        },
        std::chrono::seconds(20));
    if (!found) return wl::fail("das Bild des Hosts erscheint nicht im Sitzungsfenster");
    const int height = bottom - top + 1;
    // The height is measured and the width derived from the host's shape: 720 rows give 720 * 1920
    // / 1080 = 1280 columns. Adding 0.5 rounds to the nearest, and the window's width is the upper
    // limit.
    const int width = std::min(g.width, int(height * double(kHostWidth) / kHostHeight + 0.5));
    // The picture is taken to be centred across the window, so the width left over is split
    // evenly.
    return wl::test::PaintRect{g.x + (g.width - width) / 2, g.y + top, unsigned(width), unsigned(height)};
  }

  BenchRow glass_row() {
    const Geometry g = geometry(window_);
    auto picture = picture_rect(g);
    if (!picture) return failed_row(kGlassRow, picture.error());
    // Window pixels per host pixel, 0.667 for a picture 1280 wide; the strip below is measured in
    // window pixels.
    const double scale = double(picture->width) / kHostWidth;
    // The counter's strip down to a little below the row its blocks are read in.
    const wl::test::PaintRect strip{picture->x, picture->y, picture->width,
                                    unsigned(wl::test::counter_block * scale / 2 + 3)};
    wl::bench::CounterProbe window_pixels = [&, strip](std::uint64_t&) -> std::optional<std::uint16_t> {
      // Reads the pixels back from the X server, so the time includes the upload and drawing and
      // not just the decoding.
      const auto bgra = window_painter_.read_bgra(strip);
      // The strip is at the window's scale, so the host's width goes along for finding the blocks
      // in it.
      return wl::test::read_counter(bgra, strip.width, strip.height, kHostWidth);
    };
    auto samples = wl::bench::sample_paint_latencies(
        host_.display(), {window_pixels, wl::bench::picture_counter(shared_, kHostWidth)},
        [&] { return still_connected(); }, length_.glass);
    if (!samples) return failed_row(kGlassRow, samples.error());
    // The results stand in the order the probes were passed: the window's pixels first, the
    // decoded picture second.
    const auto& window = (*samples)[0];
    const auto& decoded = (*samples)[1];
    BenchRow row{kGlassRow, p50_p99(window.millis, 1)};
    row.reference = p50_p99(decoded.millis, 1) + " decoded";
    row.ratio = ratio_of_p50(window.millis, decoded.millis);
    row.note = wl::bench::latency_note(window) + "; window " + std::to_string(picture->width) + "x" +
               std::to_string(picture->height) + " of the picture, decoded as the session bench's viewer";
    return row;
  }

  // Pointer frames from the viewer: sealed by the viewer (direction 2) and as long as a kind 6 message. A
  // ping is as long, so a sample with a second such frame in its interval is left out.
  static bool is_pointer_frame(const wl::test::RelayRecord& record) {
    // Worked out once from a real message, so it follows the wire format if that changes.
    static const std::size_t length =
        wl::encode_wire_message(wl::WireMessage{wl::wire::MouseAbsolute{}}).size() + wl::kSealedOverhead;
    // The length is compared before the first two bytes are read, so a shorter record is turned
    // away before it is indexed.
    return record.kind == wl::test::RelayRecord::Kind::Binary && record.data.size() == length &&
           std::uint8_t(record.data[0]) == wl::kSealedFrameMarker && std::uint8_t(record.data[1]) == 2;
  }

  // A wait of zero length serves as a look at the records: the condition notes their number and is
  // satisfied at once.
  std::size_t record_count() const {
    std::size_t count = 0;
    world_.relay().wait_for([&](const auto& records) {
      count = records.size();
      return true;
    }, milliseconds(0));
    return count;
  }

  // An attempt ends in one of three ways: a time in `millis`, `lost` when no frame came before the
  // timeout, or `ambiguous` when more than one frame of that length was seen.
  struct MotionSamples {
    std::vector<double> millis;
    int lost = 0;
    int ambiguous = 0;
  };

  void sample_pointer(const std::function<void()>& act, MotionSamples& samples, std::mt19937& random) {
    // Records already present are left out of the search. The clock is read after this count, and
    // the comparison with `sent` below drops a frame that arrived between the two.
    const std::size_t start = record_count();
    const auto sent = Clock::now();
    act();
    std::optional<Clock::time_point> arrived;
    world_.relay().wait_for([&](const std::vector<wl::test::RelayRecord>& records) {
      for (std::size_t i = start; i < records.size(); ++i) {
        if (is_pointer_frame(records[i]) && records[i].at >= sent) {
          arrived = records[i].at;
          return true;
        }
      }
      return false;
    }, kRelayTimeout);
    // The pause gives a second frame time to show up, and its random length keeps the samples from
    // falling into step with periodic work in the program.
    std::this_thread::sleep_for(milliseconds(std::uniform_int_distribution<int>(5, 25)(random)));
    int frames = 0;
    world_.relay().wait_for([&](const std::vector<wl::test::RelayRecord>& records) {
      // Counts the same range again after the pause. A motion frame with a ping beside it makes 2,
      // and then it is unclear which of them was timed.
      for (std::size_t i = start; i < records.size(); ++i) frames += is_pointer_frame(records[i]) ? 1 : 0;
      return true;
    }, milliseconds(0));
    if (!arrived) ++samples.lost;
    else if (frames != 1) ++samples.ambiguous;
    else samples.millis.push_back(Millis(*arrived - sent).count());
  }

  BenchRow motion_row() {
    const Geometry g = geometry(window_);
    Display* display = window_painter_.display();
    // Two points on the picture a few pixels apart, so that each motion is one event.
    const int x = g.x + g.width / 2, y = g.y + g.height / 2;
    MotionSamples xtest, direct;
    // A fixed seed gives the same sequence of pauses in each run.
    std::mt19937 random(6);
    int step = 0;
    const auto end = Clock::now() + length_.motion;
    while (Clock::now() < end) {
      ++step;
      // The two ways take turns inside one loop, so a change in the machine's load during the run
      // falls on both alike.
      sample_pointer([&] {
        // Odd and even steps use two different points, (x+7, y+5) and (x, y), so the pointer
        // really moves at each step.
        XTestFakeMotionEvent(display, -1, x + (step % 2) * 7, y + (step % 2) * 5, CurrentTime);
        // Xlib buffers requests; without the flush the motion could stay in this process while the
        // clock runs.
        XFlush(display);
      }, xtest, random);
      sample_pointer([&] {
        // Alternates between 4050 and 4000, so here too each message differs from the one before.
        shared_.send_to_session(wl::WireMessage{wl::wire::MouseAbsolute{4000 + (step % 2) * 50, 5000}});
      }, direct, random);
      if (wl::Status running = still_connected(); !running) return failed_row(kMotionRow, running.error());
    }
    // Quantiles need at least one time on each side, so an empty side becomes a failed row that
    // says which one it was.
    if (xtest.millis.empty()) return failed_row(kMotionRow, wl::Error{"keine Bewegung kam als Art 6 am Relay an"});
    if (direct.millis.empty()) return failed_row(kMotionRow, wl::Error{"kein send_to_session kam am Relay an"});
    BenchRow row{kMotionRow, p50_p99(xtest.millis, 2)};
    row.reference = p50_p99(direct.millis, 2) + " (console path as --inputtest)";
    row.ratio = ratio_of_p50(xtest.millis, direct.millis);
    row.note = std::to_string(xtest.millis.size()) + " / " + std::to_string(direct.millis.size()) + " motions, " +
               std::to_string(xtest.lost + direct.lost) + " lost, " + std::to_string(xtest.ambiguous + direct.ambiguous) +
               " left out (a ping beside them)";
    return row;
  }

  // The first start selects what is drawn and the second throws away what was recorded while
  // settling, so the returned samples cover just the last sleep.
  std::vector<FrameSample> record_frames(bool bare) {
    control_.start_frames(bare);
    std::this_thread::sleep_for(length_.settle);
    control_.start_frames(bare);  // the first frames of a new window or texture are not its steady state
    std::this_thread::sleep_for(length_.frames);
    return control_.stop_frames();
  }

  static std::vector<wl::gui::Picture> bare_pictures(const wl::bench::MovingTexture& texture) {
    std::vector<wl::gui::Picture> pictures;
    wl::Bytes rgb;
    // Made before the recording, so generating and converting them costs no frame time.
    for (std::uint64_t k = 0; k < 6; ++k) {
      texture.picture_rgb(k, rgb);
      wl::gui::Picture picture{int(texture.width()), int(texture.height()), {}};
      picture.rgba.resize(std::size_t(texture.width()) * texture.height() * 4);
      // Three bytes per pixel become four: pixel 2 is read from 6 to 8 and written to 8 to 10,
      // with an opaque alpha at 11.
      for (std::size_t i = 0, j = 0; i + 2 < rgb.size(); i += 3, j += 4) {
        picture.rgba[j] = rgb[i];
        picture.rgba[j + 1] = rgb[i + 1];
        picture.rgba[j + 2] = rgb[i + 2];
        picture.rgba[j + 3] = 255;
      }
      pictures.push_back(std::move(picture));
    }
    return pictures;
  }

  BenchRow frame_row(const std::vector<FrameSample>& session, const std::vector<FrameSample>& bare) const {
    // Frames that merely repaint do no upload and would pull the median down, so both sides are
    // reduced to frames with a new picture.
    auto uploads = [](const std::vector<FrameSample>& frames) {
      std::vector<double> ms;
      for (const auto& f : frames)
        if (f.new_picture) ms.push_back(f.ms);
      return ms;
    };
    const auto ours = uploads(session), reference = uploads(bare);
    if (ours.empty()) return failed_row(kFrameRow, wl::Error{"das Sitzungsfenster bekam kein neues Bild"});
    if (reference.empty()) return failed_row(kFrameRow, wl::Error{"das blanke Hochladen lief nicht"});
    // The rates in the note use the planned length: 600 such frames in a 10 s recording are 60.0
    // per s.
    const double seconds = std::chrono::duration<double>(length_.frames).count();
    BenchRow row{kFrameRow, p50_p99(ours, 2)};
    row.reference = p50_p99(reference, 2) + " bare upload+draw";
    row.ratio = ratio_of_p50(ours, reference);
    row.note = std::to_string(ours.size()) + " / " + std::to_string(reference.size()) + " frames with a new picture (" +
               fixed(ours.size() / seconds, 1) + " / " + fixed(reference.size() / seconds, 1) + " per s) of " +
               std::to_string(session.size()) + " / " + std::to_string(bare.size()) + " frames";
    return row;
  }

  BenchRow cycle_row() {
    if (!control_.on_window([](wl::App& app) { wl::set_session_mode(app, 1); }))
      return failed_row(kCycleRow, wl::Error{"das Fenster zeichnet nicht"});
    // The mode is switched on the window thread, but the capture takes hold some time later;
    // recording earlier would include cycles without it.
    if (!wl::bench::wait_until([] { return wl::input_captured(); }, std::chrono::seconds(10)))
      return failed_row(kCycleRow, wl::Error{"der Spielmodus greift nicht"});
    std::vector<std::pair<pid_t, std::vector<Wake>>> logs;
    pid_t bare_tid = 0;
    bool held = false;
    {
      // The bare loop runs beside the game input thread, so both meet the same scheduler load. The
      // block ends it as soon as the wakes are copied.
      BareSleepLoop bare;
      wl::bench::wait_until([&] { return bare.tid() != 0; }, std::chrono::seconds(5));
      std::this_thread::sleep_for(length_.settle);
      start_cycle_recording();
      std::this_thread::sleep_for(length_.cycle);
      // Checked while the recording still runs: a capture lost on the way would mean that part of
      // the cycles belong to another state.
      held = wl::input_captured() && wl::game_mode_active();
      logs = stop_cycle_recording();
      bare_tid = bare.tid();
    }
    // Game mode is left before the results are judged, so the error returns below do not leave the
    // pointer held.
    control_.on_window([](wl::App& app) { wl::set_session_mode(app, 0); });
    if (!held) return failed_row(kCycleRow, wl::Error{"der Spielmodus hielt nicht bis zum Ende der Messung"});
    const std::vector<Wake>* game = nullptr;
    const std::vector<Wake>* reference = nullptr;
    // The bare loop is known by its thread id. Of the other threads the one with the most wakes is
    // taken as the game input thread: a 2 ms cycle makes about 5000 in 10 s. The pointers refer
    // into `logs`, which must stay unchanged while they are used.
    for (const auto& [tid, wakes] : logs) {
      if (tid == bare_tid) reference = &wakes;
      else if (!game || wakes.size() > game->size()) game = &wakes;
    }
    // Three wakes are the least accepted, which makes two periods.
    if (!game || game->size() < 3) return failed_row(kCycleRow, wl::Error{"der Eingabe-Thread schlief keinen Takt"});
    if (!reference || reference->size() < 3) return failed_row(kCycleRow, wl::Error{"die blanke Schleife lief nicht"});
    const CycleFigures ours = cycle_figures(*game), bare = cycle_figures(*reference);
    BenchRow row{kCycleRow, p50_p99(ours.periods_ms, 3) + ", CPU " + fixed(ours.cpu_percent, 2) + " %"};
    row.reference = p50_p99(bare.periods_ms, 3) + ", CPU " + fixed(bare.cpu_percent, 2) + " % bare sleep loop";
    // This row compares the 99th percentiles, where late wakes show; the medians of two 2 ms
    // cycles would lie close together. The lower limit avoids a division by zero.
    row.ratio = fixed(quantile(ours.periods_ms, 0.99) / std::max(1e-9, quantile(bare.periods_ms, 0.99)), 2) + " (p99)";
    row.note = std::to_string(ours.periods_ms.size()) + " / " + std::to_string(bare.periods_ms.size()) +
               " cycles side by side, pointer held, 1920x1080 pictures at 60/s arriving";
    return row;
  }

  wl::bench::BenchWorld& world_;
  wl::bench::BenchHost& host_;
  std::string window_display_;
  wl::SharedHostState& shared_;
  WindowControl& control_;
  const RunLength& length_;
  wl::test::XPainter window_painter_;
  std::string window_;
};

// Sets up the host, the second X server and the window, and starts the measuring thread once the
// window exists. The window loop keeps the calling thread until that thread reports it is done. A
// failure on the way gives the four rows under their usual names.
std::vector<BenchRow> run_rows(wl::bench::BenchWorld& world, const RunLength& length) {
  auto failed_all = [](const wl::Error& error) {
    std::vector<BenchRow> rows;
    for (const char* name : {kFrameRow, kCycleRow, kMotionRow, kGlassRow}) rows.push_back(failed_row(name, error));
    return rows;
  };
  auto host = wl::bench::BenchHost::start(world, kHostWidth, kHostHeight, wl::bench::SessionPath::relay);
  if (!host) return failed_all(host.error());
  std::string why;
  // Larger than the session window's 1280x800, so the whole window can be on the screen when its
  // pixels are read.
  auto screen = wl::test::XServer::start({.width = 1600, .height = 1000}, &why);
  if (!screen) return failed_all(wl::Error{"Xvfb fuer das Fenster: " + why});
  // Has to come before the native window is opened, since that is when the process connects to its
  // display.
  screen->use_for_process();
  if (!wl::process_runtime_installed()) wl::install_process_runtime();

  auto shared = std::make_shared<wl::SharedHostState>();
  shared->relay_url = world.relay().url();
  shared->device_name.set("Bench-Fenster");
  shared->session_password.set("bench-fenster-eigenes");
  shared->download_folder.set(world.root() / "window-downloads");
  shared->clipboard_sync.store(false);

  // Control, rows and thread are declared outside the window call because both threads use them
  // and they are needed after the window has closed.
  WindowControl control;
  std::vector<BenchRow> rows;
  std::thread prober;
  wl::gui::WindowOptions options;
  options.title = "Wendloop Bench";
  options.width = 1000;
  options.height = 700;
  auto ran = wl::gui::run_native_window(
      options, wl::gui::Renderer::OpenGl, wl::gui::Acceleration::Preferred,
      [&](wl::gui::Frame& root) -> wl::Result<std::unique_ptr<wl::gui::App>> {
        wl::install_fonts(root);
        auto app = std::make_unique<wl::App>(shared, false, std::nullopt);
        // Started from the callback that builds the App, so the frames that carry out its commands
        // follow soon after. It works through references to this function's locals, which is why
        // the join below must come before any return.
        prober = std::thread([&] {
          Rows measured(world, **host, screen->display(), *shared, control, length);
          rows = measured.run();
          // Called after the rows are stored; the window thread sees it at the end of a frame and
          // closes the window, which lets run_native_window return.
          control.finish();
        });
        return std::unique_ptr<wl::gui::App>(new BenchFrames(std::move(app), control));
      });
  // The join makes `rows` complete before it is read. The thread was not started if the window
  // failed before the callback ran, hence the test.
  if (prober.joinable()) prober.join();
  if (!ran) return failed_all(ran.error());
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<bool> quick_argument = wl::bench::quick_run_argument(argc, argv);
  if (!quick_argument) return 2;
  const bool quick = *quick_argument;
  // Writing to a pipe or socket whose other end is gone then returns an error instead of ending
  // the program.
  std::signal(SIGPIPE, SIG_IGN);
  const auto started = Clock::now();
  std::vector<BenchRow> rows;
  {
    // The block takes the world down before the clock is read and the table printed, so the
    // printed time includes that.
    wl::bench::BenchWorld world(WENDLOOP_BINARY);
    rows = run_rows(world, quick ? kQuick : kFull);
  }
  const double took = std::chrono::duration<double>(Clock::now() - started).count();
  std::printf("Wendloop session window benchmark (%s run, loopback, %.0f s)\n\n%s", quick ? "quick" : "full", took,
              wl::bench::render_table(rows).c_str());
  std::fflush(stdout);
  return 0;
}
