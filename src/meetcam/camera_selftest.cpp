/*
 * Tries out one camera and returns a text report on what it really delivers, with up to two PNG
 * pictures beside it. The run picks and opens the device, lists its native formats, tries the
 * wished size and then a native NV12 format, and reads until the twelfth picture. That picture is
 * measured, saved as it came and, if its size differs from the wish, saved once more after
 * fitting. Most steps add a line to a shared `Report`, which also passes it to the printer at
 * once.
 */
#include "meetcam/camera_selftest.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "h264/nv12.h"
#include "meetcam/camera_run.h"
#include "meetcam/nv12_fit.h"

namespace wl {

namespace {

constexpr std::size_t kMaxListedFormats = 64;
constexpr int kReadRounds = 60;
constexpr int kExaminedSample = 12;

std::string printf_text(const char* pattern, auto... values) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
  // snprintf returns the length the full text would have had, so it is limited to the 255
  // characters that fit; an encoding error gives an empty string.
  return std::string(buffer, n < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

const char* pixels_name(CameraPixels pixels) {
  switch (pixels) {
    case CameraPixels::Nv12: return "NV12";
    case CameraPixels::Yuyv: return "YUYV";
    case CameraPixels::Mjpeg: return "MJPG";
    case CameraPixels::Bgr24: return "RGB24";
  }
  return "?";
}

// The row pitch the format implies; -1 for a compressed format, which has none.
std::int64_t default_stride(const CameraFormat& format) {
  // At width 1280 this gives 1280 for NV12, 2560 for YUYV and 3840 for BGR24.
  switch (format.pixels) {
    case CameraPixels::Nv12: return format.width;
    case CameraPixels::Yuyv: return std::int64_t{format.width} * 2;
    case CameraPixels::Bgr24: return std::int64_t{format.width} * 3;
    case CameraPixels::Mjpeg: return -1;
  }
  return -1;
}

// Collects the report: every line printed at once and kept.
class Report {
 public:
  explicit Report(const ReportPrinter& print) : print_(print) {}
  void line(const std::string& text) {
    if (print_) print_(text);
    text_ += text;
    text_ += '\n';
  }
  // Moves the text out, so it belongs at the end of a run.
  std::string take() { return std::move(text_); }

 private:
  // Held by reference: the printer must outlive the report.
  const ReportPrinter& print_;
  std::string text_;
};

struct ChromaMeans {
  double y = 0, u = 0, v = 0;
};

// Expects the luma plane followed by interleaved U and V bytes. A 4 x 2 picture has 12 bytes: 8
// luma, then 2 pairs with U at 8 and 10 and V at 9 and 11. A picture shorter than its luma plane
// gives all zeros; one without chroma gives only the Y mean.
ChromaMeans picture_means(const Bytes& picture, std::uint32_t width, std::uint32_t height) {
  const std::size_t luma = std::size_t{width} * height;
  ChromaMeans means;
  if (luma == 0 || picture.size() < luma) return means;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < luma; ++i) sum += picture[i];
  means.y = static_cast<double>(sum) / static_cast<double>(luma);
  const std::size_t pairs = (picture.size() - luma) / 2;
  if (pairs == 0) return means;
  std::uint64_t u = 0, v = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    u += picture[luma + 2 * i];
    v += picture[luma + 2 * i + 1];
  }
  means.u = static_cast<double>(u) / static_cast<double>(pairs);
  means.v = static_cast<double>(v) / static_cast<double>(pairs);
  return means;
}

void examine_sample(Report& report, const CameraSample& sample, int round, PictureSize source,
                    PictureSize wished, const std::string& folder) {
  report.line("--- Puffer (Runde " + std::to_string(round) + ") ---");
  const std::size_t length = sample.bytes.size();
  // The last figure is the NV12 size without row padding: 640 x 360 gives 345,600 bytes.
  report.line("  GetCurrentLength " + std::to_string(length) + "  GetMaxLength " +
              std::to_string(sample.bytes.capacity()) + "  dicht waere " +
              std::to_string(std::uint64_t{source.width} * source.height * 3 / 2));
  if (sample.pitch == 0) {
    report.line("  kein IMF2DBuffer");
  } else {
    report.line("  IMF2DBuffer: pitch " + std::to_string(sample.pitch));
  }
  // NV12 has half as many chroma rows as luma rows, so a padded buffer needs height * 3 / 2 rows
  // of `pitch` bytes: 360 rows at pitch 704 need 380,160. The result only labels the report;
  // bild_holen gets the sample itself.
  const bool two_d = sample.pitch >= 1 && length >= std::uint64_t{source.height} * 3 * sample.pitch / 2;
  report.line(std::string("  Weg im Code: ") + (two_d ? "2D-Pfad (nv12_packen)" : "flacher Rueckfall (Lock)"));

  Bytes picture;
  // The size returned here, not `source`, is used for the means and both pictures, since the data
  // may differ from the format that was set.
  const auto real = bild_holen(sample, source, picture);
  if (!real) {
    report.line("  bild_holen: FEHLGESCHLAGEN");
    return;
  }
  report.line("  bild_holen ok, " + std::to_string(picture.size()) + " Bytes, ECHTE Groesse " +
              size_text(real->width, real->height));
  const ChromaMeans means = picture_means(picture, real->width, real->height);
  report.line(printf_text("  Mittelwerte: Y %.1f  U %.1f  V %.1f  (U/V sollten nahe 128 liegen)", means.y, means.u,
                          means.v));
  report.line("  " + save_nv12_png(picture, real->width, real->height, folder + "/cam-roh.png"));
  if (*real == wished) return;
  Bytes fitted;
  if (fit_nv12(picture, real->width, real->height, wished.width, wished.height, fitted)) {
    report.line("  " + save_nv12_png(fitted, wished.width, wished.height, folder + "/cam-fertig.png"));
  }
}

// Reads until the twelfth picture, which is examined; a failed read or 60 rounds end the run.
void read_samples(Report& report, CameraStream& stream, PictureSize source, PictureSize wished,
                  const std::string& folder) {
  CameraSample sample;
  int samples = 0;
  for (int round = 0; round < kReadRounds; ++round) {
    const CameraReadResult read = stream.read(kCameraReadWait, sample);
    if (read.outcome == CameraRead::Failed || read.outcome == CameraRead::Ended) {
      report.line("ReadSample fehlgeschlagen");
      return;
    }
    // An empty read uses up a round without counting as a picture, so a silent camera ends the
    // loop after 60 waits. With fewer than twelve pictures by then, nothing is examined.
    if (read.outcome == CameraRead::Nothing) continue;
    if (++samples == kExaminedSample) {
      examine_sample(report, sample, round, source, wished, folder);
      return;
    }
  }
}

}  // namespace

// A zero denominator means an unknown rate and is shown as "?". A 1280 x 720 MJPEG format at 30/1
// reads "MJPG 1280x720 @30.0 fps, stride -1".
std::string describe_camera_format(const CameraFormat& format) {
  const std::string rate = format.rate_denominator == 0
                               ? std::string("?")
                               : printf_text("%.1f", static_cast<double>(format.rate_numerator) /
                                                         static_cast<double>(format.rate_denominator));
  return std::string(pixels_name(format.pixels)) + " " + size_text(format.width, format.height) + " @" + rate +
         " fps, stride " + std::to_string(default_stride(format));
}

// Success and failure both come back as one sentence starting with the path, so callers can put it
// into the report without checking.
std::string save_nv12_png(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height,
                          const std::string& path) {
  Bytes rgba;
  if (!nv12_to_rgba(nv12, width, height, width, height, rgba)) {
    return path + ": NV12 zu kurz (" + std::to_string(nv12.size()) + " Bytes)";
  }
  // libpng takes the buffer by pointer alone and would read beyond a shorter one.
  if (rgba.size() < std::size_t{width} * height * 4) return path + ": Puffer passt nicht";
  // Opened here so that a missing folder reports the system's reason rather than libpng's generic one.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return path + ": Datei anlegen: " + std::strerror(errno);
  // libpng's simplified interface needs the structure zeroed, above all its `opaque` pointer,
  // before the version and format are set.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  // The row stride of 0 tells libpng that rows follow each other without padding.
  if (!png_image_write_to_stdio(&image, file.get(), 0, rgba.data(), 0, nullptr)) {
    // The message is stored inside `image`, so it is copied before the structure is released.
    std::string error = image.message;
    png_image_free(&image);
    return path + ": " + error;
  }
  // Bytes may still wait in the stdio buffer. Flushing here brings a write error, such as a full
  // disk, into the report; the deleter discards what fclose returns.
  if (std::fflush(file.get()) != 0) return path + ": Datei schreiben: " + std::strerror(errno);
  return path + " geschrieben (" + size_text(width, height) + ")";
}

// Failures before the `Report` exists are only returned, not printed.
std::string camera_selftest_run(const std::optional<std::string>& device_id, std::uint32_t width,
                                std::uint32_t height, std::uint32_t rate, const std::string& folder,
                                const ReportPrinter& print) {
  const std::vector<CameraDevice> devices = list_camera_devices();
  // Both lists run parallel to `devices`, so the index from choose_camera fits all three. A
  // missing id is passed as an empty one.
  std::vector<std::string> names, paths;
  for (const CameraDevice& device : devices) {
    names.push_back(device.name);
    paths.push_back(device.path);
  }
  const auto chosen = choose_camera(names, paths, device_id.value_or(""));
  if (!chosen) return "keine Kamera gefunden";
  const CameraDevice& device = devices[*chosen];
  auto opened = open_camera(device, CameraOutput::Nv12);
  if (!opened) return "Kamera nicht zu oeffnen: " + device.name + ": " + opened.error_text();
  CameraStream& stream = **opened;

  Report report(print);
  const PictureSize wished{width, height};
  report.line("Kamera: " + device.name);
  report.line("Wunsch: " + size_text(width, height) + " @" + std::to_string(rate) + " fps NV12");
  report.line("--- was die Kamera von sich aus kann ---");
  const std::vector<CameraFormat> formats = stream.native_formats();
  for (std::size_t i = 0; i < formats.size() && i < kMaxListedFormats; ++i) {
    report.line(printf_text("  [%2zu] ", i) + describe_camera_format(formats[i]));
  }

  // Only reported: whether a picture is fitted is decided in examine_sample from its real size.
  bool scale = false;
  // A rate of 0 is passed as 0/0, the form describe_camera_format treats as unknown.
  const CameraFormat wish{CameraPixels::Nv12, width, height, rate, rate == 0 ? 0u : 1u};
  if (const Status set = stream.set_format(wish)) {
    report.line("Wunschgroesse angenommen (ACHTUNG: sagt nichts ueber die echten Daten)");
  } else {
    scale = true;
    report.line("Wunschgroesse abgelehnt (" + set.error_text() + ") -> nur NV12 setzen");
    // The camera layer turns whatever the device delivers into NV12; it only needs a format it knows.
    if (!stream.current_format()) {
      // This early return has to stop the stream itself, as the normal end does.
      stream.stop();
      return report.take() + "\nKamera kann kein NV12: Format der Kamera unbekannt";
    }
  }
  // Tried even when the wish was accepted, so a native NV12 format that the camera takes becomes
  // the last one set.
  if (const auto best = best_native_nv12(formats, width, height, rate)) {
    report.line("bestes natives NV12: " + describe_camera_format(*best));
    if (const Status set = stream.set_format(*best)) {
      scale = true;  // kept even when the sizes match: the report shows the flag the capture path would use
      report.line("natives Format gesetzt");
    } else {
      report.line("natives Format abgelehnt: " + set.error_text());
    }
  } else {
    report.line("kein natives NV12 gefunden");
  }
  // Asked again because either attempt above may have changed the format.
  const std::optional<CameraFormat> current = stream.current_format();
  if (current) report.line("JETZT eingestellt: " + describe_camera_format(*current));

  // Without a usable current size the wished one stands in, so the reader still has a source size
  // to work with.
  const PictureSize source = current_frame_size(current).value_or(wished);
  if (source != wished) scale = true;
  report.line("Quelle " + size_text(source.width, source.height) + ", Ziel " + size_text(width, height) +
              ", skalieren=" + (scale ? "true" : "false"));
  read_samples(report, stream, source, wished, folder);
  stream.stop();
  return report.take();
}

std::string camera_selftest(const std::optional<std::string>& device_id, std::uint32_t width,
                            std::uint32_t height, std::uint32_t rate, const std::string& folder) {
  // Clearing the lowest bit makes both sides even, 641 becoming 640, because NV12 stores one
  // chroma pair per 2 x 2 block.
  return camera_selftest_run(device_id, width & ~1u, height & ~1u, rate, folder, [](std::string_view line) {
    // Flushing each line keeps the progress visible if a later camera call blocks.
    std::cout << line << '\n' << std::flush;
  });
}

}  // namespace wl
