/*
 * Measures how fast screen pictures can be captured, scaled and encoded in two fixed modes, and
 * returns the figures as report text. Both entry points open a capture per mode and let
 * grab_pictures drive the run, handing each new picture to a callback that adds times and byte
 * counts to a figures struct. delta_selftest times the tile encoder alone; video_selftest runs
 * H.264, the direct GPU path and the tile encoder on the same pictures so that their costs can be
 * compared. If a capture cannot be opened, a single line replaces the whole report.
 */
#include "hostside/video_selftests.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "encoder/tile_encoder.h"
#include "h264/h264_encoder.h"
#include "h264/nv12.h"
#include "h264/printf_text.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

// Upper wait handed to each grab. If a still screen uses it up every time, 300 attempts take 300 x
// 200 ms = 60 s.
constexpr std::uint32_t kGrabTimeoutMs = 200;
constexpr const char* kNoBackend = "kein Capture-Backend\n";

// fps and bitrate configure the H.264 encoders, and fps also serves as the time base of the Mbit/s
// figures; neither paces the grabbing. The tile-only test uses just the name, the width limit and
// the qualities.
struct ModeSettings {
  const char* name;
  std::uint32_t fps;
  std::uint32_t width_limit;
  std::uint32_t bitrate;
  std::uint8_t whole_quality;
  std::uint8_t tile_quality;
};
// Both self-tests walk this table in order, so a new row adds a section to both reports.
constexpr ModeSettings kModes[] = {
    {"Fernwartung", 60, 1920, 12'000'000, 68, 78},
    {"Spiel", 60, 1280, 15'000'000, 48, 55},
};

// Truncates to whole microseconds: 1,999 ns count as 1.
std::uint64_t micros(Clock::duration d) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// Milliseconds per item in single precision, a count of 0 taken as 1.
double per_item_ms(std::uint64_t sum_us, std::uint64_t count) {
  // For example, 45,000 us over 3 pictures give 15,000 us each, so 15.0 ms. With no pictures the
  // sum is 0 as well and the result is 0 rather than a division by zero.
  return static_cast<double>(static_cast<float>(sum_us) / static_cast<float>(count == 0 ? 1 : count) / 1000.0f);
}

// Counts 1024 bytes to the KB: 30,720 bytes over 3 messages give 10.0. A count of 0 is taken as 1.
double kb_per(std::uint64_t bytes, std::uint64_t count) {
  return static_cast<double>(static_cast<float>(bytes) / static_cast<float>(count == 0 ? 1 : count) / 1024.0f);
}

// Data rate at the nominal frame rate, not over the time the test took: 1,500,000 bytes in 120
// units at 60 fps are 12 Mbit over 2 s, so 6 Mbit/s.
double mbit_per_s(std::uint64_t bytes, std::uint64_t units, std::uint32_t fps) {
  const float seconds = static_cast<float>(units == 0 ? 1 : units) / static_cast<float>(fps);
  return static_cast<double>(static_cast<float>(bytes) * 8.0f / 1'000'000.0f / seconds);
}

// The measured run of one mode: backend, sizes, a tile state with the mode's qualities.
struct ModeRun {
  std::unique_ptr<CaptureBackend> backend;
  FrameSize captured;
  FrameSize target;
  // One state for the whole run: each picture is encoded against the same object, so it must not
  // be recreated between pictures.
  TileState tiles;
};

std::optional<ModeRun> open_mode_run(const CaptureSources& sources, const ModeSettings& mode) {
  auto backend = sources.open(true, 0);
  if (!backend) return std::nullopt;
  ModeRun run;
  run.captured = backend->size();
  run.target = selftest_target_size(run.captured.width, run.captured.height, mode.width_limit);
  run.tiles.whole_quality = mode.whole_quality;
  run.tiles.tile_quality = mode.tile_quality;
  // Moved last, because size() above still reads through the local pointer.
  run.backend = std::move(backend);
  return run;
}

// One grab attempt, timed; the time counts only for a new picture.
GrabResult timed_grab(CaptureBackend& backend, std::uint64_t& capture_us) {
  const auto start = Clock::now();
  const GrabResult result = backend.grab(kGrabTimeoutMs);
  // An attempt without a change may have waited out the timeout; adding its 200 ms would swamp the
  // average capture time.
  if (result == GrabResult::NewPicture) capture_us += micros(Clock::now() - start);
  return result;
}

// Both times cover new pictures only, so their averages divide by pictures. pictures and unchanged
// together stay below the requested attempts when the loop stops early.
struct GrabCounts {
  std::uint64_t capture_us = 0, scale_us = 0, pictures = 0, unchanged = 0;
};

// `frames` grab attempts; each new picture is scaled to RGB at the target size (timed) and handed to
// `picture`, which answers false to stop. A lost capture stops as well.
template <class OnPicture>
void grab_pictures(ModeRun& run, std::uint32_t frames, GrabCounts& counts, Bytes& rgb, OnPicture picture) {
  // Counts attempts, not pictures: with 100 attempts of which 40 find no change, at most 60
  // pictures reach the callback.
  for (std::uint32_t attempt = 0; attempt < frames; ++attempt) {
    const GrabResult result = timed_grab(*run.backend, counts.capture_us);
    if (result == GrabResult::NoChange) {
      ++counts.unchanged;
      continue;
    }
    if (result != GrabResult::NewPicture) return;
    const auto start = Clock::now();
    grab_scaled_rgb(*run.backend, run.target.width, run.target.height, rgb);
    counts.scale_us += micros(Clock::now() - start);
    // Counted before the callback, so that video_lines sees 1 during the first picture, and a
    // picture whose callback stops the run is still included.
    ++counts.pictures;
    if (!picture()) return;
  }
}

std::string sizes_text(const ModeRun& run) {
  return printf_text("%ux%u -> %ux%u", run.captured.width, run.captured.height, run.target.width, run.target.height);
}

// sent counts pictures that produced a message and keys those among them encoded whole, so keys
// never exceeds sent.
struct DeltaFigures {
  GrabCounts grabs;
  std::uint64_t encode_us = 0, bytes = 0, sent = 0, keys = 0;
};

std::string delta_lines(const ModeSettings& mode, ModeRun& run, std::uint32_t frames) {
  DeltaFigures f;
  Bytes rgb;
  const auto started = Clock::now();
  grab_pictures(run, frames, f.grabs, rgb, [&] {
    const auto start = Clock::now();
    const TileEncodeResult encoded = encode_tiles(run.tiles, rgb, run.target.width, run.target.height);
    f.encode_us += micros(Clock::now() - start);
    if (encoded.message) ++f.sent;
    if (encoded.message && encoded.whole) ++f.keys;
    f.bytes += encoded.bytes;
    return true;
  });
  const double seconds = std::max(std::chrono::duration<double>(Clock::now() - started).count(), 0.001);
  const GrabCounts& g = f.grabs;
  const double capture = per_item_ms(g.capture_us, g.pictures), scale = per_item_ms(g.scale_us, g.pictures),
               encode = per_item_ms(f.encode_us, g.pictures);
  // Working time per picture without the waits for a change, unlike the elapsed seconds. With 4 ms
  // capture, 3 ms scale and 3 ms encode the total is 10 ms and the line reports 100 fps; the 0.001
  // floor below avoids dividing by zero when no picture arrived.
  const double total = per_item_ms(g.capture_us + g.scale_us + f.encode_us, g.pictures);
  std::string text = printf_text("%-12s %s (%s) | %llu Frames, %llu unveraendert in %.2fs\n", mode.name,
                                 run.backend->name(), sizes_text(run).c_str(),
                                 static_cast<unsigned long long>(g.pictures),
                                 static_cast<unsigned long long>(g.unchanged), seconds);
  text += printf_text(
      "             capture %.1f ms | scale %.1f ms | encode %.1f ms => %.1f fps moeglich, %llu gesendet (%llu "
      "Keyframes), %.1f KB/Frame\n",
      capture, scale, encode, 1000.0 / std::max(total, 0.001), static_cast<unsigned long long>(f.sent),
      static_cast<unsigned long long>(f.keys), kb_per(f.bytes, f.sent));
  return text;
}

// The averages use different divisors: pictures for the CPU-side times, units for H.264 sizes,
// direct_pictures for the GPU path and sent for tile messages.
struct VideoFigures {
  GrabCounts grabs;
  std::uint64_t nv12_us = 0, encode_us = 0, direct_us = 0, jpeg_us = 0;
  std::uint64_t units = 0, key_units = 0, h264_bytes = 0;
  std::uint64_t direct_pictures = 0, direct_bytes = 0, sent = 0, jpeg_bytes = 0;
};

// The direct GPU path of one picture: texture, GPU-bound encoder, encode. Remembers the first reason
// it does not work.
void try_direct(ModeRun& run, const ModeSettings& mode, std::unique_ptr<H264Encoder>& direct,
                std::optional<std::string>& why, VideoFigures& f) {
  // Covers fetching the texture and encoding it, plus creating the encoder on the picture that
  // does so. The time is added only at the end, so failed attempts do not count.
  const auto start = Clock::now();
  auto frame = run.backend->gpu_frame(run.target.width, run.target.height);
  if (!frame) {
    if (!why) why = "keine NV12-Textur von der Aufnahme";
    return;
  }
  if (!direct) {
    // A recorded reason also bars creating an encoder, so a failed creation or encode is not
    // retried on every picture. An encoder that already exists survives a missing texture and is
    // used again with the next one.
    if (why) return;
    // Created on the device the texture came from, so the encoder can read the texture without a
    // copy through main memory.
    auto made = H264Encoder::create_gpu(run.target.width, run.target.height, mode.fps, mode.bitrate,
                                        frame->device.get());
    if (!made) {
      why = made.error_text();
      return;
    }
    direct = std::move(*made);
  }
  auto packets = direct->encode_texture(*frame);
  if (!packets) {
    if (!why) why = packets.error_text();
    // Dropped after an error; since why is set by now, the direct path stays off for the rest of
    // the run.
    direct.reset();
    return;
  }
  ++f.direct_pictures;
  f.direct_us += micros(Clock::now() - start);
  for (const auto& p : *packets) f.direct_bytes += p.bytes.size();
}

// Checks the GPU's colour conversion against the CPU's, byte by byte over both NV12 planes.
// Differences of 3 and 1 in a two-byte buffer would give mean 2.00 and maximum 3. Buffers of
// different size cannot be compared and give no line.
std::string first_picture_line(const Bytes& rgb, const Bytes& nv12, bool from_gpu, const FrameSize& target) {
  if (!from_gpu) return "NV12 wird auf der CPU erzeugt (kein GPU-Scaler)\n";
  Bytes cpu;
  rgb_to_nv12(rgb, target.width, target.height, cpu);
  if (cpu.size() != nv12.size()) return {};
  std::uint64_t sum = 0;
  int largest = 0;
  for (std::size_t i = 0; i < cpu.size(); ++i) {
    const int d = std::abs(int{cpu[i]} - int{nv12[i]});
    sum += static_cast<std::uint64_t>(d);
    largest = std::max(largest, d);
  }
  const double mean = cpu.empty() ? 0.0 : static_cast<double>(sum) / static_cast<double>(cpu.size());
  // The Y plane holds one byte per pixel: 1280 x 720 gives 921,600. The product is formed in 64
  // bits.
  return printf_text("NV12 kommt von der GPU | Abweichung zur CPU-Konvertierung: Mittel %.2f, Max %d (Y-Ebene %llu Byte)\n",
                     mean, largest, static_cast<unsigned long long>(std::uint64_t{target.width} * target.height));
}

// The summary of one mode's measurements.
std::string summary_lines(const ModeSettings& mode, const VideoFigures& f, const std::optional<std::string>& direct_why) {
  std::string text;
  const GrabCounts& g = f.grabs;
  text += printf_text("%llu Frames, %llu unveraendert | capture %.2f ms | scale %.2f ms\n",
                      static_cast<unsigned long long>(g.pictures), static_cast<unsigned long long>(g.unchanged),
                      per_item_ms(g.capture_us, g.pictures), per_item_ms(g.scale_us, g.pictures));
  text += printf_text(
      "H.264 : RGB->NV12 %.2f ms + encode %.2f ms = %.2f ms/Frame | %llu Einheiten (%llu Key), %.1f KB/Frame, %.2f "
      "Mbit/s bei %u fps\n",
      per_item_ms(f.nv12_us, g.pictures), per_item_ms(f.encode_us, g.pictures),
      per_item_ms(f.nv12_us + f.encode_us, g.pictures), static_cast<unsigned long long>(f.units),
      static_cast<unsigned long long>(f.key_units), kb_per(f.h264_bytes, f.units),
      mbit_per_s(f.h264_bytes, f.units, mode.fps), mode.fps);
  // One successful picture is enough for the figures; a reason recorded before or after it is then
  // not shown.
  if (f.direct_pictures > 0) {
    const double average = per_item_ms(f.direct_us, f.direct_pictures);
    text += printf_text(
        "DIREKT: alles auf der Grafikkarte %.2f ms/Frame => %.0f fps moeglich | %llu Einheiten, %.1f KB/Frame\n", average,
        1000.0 / std::max(average, 0.001), static_cast<unsigned long long>(f.direct_pictures),
        kb_per(f.direct_bytes, f.direct_pictures));
  } else if (direct_why) {
    text += "DIREKT: geht nicht - " + *direct_why + "\n";
  }
  text += printf_text("JPEG  : encode %.2f ms/Frame | %llu gesendet, %.1f KB/Frame, %.2f Mbit/s bei %u fps\n",
                      per_item_ms(f.jpeg_us, g.pictures), static_cast<unsigned long long>(f.sent),
                      kb_per(f.jpeg_bytes, f.sent), mbit_per_s(f.jpeg_bytes, f.sent, mode.fps), mode.fps);
  // Needs bytes from both encoders, which also keeps the size ratio from dividing by zero. 300,000
  // bytes of H.264 against 1,200,000 of JPEG read as 0.25x.
  if (f.h264_bytes > 0 && f.jpeg_bytes > 0) {
    text += printf_text("=> H.264 braucht %.2fx der JPEG-Datenmenge und %.2fx der Encode-Zeit\n",
                        static_cast<double>(f.h264_bytes) / static_cast<double>(f.jpeg_bytes),
                        static_cast<double>(f.nv12_us + f.encode_us) / static_cast<double>(std::max<std::uint64_t>(f.jpeg_us, 1)));
  }
  return text;
}

std::string video_lines(const ModeSettings& mode, ModeRun& run, std::uint32_t frames) {
  std::string text = printf_text("== %s == %s %s @%u fps\n", mode.name, run.backend->name(), sizes_text(run).c_str(),
                                 mode.fps);
  auto encoder = H264Encoder::create(run.target.width, run.target.height, mode.fps, mode.bitrate);
  // Without this encoder the mode ends before any grab, so the tile figures are missing too; the
  // next mode still runs.
  if (!encoder) return text + "kein H.264 Encoder: " + encoder.error_text() + "\n";
  text += printf_text("encoder %s (%s)\n", (*encoder)->name().c_str(), (*encoder)->hardware() ? "GPU" : "CPU");
  std::unique_ptr<H264Encoder> direct;
  std::optional<std::string> direct_why;
  VideoFigures f;
  // Declared outside the callback so that the buffers are reused from picture to picture.
  Bytes rgb, nv12, scratch;
  grab_pictures(run, frames, f.grabs, rgb, [&] {
    auto start = Clock::now();
    // Takes NV12 from the backend's current picture, while rgb, scaled by grab_pictures, feeds the
    // tile encoder.
    const bool from_gpu = encode_frame(*run.backend, run.target.width, run.target.height, nv12, scratch);
    f.nv12_us += micros(Clock::now() - start);
    // Runs between two timed stretches, so the extra CPU conversion does not count towards any
    // figure.
    if (f.grabs.pictures == 1) text += first_picture_line(rgb, nv12, from_gpu, run.target);
    start = Clock::now();
    auto packets = (*encoder)->encode_nv12(nv12);
    f.encode_us += micros(Clock::now() - start);
    if (!packets) {
      text += "encode: " + packets.error_text() + "\n";
      // Stops the grabbing, but the summary of what was measured so far still follows the error
      // line.
      return false;
    }
    // Units are counted per packet, so their number need not match the number of pictures.
    for (const auto& p : *packets) {
      f.h264_bytes += p.bytes.size();
      ++f.units;
      if (p.key_frame) ++f.key_units;
    }
    // A failure here is only noted in direct_why; the tile encoder still gets its turn.
    try_direct(run, mode, direct, direct_why, f);
    start = Clock::now();
    const TileEncodeResult tiles = encode_tiles(run.tiles, rgb, run.target.width, run.target.height);
    f.jpeg_us += micros(Clock::now() - start);
    if (tiles.message) {
      ++f.sent;
      f.jpeg_bytes += tiles.bytes;
    }
    return true;
  });
  return text + summary_lines(mode, f, direct_why);
}

}  // namespace

std::string delta_selftest(std::uint32_t frames, const CaptureSources& sources) {
  std::string report;
  for (const ModeSettings& mode : kModes) {
    auto run = open_mode_run(sources, mode);
    // Discards the lines of an earlier mode as well.
    if (!run) return kNoBackend;
    report += delta_lines(mode, *run, frames);
  }
  return report;
}

std::string video_selftest(std::uint32_t frames, const CaptureSources& sources) {
  std::string report;
  for (const ModeSettings& mode : kModes) {
    // Lives for one pass of the loop, so a mode's capture is released before the next one is
    // opened. frames applies to each mode: 100 means up to 200 attempts in all.
    auto run = open_mode_run(sources, mode);
    if (!run) return kNoBackend;
    report += video_lines(mode, *run, frames);
  }
  return report;
}

}  // namespace wl
