#pragma once
// RTC sessions of this process as the meeting self-tests drive them, and what the tests read from
// their media: the tone's frequency and the test pattern's bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "h264/h264_decoder.h"
#include "meetrtc/rtc_session.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/test_pattern.h"

namespace wl::test {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The machine's clock, moved on by the test.
class OffsetClock final : public Clock {
 public:
  SteadyClock::time_point steady_now() const override {
    return SteadyClock::now() + std::chrono::milliseconds(offset_ms.load());
  }
  std::int64_t unix_millis() const override { return system_clock().unix_millis() + offset_ms.load(); }
  std::atomic<std::int64_t> offset_ms{0};
};

struct Peer {
  explicit Peer(std::optional<MediaKeys> keys = {}, RtcSessionOptions options = {}) {
    auto started = start_rtc_session(std::move(keys), options);
    EXPECT_TRUE(started) << (started ? "" : started.error_text());
    if (started) rtc = std::move(*started);
  }
  // The loop's thread is detached; a test waits for its end so that nothing of it outlives the test.
  ~Peer() {
    if (!rtc.stop_flag) return;
    rtc.stop_flag->store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ende && std::chrono::steady_clock::now() < end) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  void drain() {
    if (!rtc.media_events) return;
    while (auto e = rtc.next_media_event()) {
      if (std::holds_alternative<media_event::Verbunden>(*e)) ++connected;
      if (auto* t = std::get_if<media_event::Ton>(&*e)) tones.push_back(std::move(*t));
      if (auto* b = std::get_if<media_event::Bild>(&*e)) pictures.push_back(std::move(*b));
      if (auto* s = std::get_if<media_event::Status>(&*e)) statuses.push_back(s->text);
      if (auto* end = std::get_if<media_event::Ende>(&*e)) ende = end->text;
    }
  }
  RtcSession rtc;
  int connected = 0;
  std::vector<media_event::Ton> tones;
  std::vector<media_event::Bild> pictures;
  std::vector<std::string> statuses;
  std::optional<std::string> ende;
};

inline bool wait_for(std::vector<Peer*> peers, const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = SteadyClock::now() + limit;
  while (SteadyClock::now() < end) {
    for (auto* p : peers) p->drain();
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  for (auto* p : peers) p->drain();
  return done();
}

// a's offer to b; b's answer back to a.
inline void wire(Peer& a, Peer& b) {
  ASSERT_TRUE(b.rtc.send_sdp(sdp_message::Angebot{a.rtc.offer}));
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return (answer = b.rtc.take_answer()).has_value(); }));
  ASSERT_TRUE(a.rtc.send_sdp(sdp_message::Antwort{*answer}));
}

inline void connect(Peer& a, Peer& b) {
  wire(a, b);
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return a.connected > 0 && b.connected > 0; }))
      << a.statuses.size() << " " << a.ende.value_or("-") << " " << b.ende.value_or("-");
}

inline std::vector<std::string> lines_starting(const std::string& sdp, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < sdp.size()) {
    auto end = sdp.find('\n', at);
    if (end == std::string::npos) end = sdp.size();
    std::string line = sdp.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Relative power of `frequency` in the samples (Goertzel), against the whole signal.
inline double tone_share(const std::vector<std::int16_t>& pcm, double frequency, double rate = 48000.0) {
  const double w = 2 * M_PI * frequency / rate;
  double s1 = 0, s2 = 0, total = 0;
  for (std::int16_t x : pcm) {
    const double s = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    total += static_cast<double>(x) * x;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? power / (total * pcm.size() / 2) : 0;
}

inline std::vector<std::int16_t> tone(std::uint64_t& phase, double hz = 440) {
  std::vector<std::int16_t> frame(960);
  for (auto& s : frame) s = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * hz * double(phase++) / 48000));
  return frame;
}

struct PictureCheck {
  bool decoded = false;
  double brightness = 0;
  int bar_colours = 0;
  std::uint8_t first_pixel[3] = {};
};

// Mean luma of the picture and how many of the six bar colours appear along one row above the square.
inline PictureCheck check_picture(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  PictureCheck check;
  check.decoded = true;
  double sum = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) sum += 0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2];
  check.brightness = sum / (double(w) * h);
  const std::size_t row = std::size_t{h / 8} * w * 4;
  for (unsigned c = 0; c < 6; ++c) {
    const std::uint8_t* want = test_pattern_bar_colour(c);
    for (std::uint32_t x = 0; x < w; x += 4) {
      const std::uint8_t* p = &rgba[row + x * 4];
      if (std::abs(p[0] - want[0]) < 30 && std::abs(p[1] - want[1]) < 30 && std::abs(p[2] - want[2]) < 30) {
        ++check.bar_colours;
        break;
      }
    }
  }
  std::copy_n(&rgba[row], 3, check.first_pixel);
  return check;
}

// Sends a 440 Hz tone (one frame every 20 ms) and the moving test pattern (15 frames a second) from both
// peers at their real pace, draining both, until `duration` has passed; `each_pass` runs between.
class MediaFeeder {
 public:
  static constexpr std::uint32_t kWidth = 320, kHeight = 180;

  MediaFeeder() {
    for (auto& e : encoders_) {
      auto opened = open_meeting_encoder(kWidth, kHeight, 15, 400'000);
      EXPECT_TRUE(opened);
      if (opened) e = std::move(*opened);
    }
  }

  void run(Peer& a, Peer& b, std::chrono::milliseconds duration, const std::function<void()>& each_pass = {}) {
    const auto start = SteadyClock::now();
    auto next_audio = start, next_video = start;
    Peer* peers[2] = {&a, &b};
    while (SteadyClock::now() - start < duration) {
      const auto now = SteadyClock::now();
      if (now >= next_audio) {
        for (int i = 0; i < 2; ++i) peers[i]->rtc.send_audio_frame(tone(phases_[i]));
        next_audio += 20ms;
      }
      if (now >= next_video) {
        for (int i = 0; i < 2; ++i) {
          if (auto unit = encode_rgb_frame(encoders_[i], next_test_pattern(patterns_[i])); unit && !unit->empty())
            peers[i]->rtc.send_camera_unit(std::move(*unit));
        }
        next_video += 66'667us;
      }
      a.drain();
      b.drain();
      if (each_pass) each_pass();
      std::this_thread::sleep_until(std::min(next_audio, next_video));
    }
  }

 private:
  MeetingEncoder encoders_[2];
  TestPattern patterns_[2] = {{kWidth, kHeight, 0}, {kWidth, kHeight, 0}};
  std::uint64_t phases_[2] = {0, 0};
};

// The received units from `first` on, decoded in order; one check per picture that came out.
inline std::vector<PictureCheck> decode_pictures(const std::vector<media_event::Bild>& pictures, std::size_t first = 0) {
  std::vector<PictureCheck> checks;
  auto decoder = H264Decoder::create(MediaFeeder::kWidth, MediaFeeder::kHeight, true);
  EXPECT_TRUE(decoder);
  if (!decoder) return checks;
  Bytes rgba;
  for (std::size_t i = first; i < pictures.size(); ++i) {
    auto size = (*decoder)->decode(pictures[i].data, rgba);
    if (size && *size) checks.push_back(check_picture(rgba, (*size)->width, (*size)->height));
  }
  return checks;
}

// The median over the last `frames` Ton events of each frame's share of `frequency`: a frame dropped on a
// loaded machine breaks the phase between frames, not within one.
inline double median_tone_share(const std::vector<media_event::Ton>& tones, std::size_t frames, double frequency) {
  std::vector<double> shares;
  for (std::size_t i = tones.size() > frames ? tones.size() - frames : 0; i < tones.size(); ++i)
    if (!tones[i].pcm.empty()) shares.push_back(tone_share(tones[i].pcm, frequency));
  if (shares.empty()) return 0;
  std::nth_element(shares.begin(), shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2), shares.end());
  return shares[shares.size() / 2];
}

}  // namespace wl::test
