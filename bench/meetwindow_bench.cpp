// The meeting window's window thread, headless: frame time of the joined room with 1, 3 and 6 camera peers
// fed replayed H.264 units through the meeting view's own step, texture sync and room drawing, beside the
// same room drawn from the sample data with static pictures; CPU at rest on the pre-join page and in an
// empty room; memory over a long run. Headless means no GL: an upload is the pixel copy a texture update
// makes, render is ImGui's draw-list build. Not a timed test; run it from <build>/bench.
//   meetwindow_bench [--frames N] [--rest-seconds S] [--memory-seconds S]
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "meetcontroller/controller_double.h"
#include "meetfenster/gallery.h"
#include "meetfenster/meeting_view.h"
#include "meetfenster/room_ui.h"
#include "meetvideo/meeting_encoder.h"
#include "platform/gui/gui_window.h"
#include "session/process_usage.h"

namespace wl {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr std::uint32_t kCamWidth = 640;
constexpr std::uint32_t kCamHeight = 360;
// Replay wraps around: 90 units at 30 pictures/s are 3 s of video, after which frame() starts
// again at the first unit.
constexpr int kUnitsReplayed = 90;
constexpr int kFramesPerUnit = 2;  // camera at 30 pictures/s, window at 60 frames/s

struct Options {
  int frames = 1200;
  double rest_seconds = 5;
  double memory_seconds = 600;
};

// Reads name and value in pairs. An unknown name is skipped together with its value, and a last
// argument without a partner is ignored. atoi and atof turn text that is no number into 0, so
// "--frames x" ends up at the minimum of 10 frames.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--frames")) o.frames = std::max(10, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rest-seconds")) o.rest_seconds = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--memory-seconds")) o.memory_seconds = std::atof(argv[i + 1]);
  }
  return o;
}

// Goes through a double, so fractions of a millisecond survive; a cast to whole milliseconds would
// turn most of the small parts of a frame into 0.
double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Series {
  std::vector<double> values;
  // Percentile by rank, q from 0 to 1; an empty series gives 0. Sorts the values in place, so the
  // order in which frames ran is gone after the first call.
  double at(double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // With 600 values, q = 0.5 reads index 300 and q = 0.99 index 594, which leaves five larger
    // values above it. The min keeps q = 1 on the last value instead of one past it.
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())))];
  }
};

// A moving diagonal pattern, encoded once and replayed to every peer.
std::vector<Bytes> camera_units() {
  auto encoder = open_meeting_encoder(kCamWidth, kCamHeight, 30, 800'000);
  if (!encoder) {
    std::fprintf(stderr, "Kodierer: %s\n", encoder.error_text().c_str());
    std::exit(1);
  }
  std::vector<Bytes> units;
  // NV12 at 640x360 takes 345600 bytes: 230400 of brightness, then half as many of colour. The
  // colour part stays at 128, which is neutral, so the picture is grey.
  Bytes nv12(kCamWidth * kCamHeight * 3 / 2, 128);
  // A frame may yield no unit or an empty one, so the loop counts units rather than frames. The
  // second limit, 360 frames, ends it if the encoder gives too little.
  for (int f = 0; static_cast<int>(units.size()) < kUnitsReplayed && f < 4 * kUnitsReplayed; ++f) {
    for (std::uint32_t y = 0; y < kCamHeight; ++y) {
      // Brightness wraps at 256, which makes the diagonal stripes. Each frame shifts them by 4
      // pixels, so the encoder has motion to code in every picture.
      for (std::uint32_t x = 0; x < kCamWidth; ++x) nv12[y * kCamWidth + x] = static_cast<std::uint8_t>(x + y + 4 * f);
    }
    auto unit = encode_meeting_frame(*encoder, nv12);
    if (unit && !unit->empty()) units.push_back(std::move(*unit));
  }
  return units;
}

// Stands in for the GL texture: the upload copies the pixels the way a texture update does.
MeetPicture headless_upload(std::uint32_t width, std::uint32_t height, const Bytes& rgba, const MeetPicture* old) {
  // With an old picture of the same size its buffer is overwritten and the same picture returned,
  // so a steady camera costs one copy and no allocation. The copy length comes from rgba, so equal
  // width and height must mean an equal number of bytes.
  if (old && old->keep && old->width == static_cast<int>(width) && old->height == static_cast<int>(height)) {
    auto pixels = std::const_pointer_cast<void>(old->keep);
    std::memcpy(pixels.get(), rgba.data(), rgba.size());
    return *old;
  }
  // A shared_ptr<void> does not know the type it holds, so the deleter casts back and uses
  // delete[] to match the array new.
  std::shared_ptr<void> pixels(new std::uint8_t[rgba.size()], [](void* p) { delete[] static_cast<std::uint8_t*>(p); });
  std::memcpy(pixels.get(), rgba.data(), rgba.size());
  // The raw pointer is only a view; the shared pointer in the last field keeps the pixels alive
  // for as long as some copy of the picture exists.
  return MeetPicture{pixels.get(), static_cast<int>(width), static_cast<int>(height), pixels};
}

// The split covers the frames that bring new pictures; `between` the frames in between.
struct FrameSplit {
  Series between;
  // For a single frame step, upload, view, ui and render add up to total. Their percentiles need
  // not, since each series is sorted on its own.
  Series total, step, upload, view, ui, render;
  // Camera uploads and decoded pictures are counted over all frames, also those that land in
  // `between`.
  std::uint64_t uploads = 0;
  std::uint64_t generations = 0;
};

// A joined room of the user (peer 1) and `peers` camera peers over the engine double.
class LiveRoom {
 public:
  // Sets up the room on the engine double, then the session, then the hooks that measure. The
  // hooks capture `this`, so a LiveRoom must stay where it was built; a copy's hooks would write
  // into the first object.
  explicit LiveRoom(int peers) {
    meeting_.id = "482913770";
    meeting_.titel = "Wochenbesprechung";
    meeting_.passwort = "pw";
    Zustand room;
    room.ich = 1;
    room.gastgeber = 1;
    room.verbunden = true;
    const auto& names = sample_names();
    room.leute.push_back({1, names[0], false, false, false, ""});
    for (int p = 0; p < peers; ++p) {
      // Camera peers get the numbers 2 to peers + 1, the same ones frame() sends units for. The
      // names start at the second one, as the user has the first, and wrap if there are more peers
      // than names.
      room.leute.push_back({static_cast<std::uint64_t>(p + 2), names[(p + 1) % names.size()], false, false, false, ""});
    }
    engine_.set_room(room);
    // Moved out of the engine double: from here on the controller belongs to state_.session, and
    // frame() reaches it there.
    state_.session.emplace(std::move(engine_.c));
    state_.joined = true;
    state_.display_name = names[0];
    hooks_.upload = [this](const std::string& name, std::uint32_t w, std::uint32_t h, const Bytes& rgba,
                           const MeetPicture* old) {
      const auto start = Steady::now();
      MeetPicture made = headless_upload(w, h, rgba, old);
      // Added up rather than assigned, because one window frame can upload a picture for each of
      // several peers.
      upload_time_ += Steady::now() - start;
      // Only names beginning with "meetcam" count, so that the ratio in run() sets camera uploads
      // against camera pictures. The time above covers every upload.
      if (name.starts_with("meetcam")) ++split_.uploads;
      return made;
    };
    hooks_.device_name = [] { return std::string("Werkstatt-PC"); };
    // Wraps the real room drawing to time it and passes its actions on unchanged, so the view
    // reacts as it would without the measurement.
    drawers_.room = [this](const RoomView& view, RoomUiState& ui, const RoomPictures& pictures) {
      const auto start = Steady::now();
      RoomActions actions = meeting_room_ui(view, ui, pictures);
      ui_time_ += Steady::now() - start;
      return actions;
    };
    peers_ = peers;
  }
  // Ends the session while the hooks, drawers and engine still exist. Left to the member order,
  // hooks_ and drawers_ would be destroyed before state_.
  ~LiveRoom() { state_.session.reset(); }

  // One window frame; every second frame brings each peer's next unit.
  void frame(gui::HeadlessScreen& screen, const std::vector<Bytes>& units) {
    MeetController& c = *state_.session;
    const bool brings_units = frame_ % kFramesPerUnit == 0;
    if (brings_units) {
      // Frame 0 sends unit 0, frame 2 unit 1, and with 90 units frame 180 sends unit 0 again. All
      // peers get the same unit, and the sending happens before the clock starts, so it is not
      // part of any figure.
      const Bytes& unit = units[(frame_ / kFramesPerUnit) % units.size()];
      for (int p = 0; p < peers_; ++p) {
        c.media.media_events->send(media_event::Bild{unit, "H264", static_cast<std::uint64_t>(p + 2), false, false});
      }
    }
    ++frame_;
    // The hooks add to these during the draw, so they must start each frame at zero.
    upload_time_ = ui_time_ = {};
    const std::uint64_t decoded_before = c.camera_decoders.total_pictures;
    Steady::duration step{}, in_draw{};
    const auto start = Steady::now();
    screen.render(kWidth, kHeight, [&](gui::Frame&) {
      const auto t0 = Steady::now();
      // Called here on its own so that decoding gets its own figure; inside meeting_view it would
      // be counted as view time.
      c.step();  // drains and decodes; the view's own step then finds nothing new
      const auto t1 = Steady::now();
      meeting_view(state_, meeting_, hooks_, drawers_, MeetClock::now());
      const auto t2 = Steady::now();
      step = t1 - t0;
      in_draw = t2 - t0;
    });
    const auto total = Steady::now() - start;
    // total_pictures is a running total, so the difference is what this frame decoded. It is added
    // before the early return below, so a picture that comes out on a frame without units still
    // counts.
    split_.generations += c.camera_decoders.total_pictures - decoded_before;
    // A room without camera peers never has new pictures, so all its frames go to `between`.
    if (!brings_units || peers_ == 0) {
      split_.between.values.push_back(ms(total));
      return;
    }
    split_.total.values.push_back(ms(total));
    split_.step.values.push_back(ms(step));
    split_.upload.values.push_back(ms(upload_time_));
    split_.ui.values.push_back(ms(ui_time_));
    // The view has no clock of its own; it is what remains of the draw. With 5 ms in the draw, 3
    // of step, 0.5 of upload and 1 of UI, 0.5 ms is left.
    split_.view.values.push_back(ms(in_draw - step - upload_time_ - ui_time_));
    // Whatever screen.render does before and after the callback, which includes building the draw
    // lists.
    split_.render.values.push_back(ms(total - in_draw));
  }

  // Not const, since reading a percentile sorts the series.
  FrameSplit& split() { return split_; }
  const std::string& decode_error() const { return state_.session->camera_decoders.last_error; }

 private:
  test::EngineDouble engine_;
  Meeting meeting_;
  MeetViewState state_;
  MeetWindowHooks hooks_;
  MeetViewDrawers drawers_;
  FrameSplit split_;
  Steady::duration upload_time_{}, ui_time_{};
  int peers_ = 0;
  int frame_ = 0;
};

// The same number of people from the sample scene, every camera the one static picture.
FrameSplit gallery_room(gui::HeadlessScreen& screen, int peers, int frames) {
  RoomView view = sample_room_view(sample_names(), 6, false, false);
  // The min lets resize only shrink the list, so it never adds blank people. When the sample has
  // too few, the loop below copies the last one.
  view.people.resize(std::min<std::size_t>(view.people.size(), peers + 1));
  while (static_cast<int>(view.people.size()) < peers + 1) {
    RoomPerson extra = view.people.back();
    // Read before the push, so the copy gets the next number: with six people in the list it
    // becomes peer 7. The cameras map below is keyed by this number.
    extra.peer = view.people.size() + 1;
    view.people.push_back(extra);
  }
  for (RoomPerson& person : view.people) person.bild_aus = 0;
  auto picture = std::make_shared<gui::Picture>(make_test_picture(kCamWidth, kCamHeight, 90));
  // One buffer serves every tile; each copy of `still` shares ownership of it through its last
  // field.
  const MeetPicture still{picture->rgba.data(), picture->width, picture->height, picture};
  RoomPictures pictures;
  pictures.own_camera = still;
  for (const RoomPerson& person : view.people) pictures.cameras[person.peer] = still;
  RoomUiState ui;
  FrameSplit split;
  for (int f = 0; f < frames; ++f) {
    Steady::duration in_draw{};
    const auto start = Steady::now();
    // Nothing is decoded or uploaded here, so the whole callback is UI time, and the step, upload,
    // view and between series stay empty.
    screen.render(kWidth, kHeight, [&](gui::Frame&) {
      const auto t0 = Steady::now();
      meeting_room_ui(view, ui, pictures);
      in_draw = Steady::now() - t0;
    });
    const auto total = Steady::now() - start;
    split.total.values.push_back(ms(total));
    split.ui.values.push_back(ms(in_draw));
    split.render.values.push_back(ms(total - in_draw));
  }
  return split;
}

// Counts the CPU time of all threads of the process, including any a library starts, and does not
// advance while they sleep.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Share of one core while `frame` runs at the window's repaint interval for `seconds`; the process clock,
// since /proc's 10 ms ticks cannot resolve a page this cheap.
double cpu_at_rest(double seconds, Steady::duration interval, const std::function<void()>& frame) {
  const double cpu_start = process_cpu_seconds();
  const auto start = Steady::now();
  const auto end = start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  // Frames are due at fixed times from the start, so small delays do not add up; after a late
  // frame the sleep returns at once. For 5 s at 60 ms, frames start at 0, 60 and so on to 4980 ms,
  // 84 in all.
  for (auto next = start; next < end; next += interval) {
    frame();
    std::this_thread::sleep_until(next + interval);
  }
  // The last sleep runs past `end`, to 5040 ms in that example, so the share is taken over the
  // measured time and not over `seconds`.
  const double wall = std::chrono::duration<double>(Steady::now() - start).count();
  return 100 * (process_cpu_seconds() - cpu_start) / wall;
}

// Gives -1 when the size cannot be read, which no real reading can be.
double rss_mib() {
  auto rss = bench::process_rss_bytes(getpid());
  return rss ? static_cast<double>(*rss) / (1024.0 * 1024.0) : -1;
}

void row(const std::string& what, const std::string& figure, const std::string& over) {
  std::printf("| %-52s | %-44s | %-40s |\n", what.c_str(), figure.c_str(), over.c_str());
}

std::string p50_p99(Series& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f / %.3f", s.at(0.5), s.at(0.99));
  return text;
}

int run(const Options& o) {
  gui::HeadlessScreen screen;
  const std::vector<Bytes> units = camera_units();
  const std::string frames = std::to_string(o.frames) + " frames " + std::to_string(kWidth) + "x" +
                             std::to_string(kHeight);
  std::printf("| %-52s | %-44s | %-40s |\n", "measurement", "figure", "measured over");
  std::printf("|%s|%s|%s|\n", std::string(54, '-').c_str(), std::string(46, '-').c_str(), std::string(42, '-').c_str());
  for (int peers : {1, 3, 6}) {
    // A new room for each number of peers, so its series and counters start empty; the screen is
    // shared by all of them.
    LiveRoom room(peers);
    for (int f = 0; f < o.frames; ++f) room.frame(screen, units);
    if (!room.decode_error().empty()) std::fprintf(stderr, "%s\n", room.decode_error().c_str());
    FrameSplit& s = room.split();
    const std::string who = std::to_string(peers) + (peers == 1 ? " camera peer" : " camera peers");
    row("live " + who + ": frame ms p50 / p99", p50_p99(s.total), "frames with new pictures (640x360)");
    row("  step (decode)", p50_p99(s.step), "");
    row("  upload", p50_p99(s.upload), "");
    row("  view and actions", p50_p99(s.view), "");
    row("  UI", p50_p99(s.ui), "");
    row("  render (draw lists)", p50_p99(s.render), "");
    char ratio[64];
    // 1.000 means one upload for each decoded picture; a lower value means some pictures were
    // never uploaded. Without any decoded picture it prints 0 instead of dividing by zero.
    std::snprintf(ratio, sizeof ratio, "%.3f (%llu / %llu)",
                  s.generations ? static_cast<double>(s.uploads) / static_cast<double>(s.generations) : 0.0,
                  static_cast<unsigned long long>(s.uploads), static_cast<unsigned long long>(s.generations));
    row("  frames in between (no new picture)", p50_p99(s.between), frames + ", a unit every 2nd");
    row("  uploads per picture generation", ratio, "camera uploads / decoded pictures");
    FrameSplit g = gallery_room(screen, peers, o.frames);
    row("sample room, " + who + ", static pictures: frame ms", p50_p99(g.total), frames);
    row("  UI", p50_p99(g.ui), "");
    row("  render (draw lists)", p50_p99(g.render), "");
  }

  char figure[64];
  PrejoinState prejoin = sample_prejoin_state();
  prejoin.camera_on = false;
  std::snprintf(figure, sizeof figure, "%.3f %% of one core",
                cpu_at_rest(o.rest_seconds, 60ms, [&] {
                  screen.render(kWidth, kHeight, [&](gui::Frame&) { prejoin_page(prejoin, nullptr); });
                }));
  row("CPU at rest, pre-join page", figure, std::to_string(static_cast<int>(o.rest_seconds)) + " s, a frame every 60 ms");
  {
    LiveRoom empty(0);
    // The units are passed only because frame() wants them; with no peers none is sent.
    std::snprintf(figure, sizeof figure, "%.3f %% of one core",
                  cpu_at_rest(o.rest_seconds, 16ms, [&] { empty.frame(screen, units); }));
    row("CPU at rest, empty room", figure, std::to_string(static_cast<int>(o.rest_seconds)) + " s, a frame every 16 ms");
  }
  {
    LiveRoom room(6);
    // 300 frames without pauses come before the first reading, so that buffers and decoders set up
    // at the start do not show up as growth.
    for (int f = 0; f < 300; ++f) room.frame(screen, units);
    const double first = rss_mib();
    double peak = first;
    const auto end = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                         std::chrono::duration<double>(o.memory_seconds));
    std::uint64_t n = 0;
    for (auto next = Steady::now(); Steady::now() < end; ++n) {
      room.frame(screen, units);
      // Every 60th frame at 16 ms is about one reading a second, so the peak can miss a shorter
      // spike.
      if (n % 60 == 0) peak = std::max(peak, rss_mib());
      next += 16ms;
      std::this_thread::sleep_until(next);
    }
    const double last = rss_mib();
    std::snprintf(figure, sizeof figure, "%.1f -> %.1f MiB (peak %.1f)", first, last, peak);
    row("memory, live 6 camera peers (RSS)", figure,
        std::to_string(static_cast<int>(o.memory_seconds)) + " s, " + std::to_string(n) + " frames");
  }
  return 0;
}

}  // namespace
}  // namespace wl

int main(int argc, char** argv) { return wl::run(wl::parse(argc, argv)); }
