// The local meeting media checks: end-to-end test vectors, one screen-share picture as PNG, the camera
// self-test and the camera list. None needs a meeting server.
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/text.h"
#include "h264/nv12.h"
#include "main/meet_media_client.h"
#include "meet/meeting_key.h"
#include "meetcam/camera_selftest.h"
#include "meete2e/sealed_media.h"
#include "platform/camera/camera.h"

namespace wl {

namespace {

using namespace std::chrono_literals;

// Fixed test inputs: the printed vectors repeat only with these.
constexpr std::array<std::uint8_t, kMeetingSecretSize> kTestSecret{
    0x57, 0x65, 0x6e, 0x64, 0x6c, 0x6f, 0x6f, 0x70, 0x2d, 0x54, 0x65, 0x73, 0x74, 0x73, 0x63, 0x68,
    0x6c, 0x75, 0x65, 0x73, 0x73, 0x65, 0x6c, 0x2d, 0x30, 0x31, 0x02, 0x03, 0x05, 0x07, 0x0b, 0x0d};
constexpr StreamSalt kTestSalt{0x5a, 0x4c, 0x54, 0x45, 0x53, 0x54};

// Builds a 347-byte unit that is the same on each call: 23 head bytes, 200 payload bytes, a 4-byte
// marker and 120 more payload bytes. The first three start codes are four bytes long and the last
// is three, so sealing meets both lengths. Changing a byte here changes the printed H264 line.
Bytes test_access_unit() {
  Bytes unit{0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1F, 0x96, 0x54, 0x00, 0x00, 0x00, 0x01,
             0x68, 0xCE, 0x3C, 0x80, 0x00, 0x00, 0x00, 0x01, 0x65};
  // 13 is odd, so 13 * i % 256 gives 200 different values and zero turns up once, at i = 0. Two
  // zero bytes therefore do not meet inside the payload and it cannot imitate a start code. The
  // same holds for the factor 29 below.
  for (unsigned i = 0; i < 200; ++i) unit.push_back(static_cast<std::uint8_t>(13 * i % 256));
  for (std::uint8_t b : {0x00, 0x00, 0x01, 0x41}) unit.push_back(b);
  for (unsigned i = 0; i < 120; ++i) unit.push_back(static_cast<std::uint8_t>(29 * i % 256));
  return unit;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A fraction as the region tuple shows it: "0.0", "0.25", "1.0".
std::string fraction_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  std::string out = text;
  // %g writes a whole number without a point, so 1 gets ".0" and becomes "1.0", while 0.25 stays.
  // Exponents, inf and nan contain an e or n and are left alone.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// Missing and empty text both count as no value, which lets share_shot_region put in its default.
// "nan" and "inf" do pass strtof and are sorted out there, not here.
std::optional<float> parse_fraction(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const float value = std::strtof(text->c_str(), &end);
  // strtof stops at the first character it cannot use. Requiring the end of the string turns
  // "0.5x" into no value instead of 0.5.
  if (end != text->c_str() + text->size()) return std::nullopt;
  return value;
}

// libpng's simplified writer gets a pointer without a length and reads width * height * 4 bytes,
// so the caller must have checked the buffer's size. The row stride of 0 stands for rows without
// padding.
Status write_png_file(const std::string& path, const Bytes& rgba, std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  const int written = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
  const std::string message = image.message;
  png_image_free(&image);
  // libpng returns 0 for failure. Its message becomes the error text, or the path if it left none.
  if (written == 0) return fail(message.empty() ? path : message);
  return {};
}

}  // namespace

int run_e2evektor() {
  auto keys = derive_media_keys(kTestSecret);
  if (!keys) {
    say("E2E FEHLER Schluessel: %s\n", keys.error_text().c_str());
    return kRoleFailed;
  }
  MeetingKeyBytes secret;
  std::copy(kTestSecret.begin(), kTestSecret.end(), secret.data());
  say("SCHLUESSEL %s\n", encode_key_base64url(secret).c_str());
  const Bytes unit = test_access_unit();
  auto sealed = seal_h264_access_unit(*keys, kTestSalt, 42, unit);
  if (!sealed) {
    say("E2E FEHLER H264: %s\n", sealed.error_text().c_str());
    return kRoleFailed;
  }
  // The 42 in the text is written out by hand and must stay equal to the counter given to
  // seal_h264_access_unit.
  say("H264 42 %s %s\n", hex_lower(unit).c_str(), hex_lower(*sealed).c_str());
  struct Vector {
    const char* word;
    MediaKind kind;
    std::uint32_t counter;
    bool key_frame;
    std::string_view text;
  };
  // The set covers both media kinds, the key frame flag on and off, and the counter at 0, 1 and
  // 4294967295, the largest value 32 bits hold.
  for (const Vector& v : {Vector{"ton", MediaKind::audio, 0, false, "Hallo Ton"},
                          Vector{"bild", MediaKind::video, 1, true, "Ein Schluesselbild"},
                          Vector{"bild", MediaKind::video, 4294967295u, false, "Zaehler am Anschlag"}}) {
    const Bytes plain = text_bytes(v.text);
    const Bytes frame = seal_media_frame(*keys, v.kind, kTestSalt, v.counter, v.key_frame ? 1 : 0, plain);
    say("VEKTOR %s %u %s %s %s\n", v.word, v.counter, v.key_frame ? "true" : "false", hex_lower(plain).c_str(),
        hex_lower(frame).c_str());
  }
  return 0;
}

CropRect share_shot_region(std::optional<float> x, std::optional<float> y, std::optional<float> w,
                           std::optional<float> h) {
  // Each missing part gets its own default, so a partial region can end up as the whole picture: x
  // = 0.5 alone leaves w at 1.0, the sum 1.5 exceeds 1.0 and the region is dropped. With w = 0.5
  // as well the sum is exactly 1.0 and the region stays.
  const CropRect region{x.value_or(0.0f), y.value_or(0.0f), w.value_or(1.0f), h.value_or(1.0f)};
  // NaN makes the comparisons below false, so without this test it would pass as a valid region.
  const bool finite = std::isfinite(region.x) && std::isfinite(region.y) && std::isfinite(region.w) &&
                      std::isfinite(region.h);
  // A region that is not finite or leaves the picture means the whole picture.
  if (!finite || region.x < 0 || region.y < 0 || region.w <= 0 || region.h <= 0 || region.x + region.w > 1.0f ||
      region.y + region.h > 1.0f) {
    return CropRect{};
  }
  return region;
}

int run_schirmshot(const Arguments& args) {
  const std::string option = "--schirmshot";
  const std::string file = args.value(option, 1).value_or("schirm.png");
  const auto handle = args.value(option, 2);
  // The handle has to be decimal digits. Text such as "0x1F" does not parse and becomes 0, which
  // selects monitor 0 below, just as a missing handle does.
  const std::uint64_t window = handle ? parse_duration(*handle).value_or(0) : 0;
  const auto seconds_text = args.value(option, 3);
  const std::uint64_t seconds = seconds_text ? parse_duration(*seconds_text).value_or(3) : 3;
  const CropRect region = share_shot_region(parse_fraction(args.value(option, 4)), parse_fraction(args.value(option, 5)),
                                            parse_fraction(args.value(option, 6)), parse_fraction(args.value(option, 7)));
  const ShareTarget target = window == 0 ? ShareTarget{ShareKind::Monitor, 0} : ShareTarget{ShareKind::Window, window};
  auto share = spawn_screen_share_thread(target);
  if (!share) {
    say("SCHIRMSHOT FEHLER %s\n", share.error_text().c_str());
    return kRoleFailed;
  }
  say("SCHIRMSHOT quelle=%s ausschnitt=(%s, %s, %s, %s)\n", share->description().c_str(),
      fraction_text(region.x).c_str(), fraction_text(region.y).c_str(), fraction_text(region.w).c_str(),
      fraction_text(region.h).c_str());
  // The region is set after the capture thread was spawned, so a frame made before this call
  // cannot follow it. The loop below keeps just the newest frame.
  set_share_region(share->cells().region, region.x, region.y, region.w, region.h);
  std::optional<VideoFrame> latest;
  const auto start = RoleClock::now();
  // A frame taken replaces the one before, so latest ends up as the newest. With seconds = 0 the
  // loop does not run and the single take after it decides.
  while (RoleClock::now() - start < std::chrono::seconds(seconds)) {
    if (auto frame = take_shared_slot(share->cells().frames)) latest = std::move(frame);
    std::this_thread::sleep_for(50ms);
  }
  // Picks up a frame that came in during the last 50 ms sleep.
  if (auto frame = take_shared_slot(share->cells().frames)) latest = std::move(frame);
  // Stop is requested before the result is judged, so the error returns below need no stop of
  // their own.
  share->cells().stop->store(true);
  if (!latest) {
    say("SCHIRMSHOT KEIN BILD (%s)\n", copy_shared_bytes(share->cells().status).c_str());
    return kRoleFailed;
  }
  Bytes rgba;
  if (!nv12_to_rgba(latest->bytes, latest->width, latest->height, latest->width, latest->height, rgba)) {
    say("SCHIRMSHOT NV12 UNVOLLSTAENDIG\n");
    return kRoleFailed;
  }
  // write_png_file cannot see the buffer's length, so a wrong size has to be caught here. The cast
  // comes first so that the product is computed as size_t and not in 32 bits; 1920 x 1080 needs
  // 8,294,400 bytes.
  if (rgba.size() != static_cast<std::size_t>(latest->width) * latest->height * 4) {
    say("SCHIRMSHOT PUFFER PASST NICHT\n");
    return kRoleFailed;
  }
  if (auto written = write_png_file(file, rgba, latest->width, latest->height); !written) {
    say("SCHIRMSHOT SCHREIBFEHLER %s\n", written.error_text().c_str());
    return kRoleFailed;
  }
  say("SCHIRMSHOT OK %s (%ux%u)\n", file.c_str(), latest->width, latest->height);
  return 0;
}

int run_camtest(const Arguments& args) {
  const std::string option = "--camtest";
  // Reads argument k as a whole number. A missing or unreadable one, or one above 100,000, gives
  // the fallback and not the nearest limit. The limit also keeps the cast to 32 bits exact.
  const auto number = [&](std::size_t k, std::uint32_t fallback) {
    const auto text = args.value(option, k);
    const auto parsed = text ? parse_duration(*text) : std::nullopt;
    return parsed && *parsed <= 100'000 ? static_cast<std::uint32_t>(*parsed) : fallback;
  };
  // Clearing the lowest bit rounds down to an even size: 641 becomes 640, and 1 becomes 0.
  const std::uint32_t width = number(1, 640) & ~1u;
  const std::uint32_t height = number(2, 360) & ~1u;
  const std::uint32_t rate = number(3, 15);
  const std::string folder = args.value(option, 4).value_or(".");
  // The report's lines appear as they are made; a run that cannot start makes none and says why.
  bool started = false;
  const std::string report = camera_selftest_run(std::nullopt, width, height, rate, folder, [&](std::string_view line) {
    started = true;
    // A string_view need not end in a null byte, so its length goes along as the precision, which
    // printf expects as int.
    say("%.*s\n", static_cast<int>(line.size()), line.data());
  });
  if (!started) {
    say("%s\n", report.c_str());
    return kRoleFailed;
  }
  say("\n");
  return 0;
}

// Finding no camera is a valid result: the count line says 0 and the role still returns 0.
int run_kameraliste() {
  const auto cameras = list_camera_devices();
  say("KAMERAS %zu\n", cameras.size());
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    say("KAMERA %zu name=%s id=%s\n", i, cameras[i].name.c_str(), cameras[i].path.c_str());
  }
  return 0;
}

}  // namespace wl
