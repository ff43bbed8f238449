/*
 * Plays a camera from a settings text: a computed moving picture, delivered at the chosen format's
 * rate, with stalls, an early end, cut or shrunken pictures on request. The text is parsed into
 * settings, which the stream keeps for its lifetime. Each read checks for the end and the stall,
 * waits until the next picture is due, draws it as NV12 and then passes it through the path of the
 * current format or of BGR output. The count of delivered pictures drives both the motion and the
 * numbered disturbances.
 */
#include "platform/camera/camera_emulated.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <thread>

#include <turbojpeg.h>

#include "base/env.h"
#include "base/text.h"
#include "h264/nv12.h"

namespace wl {

namespace {

using Clock = std::chrono::steady_clock;

// The whole text must be digits: an empty text, a sign, trailing characters as in "30x" or a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<CameraPixels> pixels_named(std::string_view name) {
  if (name == "NV12") return CameraPixels::Nv12;
  if (name == "YUYV") return CameraPixels::Yuyv;
  if (name == "MJPEG") return CameraPixels::Mjpeg;
  return std::nullopt;
}

// "NV12:640x360@30"
std::optional<CameraFormat> parse_format(std::string_view text) {
  // Each search starts at the previous mark, which enforces their order. In "NV12:640x360@30" the
  // marks are at 4, 8 and 12, so the width is the three characters from 5 and the height the three
  // from 9.
  const auto colon = text.find(':');
  const auto cross = text.find('x', colon == std::string_view::npos ? 0 : colon);
  const auto at = text.find('@', cross == std::string_view::npos ? 0 : cross);
  if (colon == std::string_view::npos || cross == std::string_view::npos || at == std::string_view::npos) {
    return std::nullopt;
  }
  const auto pixels = pixels_named(text.substr(0, colon));
  const auto width = number(text.substr(colon + 1, cross - colon - 1));
  const auto height = number(text.substr(cross + 1, at - cross - 1));
  const auto rate = number(text.substr(at + 1));
  // The limits are checked on the 64-bit values, so the casts below lose nothing. An odd size is
  // then rounded down, 641 to 640, because the NV12 and YUYV loops work on pixel pairs.
  if (!pixels || !width || !height || !rate || *width < 2 || *height < 2 || *width > 8192 || *height > 8192 ||
      *rate == 0 || *rate > 1000) {
    return std::nullopt;
  }
  return CameraFormat{*pixels, static_cast<std::uint32_t>(*width) & ~1u, static_cast<std::uint32_t>(*height) & ~1u,
                      static_cast<std::uint32_t>(*rate), 1};
}

// Returns an empty buffer when compression fails. With a null pointer passed in, the library
// allocates the JPEG itself, so it has to be released with tjFree after the copy.
Bytes encode_jpeg(const Bytes& nv12, std::uint32_t width, std::uint32_t height) {
  Bytes rgba;
  nv12_to_rgba(nv12, width, height, width, height, rgba);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  Bytes out;
  if (handle != nullptr && tjCompress2(handle, rgba.data(), static_cast<int>(width), 0, static_cast<int>(height),
                                       TJPF_RGBA, &jpeg, &size, TJSAMP_420, 90, TJFLAG_FASTDCT) == 0) {
    out.assign(jpeg, jpeg + size);
  }
  tjFree(jpeg);
  if (handle != nullptr) tjDestroy(handle);
  return out;
}

// Needs at least one format, since the first one becomes current on construction; the parser
// guarantees that by adding a default.
class EmulatedCamera final : public CameraStream {
 public:
  EmulatedCamera(EmulatedCameraSettings settings, CameraOutput output)
      : settings_(std::move(settings)), output_(output), current_(settings_.formats.front()) {}

  std::vector<CameraFormat> native_formats() override { return settings_.formats; }

  // The rate of the wish is ignored: the first listed format with the same pixels and size is
  // taken with its own rate. Without a match the current format stays.
  Status set_format(const CameraFormat& wish) override {
    for (const auto& format : settings_.formats) {
      if (format.pixels == wish.pixels && format.width == wish.width && format.height == wish.height) {
        current_ = format;
        return {};
      }
    }
    return fail("Format nicht verfuegbar");
  }

  std::optional<CameraFormat> current_format() override { return current_; }

  CameraReadResult read(std::chrono::milliseconds timeout, CameraSample& sample) override {
    if (stopped_) return {CameraRead::Ended, {}};
    // With end_after = 5 the sixth read for a picture answers Ended. The end is checked before the
    // stall, so it wins when both have the same count.
    if (settings_.end_after != 0 && delivered_ >= settings_.end_after) return {CameraRead::Ended, {}};
    const auto wait = std::min(timeout, kCameraReadWait);
    // A stall is permanent: the count no longer grows, so an end set for a later picture is not
    // reached.
    if (settings_.stall_after != 0 && delivered_ >= settings_.stall_after) {
      std::this_thread::sleep_for(wait);
      return {CameraRead::Nothing, {}};
    }
    const auto now = Clock::now();
    // The schedule starts with the first read, not with opening, so the first picture is due at
    // once.
    if (!started_) {
      started_ = true;
      next_due_ = now;
    }
    // A picture due beyond this wait is left for a later read. At one picture per second, reads of
    // 100 ms return Nothing several times before the next one.
    if (next_due_ > now + wait) {
      std::this_thread::sleep_for(wait);
      return {CameraRead::Nothing, {}};
    }
    std::this_thread::sleep_until(next_due_);
    // The next time is counted from the previous due time, not from now, so delays do not add up;
    // a late reader gets the overdue pictures without waiting. At 30/1 the step is 33333
    // microseconds.
    next_due_ += std::chrono::microseconds(1'000'000 * std::uint64_t{current_.rate_denominator} /
                                           std::max<std::uint32_t>(current_.rate_numerator, 1));
    make_sample(sample);
    // Counted only after drawing, because make_sample takes the old count as the frame index and
    // one more as the picture number.
    ++delivered_;
    return {CameraRead::Picture, {}};
  }

  void stop() override { stopped_ = true; }

 private:
  void make_sample(CameraSample& sample) {
    // Numbers start at 1, so a setting of 0 matches no picture.
    const std::uint64_t number = delivered_ + 1;
    std::uint32_t width = current_.width;
    std::uint32_t height = current_.height;
    if (number == settings_.resized_picture) {
      // Half size, kept even and at least 2: 640 becomes 320, and 638 becomes 318. Only this
      // sample shrinks; current_format still reports the full size.
      width = std::max(2u, width / 2 & ~1u);
      height = std::max(2u, height / 2 & ~1u);
    }
    emulated_camera_picture(width, height, delivered_, picture_);
    if (output_ == CameraOutput::Bgr24) {
      bgr_sample(width, height, sample);
    } else if (current_.pixels == CameraPixels::Mjpeg) {
      sample.bytes = encode_jpeg(picture_, width, height);
      // The same buffer is source and target, which works because the JPEG is fully decoded into a
      // separate buffer before the target is written.
      mjpeg_to_nv12(sample.bytes.data(), sample.bytes.size(), width, height, sample.bytes);
      sample.pitch = width;
    } else if (current_.pixels == CameraPixels::Yuyv) {
      yuyv_sample(width, height, sample);
    } else {
      // Native NV12 reaches the owner with its padding still in the rows, as a real device leaves it.
      padded_nv12(width, height, sample);
    }
    sample.width = width;
    sample.height = height;
    // Width, height and pitch keep their full values, so the layout promises twice the bytes that
    // are there.
    if (number == settings_.short_picture) sample.bytes.resize(sample.bytes.size() / 2);
  }

  void padded_nv12(std::uint32_t width, std::uint32_t height, CameraSample& sample) {
    // Luma and chroma rows share one pitch. With 640x360 and a padding of 32 the pitch is 672, and
    // 540 rows take 362880 bytes.
    const std::uint32_t pitch = width + settings_.padding;
    sample.pitch = pitch;
    // Everything is filled first and only the picture bytes are overwritten, which leaves the
    // filler at the end of each row.
    sample.bytes.assign(std::size_t{pitch} * (height + height / 2), kEmulatedPadding);
    for (std::uint32_t row = 0; row < height + height / 2; ++row) {
      std::memcpy(&sample.bytes[std::size_t{row} * pitch], &picture_[std::size_t{row} * width], width);
    }
  }

  void yuyv_sample(std::uint32_t width, std::uint32_t height, CameraSample& sample) {
    const std::uint32_t pitch = width * 2 + settings_.padding;
    Bytes yuyv(std::size_t{pitch} * height, kEmulatedPadding);
    const std::uint8_t* chroma = &picture_[std::size_t{width} * height];
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; x += 2) {
        std::uint8_t* q = &yuyv[std::size_t{y} * pitch + x * 2];
        q[0] = picture_[std::size_t{y} * width + x];
        // Both rows of a pair get the same chroma, so the averaging in yuyv_to_nv12 gives it back
        // unchanged and the result equals the drawn picture.
        q[1] = chroma[std::size_t{y / 2} * width + x];
        q[2] = picture_[std::size_t{y} * width + x + 1];
        q[3] = chroma[std::size_t{y / 2} * width + x + 1];
      }
    }
    yuyv_to_nv12(yuyv.data(), yuyv.size(), pitch, width, height, sample.bytes);
    sample.pitch = width;
  }

  void bgr_sample(std::uint32_t width, std::uint32_t height, CameraSample& sample) {
    Bytes rgba;
    nv12_to_rgba(picture_, width, height, width, height, rgba);
    // Rows are rounded up to a multiple of 4 bytes: a width of 638 needs 1914 and gets 1916. The
    // padding setting has no effect here.
    const std::uint32_t pitch = (width * 3 + 3) & ~3u;
    sample.pitch = pitch;
    sample.bytes.assign(std::size_t{pitch} * height, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
        std::uint8_t* q = &sample.bytes[std::size_t{y} * pitch + x * 3];
        // Swaps red and blue and drops alpha.
        q[0] = p[2];
        q[1] = p[1];
        q[2] = p[0];
      }
    }
  }

  EmulatedCameraSettings settings_;
  CameraOutput output_;
  CameraFormat current_;
  Bytes picture_;
  std::uint64_t delivered_ = 0;
  bool started_ = false;
  bool stopped_ = false;
  Clock::time_point next_due_{};
};

}  // namespace

Result<EmulatedCameraSettings> parse_emulated_camera(const std::string& text) {
  EmulatedCameraSettings settings;
  for (const std::string& item : split(text, ';')) {
    const std::string entry = trimmed(item);
    if (entry.empty()) continue;
    // Without "=" the whole entry is the key and the value is empty, which fails below for the
    // keys that need a number.
    const auto equals = entry.find('=');
    const std::string key = entry.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : entry.substr(equals + 1);
    if (key == "name") {
      settings.name = value;
      continue;
    }
    if (key == "formate") {
      for (const std::string& part : split(value, ',')) {
        const auto format = parse_format(trimmed(part));
        if (!format) return fail("Testkamera: Format \"" + part + "\" unlesbar");
        // Formats are appended, so a repeated key extends the list, and the first format overall
        // becomes current.
        settings.formats.push_back(*format);
      }
      continue;
    }
    // The number is read before the key is known, so an unknown key with a bad number is reported
    // as unreadable.
    const auto amount = number(value);
    if (!amount) return fail("Testkamera: \"" + entry + "\" unlesbar");
    // A value above its limit falls through to the last branch: rand=5000 is reported as unknown.
    if (key == "rand" && *amount <= 4096) settings.padding = static_cast<std::uint32_t>(*amount);
    else if (key == "haenger") settings.stall_after = *amount;
    else if (key == "ende") settings.end_after = *amount;
    else if (key == "kurz") settings.short_picture = *amount;
    else if (key == "wechsel") settings.resized_picture = *amount;
    else if (key == "oeffnen_ms" && *amount <= 600'000) settings.open_ms = static_cast<std::uint32_t>(*amount);
    else return fail("Testkamera: \"" + entry + "\" unbekannt");
  }
  // Added only after all entries are read, so the default does not end up in front of the given
  // formats.
  if (settings.formats.empty()) settings.formats.push_back({CameraPixels::Nv12, 640, 360, 30, 1});
  return settings;
}

std::optional<EmulatedCameraSettings> emulated_camera_from_env() {
  const auto text = env_text("TN_TESTKAMERA");
  if (!text) return std::nullopt;
  auto settings = parse_emulated_camera(*text);
  // An unreadable text counts as no emulated camera, and its error message is dropped here.
  if (!settings) return std::nullopt;
  return *settings;
}

std::unique_ptr<CameraStream> open_emulated_camera(const EmulatedCameraSettings& settings, CameraOutput output) {
  // The delay blocks the caller before the stream exists.
  if (settings.open_ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(settings.open_ms));
  return std::make_unique<EmulatedCamera>(settings, output);
}

void emulated_camera_picture(std::uint32_t width, std::uint32_t height, std::uint64_t frame, Bytes& out) {
  out.resize(std::size_t{width} * height * 3 / 2);
  const std::uint64_t shift = frame * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = &out[std::size_t{y} * width];
    // The highest luma is 16 + 219 = 235, below the filler value of 238, so stray padding can be
    // told from picture bytes. The pattern repeats after 55 frames, when the shift reaches 220.
    for (std::uint32_t x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(16 + (x + 2 * y + shift) % 220);
  }
  std::uint8_t* chroma = &out[std::size_t{width} * height];
  for (std::uint32_t y = 0; y < height / 2; ++y) {
    for (std::uint32_t x = 0; x < width / 2; ++x) {
      // Counted in chroma pairs, each two pixels wide: at width 640 the colour changes at pair
      // 160, which is pixel 320.
      const bool left = x < width / 4;
      chroma[std::size_t{y} * width + 2 * x] = left ? 96 : 160;
      chroma[std::size_t{y} * width + 2 * x + 1] = left ? 160 : 96;
    }
  }
}

}  // namespace wl
