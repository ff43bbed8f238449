/*
 * Runs a screen or window share on its own detached thread and turns captured pictures into NV12
 * frames. The starter waits on a StartChannel until the thread has opened its source and reported
 * the output size, or failed. The thread then loops: grab, scale the cropped region through the
 * source's gpu_scale or by box averages here, paint the pointer, publish the frame. ShareCells
 * connects both sides: the region and stop flag go in, while frames, their count, status text and
 * the ended flag come out. The output size stays fixed for the whole share, even when the source
 * is reopened.
 */
#include "meetschirm/share_capture.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/detached_threads.h"
#include "fenster/window_capture.h"
#include "h264/nv12.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

struct ShareStart {
  std::string description;
  ShareSize size;
};

// The mutex guards the other fields. The starter sets receiver_gone when its wait is over, and the
// thread sets sender_gone on its way out.
struct StartChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<ShareStart>> report;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// False when the starter stopped waiting.
bool send_report(StartChannel& channel, Result<ShareStart> report) {
  std::lock_guard lock(channel.mutex);
  if (channel.receiver_gone) return false;
  channel.report = std::move(report);
  channel.changed.notify_all();
  return true;
}

// Null means the target cannot be captured; both the thread's start and its reopen check for that.
std::unique_ptr<CaptureBackend> open_source(const ShareTarget& target) {
  if (target.kind == ShareKind::Window) {
    auto backend = open_window_capture(target.value);
    return backend ? std::move(*backend) : nullptr;
  }
  return open_capture_backend(true, target.value);
}

std::string target_label(const ShareTarget& target) {
  if (target.kind == ShareKind::Window) {
    for (const ShareableWindow& window : list_shareable_windows(::getpid())) {
      if (window.window == target.value) return window.title;
    }
    return "Fenster";
  }
  const auto monitors = list_monitors(true);
  if (target.value < monitors.size()) return monitors[target.value].name;
  // The index counts from 0 and the label from 1, so an unlisted monitor 0 reads "Bildschirm 1".
  return "Bildschirm " + std::to_string(target.value + 1);
}

// std::clamp would hand NaN back unchanged, so it is turned into 0 first.
float clamp_unit(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// Truncation that saturates, negative and not-a-number giving 0.
std::uint32_t saturating(double value) {
  if (!(value > 0)) return 0;
  // Converting a double beyond the 32-bit range is undefined behaviour, so large values stop here.
  if (value >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(value);
}

struct Crop {
  std::uint32_t first = 0;
  std::uint32_t length = 0;
};

// Needs a side of at least 2, or side - 2 wraps around. Start and length are fractions of the
// side: 0.5 and 0.75 of 1920 give first 960 and length 1440, which the last step cuts to 960. The
// result is at least 2 pixels long and stays inside the picture.
Crop crop_axis(float start, float length, std::uint32_t side) {
  Crop crop;
  crop.first = std::min(saturating(static_cast<double>(clamp_unit(start)) * side), side - 2);
  crop.length = saturating(static_cast<double>(clamp_unit(length)) * side);
  if (crop.length < 3) crop.length = 2;
  crop.length = std::min(crop.length, side - crop.first);
  return crop;
}

// Half open: last is one past the final source pixel.
struct Box {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// When shrinking, boxes meet without gaps: 5 pixels to 3 gives 0-1, 1-3 and 3-5. When enlarging,
// some would be empty, so next is raised to first + 1 and pixels repeat: 2 to 4 gives 0-1, 0-1,
// 1-2 and 1-2. The division by count in scale_share_picture relies on no box being empty.
std::vector<Box> stretch_boxes(Crop crop, std::uint32_t target) {
  std::vector<Box> boxes(target);
  const std::uint32_t end = crop.first + crop.length;
  for (std::uint32_t t = 0; t < target; ++t) {
    const auto first = static_cast<std::uint32_t>(crop.first + std::uint64_t{crop.length} * t / target);
    const auto next = static_cast<std::uint32_t>(crop.first + std::uint64_t{crop.length} * (t + 1) / target);
    boxes[t] = {std::min(first, end - 1), std::min(std::max(next, first + 1), end)};
  }
  return boxes;
}

struct Point {
  double x = 0;
  double y = 0;
};

// The tip is the origin, so adding the pointer position to each corner puts the tip exactly there.
constexpr Point kPointerShape[] = {{0, 0}, {0, 16}, {3.6, 12.4}, {6.2, 18.4}, {8.6, 17.4}, {6.0, 11.6}, {11.0, 11.6}};

// The chroma plane follows the luma plane with one U, V pair per 2 x 2 pixels, hence row / 2 and
// the column rounded down to even. 128 in both means no colour; as the pair is shared, pixels just
// outside the span can lose their colour too.
void paint_span(Bytes& nv12, ShareSize output, std::uint32_t row, double from, double to, std::uint8_t luma) {
  const std::int64_t first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(from)));
  const std::int64_t last = std::min<std::int64_t>(output.width - 1, static_cast<std::int64_t>(std::ceil(to)));
  const std::size_t chroma_row = std::size_t{output.width} * output.height + std::size_t{row / 2} * output.width;
  for (std::int64_t column = first; column <= last; ++column) {
    nv12[std::size_t{row} * output.width + column] = luma;
    const std::size_t uv = chroma_row + (static_cast<std::size_t>(column) & ~std::size_t{1});
    nv12[uv] = 128;
    nv12[uv + 1] = 128;
  }
}

// Takes the edges that cross each row's centre, sorts the crossings by x and paints between them
// in pairs. The outline widens spans to the left and right only; it adds no rows above or below.
void fill_polygon(Bytes& nv12, ShareSize output, const std::vector<Point>& polygon, double outline, std::uint8_t luma) {
  double top = polygon[0].y;
  double bottom = polygon[0].y;
  for (const Point& p : polygon) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  const std::int64_t first_row = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(top)));
  const std::int64_t last_row = std::min<std::int64_t>(output.height - 1, static_cast<std::int64_t>(std::ceil(bottom)));
  std::vector<double> crossings;
  for (std::int64_t row = first_row; row <= last_row; ++row) {
    const double line = static_cast<double>(row) + 0.5;
    crossings.clear();
    for (std::size_t i = 0; i < polygon.size(); ++i) {
      const Point a = polygon[i];
      const Point b = polygon[(i + 1) % polygon.size()];
      // Half open in y, so a corner exactly on the line is not counted twice where the outline
      // passes through it, and crossings stay paired. Horizontal edges never match, which keeps
      // the divisor below from being zero.
      if ((a.y <= line && line < b.y) || (b.y <= line && line < a.y)) {
        crossings.push_back(a.x + (b.x - a.x) * (line - a.y) / (b.y - a.y));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      paint_span(nv12, output, static_cast<std::uint32_t>(row), crossings[i] - outline, crossings[i + 1] + outline, luma);
    }
  }
}

}  // namespace

namespace {

// Declared ahead because the starter comes before ShareRun, which the body needs.
void share_thread(ShareTarget target, std::shared_ptr<StartChannel> channel, ShareCells cells,
                  DetachedThreadTicket ticket);

}  // namespace

// The scale is never above 1, so small pictures are not enlarged. Sides are made even because NV12
// shares chroma between two columns and two rows: 2560 x 1600 scales by 0.675 to 1728 x 1080, and
// 1367 x 769 becomes 1366 x 768.
ShareSize share_output_size(std::uint32_t width, std::uint32_t height) {
  if (width < 2 || height < 2) return {2, 2};
  const double scale = std::min({static_cast<double>(kShareLargestWidth) / width,
                                 static_cast<double>(kShareLargestHeight) / height, 1.0});
  const auto side = [scale](std::uint32_t value) {
    std::uint32_t rounded = static_cast<std::uint32_t>(std::round(value * scale)) & ~1u;
    return rounded < 3 ? 2u : rounded;
  };
  return {side(width), side(height)};
}

bool scale_share_picture(const FrameView& picture, CropRect region, ShareSize output, Bytes& nv12) {
  if (picture.width < 2 || picture.height < 2 || output.width < 2 || output.height < 2) return false;
  // Rows are read without padding, width * 4 bytes apart; the 64-bit product cannot wrap for
  // ordinary picture sizes.
  if (picture.bytes.size() < std::uint64_t{picture.width} * picture.height * 4) return false;
  const auto columns = stretch_boxes(crop_axis(region.x, region.w, picture.width), output.width);
  const auto rows = stretch_boxes(crop_axis(region.y, region.h, picture.height), output.height);
  const unsigned red = picture.bgra ? 2 : 0;
  const unsigned blue = picture.bgra ? 0 : 2;
  Bytes rgb(std::size_t{output.width} * output.height * 3);
  std::uint8_t* out = rgb.data();
  for (const Box row : rows) {
    for (const Box column : columns) {
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint32_t y = row.first; y < row.last; ++y) {
        const std::uint8_t* p = &picture.bytes[(std::size_t{y} * picture.width + column.first) * 4];
        for (std::uint32_t x = column.first; x < column.last; ++x, p += 4) {
          sum[0] += p[red];
          sum[1] += p[1];
          sum[2] += p[blue];
        }
      }
      const std::uint64_t count = std::uint64_t{row.last - row.first} * (column.last - column.first);
      for (int c = 0; c < 3; ++c) *out++ = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  rgb_to_nv12(rgb, output.width, output.height, nv12);
  return true;
}

// The pointer grows as the region narrows, like the magnified picture: width 1.0 gives 22 pixels,
// 0.5 gives 44, and 0.25 would give 88 but is held at 60. The 0.05 floor prevents division by
// zero.
float share_pointer_size(float region_width) {
  return std::min(60.0f, std::max(18.0f, 22.0f / std::max(region_width, 0.05f)));
}

void draw_share_pointer(Bytes& nv12, ShareSize output, CropRect region, float cx, float cy) {
  if (nv12.size() < std::size_t{output.width} * output.height * 3 / 2 || output.width < 2 || output.height < 2) return;
  // The region's edges count as inside, and a NaN position fails the comparisons, so nothing is
  // drawn.
  if (!(region.x <= cx && cx <= region.x + region.w && region.y <= cy && cy <= region.y + region.h)) return;
  // Positions become relative to the region: x 0.25 and w 0.5 with cx 0.5 give u 0.5, which is
  // column 960 of 1920.
  const double u = (cx - region.x) / std::max(region.w, 0.0001f);
  const double v = (cy - region.y) / std::max(region.h, 0.0001f);
  const double px = saturating(output.width * u);
  const double py = saturating(output.height * v);
  const double k = share_pointer_size(region.w) / 19.0;
  std::vector<Point> polygon;
  for (const Point p : kPointerShape) polygon.push_back({p.x * k + px, p.y * k + py});
  // The widened dark shape must come first; the unwidened white one then covers its middle and
  // leaves the rim.
  fill_polygon(nv12, output, polygon, 1.6 * std::max(k, 1.0), 16);
  fill_polygon(nv12, output, polygon, 0.0, 235);
}

// Values are stored unchecked; crop_axis clamps them when the next frame is made.
void set_share_region(const ShareRegion& region, float x, float y, float width, float height) {
  region->set(CropRect{x, y, width, height});
}

Result<ScreenShare> spawn_screen_share_thread(const ShareTarget& target) {
  ShareCells cells;
  auto channel = std::make_shared<StartChannel>();
  try {
    // The thread gets its own copy of the cells, so the shared flags outlive the handle.
    std::thread(share_thread, target, channel, cells, DetachedThreadTicket()).detach();
  } catch (const std::system_error& error) {
    return fail(std::string("Bildschirmfaden: ") + error.what());
  }
  std::unique_lock lock(channel->mutex);
  channel->changed.wait_for(lock, kShareStartWait, [&] { return channel->report.has_value() || channel->sender_gone; });
  // Set while the lock is still held, so a report either arrived in time or is refused by
  // send_report; a late source is then closed without running.
  channel->receiver_gone = true;
  if (!channel->report) {
    cells.stop->store(true);
    return fail("Bildschirmaufnahme antwortet nicht");
  }
  if (!*channel->report) return channel->report->error();
  ShareStart start = std::move(channel->report->value());
  return ScreenShare(target, std::move(start.description), std::move(cells), start.size.width, start.size.height);
}

namespace {

std::atomic<std::int64_t> share_pacing_ms{kSharePacing.count()};

}  // namespace

void set_share_pacing_for_bench(std::chrono::milliseconds pacing) { share_pacing_ms.store(pacing.count()); }

namespace {

class ShareRun {
 public:
  ShareRun(ShareTarget target, ShareCells cells, std::unique_ptr<CaptureBackend> source, ShareSize size)
      : target_(target), cells_(std::move(cells)), source_(std::move(source)), size_(size) {}

  void run() {
    // One second back, so the first picture is neither paced nor skipped as unchanged.
    auto last_frame = Clock::now() - std::chrono::seconds(1);
    const std::chrono::milliseconds capture_wait(std::max<std::uint32_t>(8, 1000 / kShareRate));
    const std::chrono::milliseconds pacing(share_pacing_ms.load());
    while (!cells_.stop->load()) {
      // A source that always has a new picture (the plain root copy, a window) would otherwise make frames
      // as fast as the processor allows; the encoder takes one every 50 ms anyway.
      const auto since = Clock::now() - last_frame;
      if (since < pacing) {
        std::this_thread::sleep_for(pacing - since);
        continue;
      }
      const GrabResult grabbed = source_->grab(static_cast<std::uint32_t>(capture_wait.count()));
      if (grabbed == GrabResult::Lost) {
        if (!reopen()) break;
        continue;
      }
      // An unchanged picture is still sent once kShareStillFrame has passed since the last frame.
      if (grabbed == GrabResult::NoChange && Clock::now() - last_frame < kShareStillFrame) continue;
      if (make_frame()) last_frame = Clock::now();
    }
  }

 private:
  bool make_frame() {
    // Read once per frame, so scaling and pointer use the same crop even if the region changes
    // meanwhile.
    const CropRect region = cells_.region->get();
    const std::size_t needed = std::size_t{size_.width} * size_.height * 3 / 2;
    const auto gpu = source_->gpu_scale(size_.width, size_.height, true, region);
    // A missing or short result falls back to scaling on the processor; surplus bytes are cut off.
    // At 1920 x 1080, needed is 3110400.
    if (gpu && gpu->size() >= needed) {
      nv12_.assign(gpu->begin(), gpu->begin() + static_cast<std::ptrdiff_t>(needed));
    } else if (!scale_share_picture(source_->frame(), region, size_, nv12_)) {
      return false;
    }
    if (const auto cursor = share_cursor_position(target_)) {
      draw_share_pointer(nv12_, size_, region, cursor->x, cursor->y);
    }
    cells_.frame_count->fetch_add(1);
    put_shared_slot(cells_.frames, VideoFrame{nv12_, size_.width, size_.height});
    return true;
  }

  bool reopen() {
    ++losses_;
    set_shared_text(cells_.status, "Aufnahme abgerissen (" + std::to_string(losses_) + ". Mal) - neu geoeffnet");
    auto fresh = open_source(target_);
    if (!fresh) {
      set_shared_text(cells_.status, target_.kind == ShareKind::Window ? "Das geteilte Fenster ist weg"
                                                                       : "Bildschirm nicht mehr aufnehmbar");
      return false;
    }
    // The old source stays open until its replacement exists. The pause after it keeps repeated
    // losses from turning into a busy loop.
    source_ = std::move(fresh);
    std::this_thread::sleep_for(kShareReopenPause);
    return true;
  }

  ShareTarget target_;
  ShareCells cells_;
  std::unique_ptr<CaptureBackend> source_;
  ShareSize size_;
  Bytes nv12_;
  std::uint64_t losses_ = 0;
};

void share_thread(ShareTarget target, std::shared_ptr<StartChannel> channel, ShareCells cells,
                  DetachedThreadTicket /*held until the capture source is closed*/) {
  pthread_setname_np(pthread_self(), "meetschirm");
  auto source = open_source(target);
  if (!source) {
    send_report(*channel, fail(target.kind == ShareKind::Window ? "dieses Fenster laesst sich nicht aufnehmen"
                                                                : "kein Bildschirm aufnehmbar"));
  } else {
    const FrameSize captured = source->size();
    const ShareSize size = share_output_size(captured.width, captured.height);
    const std::string description = target_label(target) + " (" + std::to_string(captured.width) + "x" +
                                    std::to_string(captured.height) + " -> " + std::to_string(size.width) + "x" +
                                    std::to_string(size.height) + ", " + source->name() + ")";
    if (send_report(*channel, ShareStart{description, size})) {
      // The temporary is destroyed at the end of this statement and takes the source with it, so
      // after a run capture is closed before ended is set.
      ShareRun(target, cells, std::move(source), size).run();
    }
  }
  // Reached after a failed start as well as after a finished run.
  cells.ended->store(true);
  std::lock_guard lock(channel->mutex);
  channel->sender_gone = true;
  channel->changed.notify_all();
}

}  // namespace

}  // namespace wl
