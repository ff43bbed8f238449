// Two RTC sessions of this process on loopback, wired as the meeting self-tests wire them: one's offer
// goes to the other as `Angebot`, the answer comes back as `Antwort`.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <regex>
#include <thread>

#include "base/env.h"
#include "h264/h264_decoder.h"
#include "meetrtc/rtc_session.h"
#include "meetvideo/meeting_encoder.h"
#include "meetvideo/test_pattern.h"

namespace wl {
namespace {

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

bool wait_for(std::vector<Peer*> peers, const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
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
void wire(Peer& a, Peer& b) {
  ASSERT_TRUE(b.rtc.send_sdp(sdp_message::Angebot{a.rtc.offer}));
  std::optional<std::string> answer;
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return (answer = b.rtc.take_answer()).has_value(); }));
  ASSERT_TRUE(a.rtc.send_sdp(sdp_message::Antwort{*answer}));
}

void connect(Peer& a, Peer& b) {
  wire(a, b);
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return a.connected > 0 && b.connected > 0; }))
      << a.statuses.size() << " " << a.ende.value_or("-") << " " << b.ende.value_or("-");
}

std::vector<std::string> lines_starting(const std::string& sdp, const std::string& prefix) {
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

TEST(RtcSetUp, OfferHoldsAudioAndTwoVideosWithOneLoopbackCandidate) {
  Peer a;
  const auto media = lines_starting(a.rtc.offer, "m=");
  ASSERT_EQ(media.size(), 3u);
  EXPECT_TRUE(std::regex_match(media[0], std::regex("m=audio \\d+ UDP/TLS/RTP/SAVPF 111"))) << media[0];
  const std::regex video("m=video \\d+ UDP/TLS/RTP/SAVPF 96 97 127 121 125 107 108 109 124 120 123 119 35 36 114 115 "
                         "102 103 98 99 100 101 45 46");
  EXPECT_TRUE(std::regex_match(media[1], video)) << media[1];
  EXPECT_TRUE(std::regex_match(media[2], video)) << media[2];
  EXPECT_EQ(lines_starting(a.rtc.offer, "a=sendrecv").size(), 3u);
  EXPECT_EQ(lines_starting(a.rtc.offer, "a=rtpmap:127 H264/90000").size(), 2u);
  const auto candidates = lines_starting(a.rtc.offer, "a=candidate:");
  ASSERT_FALSE(candidates.empty());
  EXPECT_NE(candidates[0].find(" 127.0.0.1 "), std::string::npos);
  EXPECT_NE(a.rtc.audio_mid, a.rtc.camera_mid);
  EXPECT_NE(a.rtc.camera_mid, a.rtc.screen_mid);
}

TEST(RtcSetUp, NoCandidateWithoutARouteOutside) {
  const auto kept_candidate = env_text("TN_MEET_KANDIDAT");
  const auto kept_probe = env_text("TN_LOKAL_PROBE");
  env_set("TN_MEET_KANDIDAT", std::nullopt);
  env_set("TN_LOKAL_PROBE", "127.0.0.1:53");  // the probe's route is loopback, which is never offered
  Peer a;
  env_set("TN_MEET_KANDIDAT", kept_candidate);
  env_set("TN_LOKAL_PROBE", kept_probe);
  EXPECT_FALSE(a.rtc.offer.empty());
  EXPECT_TRUE(lines_starting(a.rtc.offer, "a=candidate:").empty());
}

std::uint16_t candidate_port(const std::string& offer) {
  const auto candidates = lines_starting(offer, "a=candidate:");
  if (candidates.empty()) return 0;
  std::smatch m;
  std::regex_search(candidates[0], m, std::regex(" 127\\.0\\.0\\.1 (\\d+) "));
  return m.size() > 1 ? static_cast<std::uint16_t>(std::stoi(m[1])) : 0;
}

bool port_is_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

TEST(RtcSetUp, TwoSessionsBindTheirOwnSocketsAndQueues) {
  Peer a;
  Peer b;
  const auto pa = candidate_port(a.rtc.offer);
  const auto pb = candidate_port(b.rtc.offer);
  ASSERT_NE(pa, 0);
  ASSERT_NE(pb, 0);
  EXPECT_NE(pa, pb);
  EXPECT_NE(a.rtc.media_events, b.rtc.media_events);
  EXPECT_NE(a.rtc.stats, b.rtc.stats);
  EXPECT_FALSE(port_is_free(pa));
}

TEST(RtcSetUp, ReleasingBeforeTheFirstPassEndsTheLoopAndClosesItsSocket) {
  std::uint16_t port = 0;
  {
    Peer a;
    port = candidate_port(a.rtc.offer);
  }
  EXPECT_TRUE(wait_for({}, [&] { return port_is_free(port); }));
}

TEST(RtcSetUp, StopFlagGivesAnEmptyEnde) {
  Peer a;
  a.rtc.stop_flag->store(true);
  ASSERT_TRUE(wait_for({&a}, [&] { return a.ende.has_value(); }));
  EXPECT_EQ(*a.ende, "");
  EXPECT_FALSE(a.rtc.send_camera_unit(Bytes{1}));  // the loop has gone
}

TEST(RtcLoop, UnreadableOfferEndsTheLoop) {
  Peer a;
  a.rtc.send_sdp(sdp_message::Angebot{"kein sdp"});
  ASSERT_TRUE(wait_for({&a}, [&] { return a.ende.has_value(); }));
  EXPECT_EQ(a.ende->rfind("Angebot unlesbar: ", 0), 0u) << *a.ende;
}

TEST(RtcLoop, ConnectsOnceAndDropsAnswersWithoutAPendingOffer) {
  Peer a;
  Peer b;
  connect(a, b);
  // A second answer finds no pending offer: dropped, no status, the loop goes on.
  a.rtc.send_sdp(sdp_message::Antwort{b.rtc.offer});
  ASSERT_TRUE(wait_for({&a, &b}, [&] { return a.rtc.copy_stats().connected && b.rtc.copy_stats().connected; }));
  a.rtc.stop_flag->store(true);
  ASSERT_TRUE(wait_for({&a}, [&] { return a.ende.has_value(); }));
  EXPECT_EQ(*a.ende, "");
  EXPECT_TRUE(a.statuses.empty());
  EXPECT_EQ(a.connected, 1);
  EXPECT_EQ(b.connected, 1);
}

std::uint64_t session_version(const std::string& sdp) {
  const auto origin = lines_starting(sdp, "o=");
  if (origin.empty()) return 0;
  std::smatch m;
  std::regex_search(origin[0], m, std::regex("^o=\\S+ \\d+ (\\d+) "));
  return m.size() > 1 ? std::stoull(m[1]) : 0;
}

TEST(RtcLoop, AnswersStayWithTheirSessionOldestFirst) {
  Peer a;
  Peer b;
  Peer other;
  b.rtc.send_sdp(sdp_message::Angebot{a.rtc.offer});
  b.rtc.send_sdp(sdp_message::Angebot{a.rtc.offer});
  other.rtc.send_sdp(sdp_message::Angebot{a.rtc.offer});
  std::vector<std::string> answers;
  ASSERT_TRUE(wait_for({&a, &b}, [&] {
    while (auto answer = b.rtc.take_answer()) answers.push_back(*answer);
    return answers.size() == 2;
  }));
  EXPECT_LT(session_version(answers[0]), session_version(answers[1]));
  std::optional<std::string> others;
  ASSERT_TRUE(wait_for({&other}, [&] { return (others = other.rtc.take_answer()).has_value(); }));
  EXPECT_FALSE(other.rtc.take_answer());
  EXPECT_FALSE(b.rtc.take_answer());
}

TEST(RtcLoop, ConsentLossEndsWithVerbindungVerloren) {
  OffsetClock clock;
  Peer a({}, RtcSessionOptions{&clock});
  Peer b;
  connect(a, b);
  b.rtc.stop_flag->store(true);
  ASSERT_TRUE(wait_for({&b}, [&] { return b.ende.has_value(); }));
  EXPECT_EQ(*b.ende, "");
  // Consent answers stop; on a's clock the minutes pass quickly.
  ASSERT_TRUE(wait_for({&a}, [&] {
    clock.offset_ms += 2000;
    return a.ende.has_value();
  }, 30s));
  EXPECT_EQ(*a.ende, "Verbindung verloren");
}

// Relative power of `frequency` in the samples (Goertzel), against the whole signal.
double tone_share(const std::vector<std::int16_t>& pcm, double frequency) {
  const double w = 2 * M_PI * frequency / 48000.0;
  double s1 = 0, s2 = 0, total = 0;
  for (std::int16_t x : pcm) {
    const double s = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    total += double{x} * x;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return total > 0 ? power / (total * pcm.size() / 2) : 0;
}

std::vector<std::int16_t> tone(std::uint64_t& phase) {
  std::vector<std::int16_t> frame(960);
  for (auto& s : frame) s = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * double(phase++) / 48000));
  return frame;
}

struct PictureCheck {
  bool decoded = false;
  double brightness = 0;
  int bar_colours = 0;
  std::uint8_t first_pixel[3] = {};
};

// Mean luma of the picture and how many of the six bar colours appear along one row above the square.
PictureCheck check_picture(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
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

void exchange_for_ten_seconds(std::optional<MediaKeys> keys) {
  Peer a(keys);
  Peer b(keys);
  connect(a, b);
  constexpr std::uint32_t kWidth = 320, kHeight = 180;
  auto encoder_a = open_meeting_encoder(kWidth, kHeight, 15, 400'000);
  auto encoder_b = open_meeting_encoder(kWidth, kHeight, 15, 400'000);
  ASSERT_TRUE(encoder_a && encoder_b);
  TestPattern pattern_a{kWidth, kHeight, 0}, pattern_b{kWidth, kHeight, 0};
  std::uint64_t phase_a = 0, phase_b = 0;
  const auto start = SteadyClock::now();
  auto next_audio = start, next_video = start;
  while (SteadyClock::now() - start < 10s) {
    const auto now = SteadyClock::now();
    if (now >= next_audio) {
      a.rtc.send_audio_frame(tone(phase_a));
      b.rtc.send_audio_frame(tone(phase_b));
      next_audio += 20ms;
    }
    if (now >= next_video) {
      if (auto unit = encode_rgb_frame(*encoder_a, next_test_pattern(pattern_a)); unit && !unit->empty())
        a.rtc.send_camera_unit(std::move(*unit));
      if (auto unit = encode_rgb_frame(*encoder_b, next_test_pattern(pattern_b)); unit && !unit->empty())
        b.rtc.send_camera_unit(std::move(*unit));
      next_video += 66'667us;
    }
    a.drain();
    b.drain();
    std::this_thread::sleep_until(std::min(next_audio, next_video));
  }
  wait_for({&a, &b}, [] { return false; }, 300ms);  // what is still on its way
  for (Peer* receiver : {&a, &b}) {
    const Peer& sender = receiver == &a ? b : a;
    const MediaStats sent = sender.rtc.copy_stats();
    const MediaStats got = receiver->rtc.copy_stats();
    EXPECT_GE(sent.audio_sent, 450u);  // about 50 a second
    EXPECT_LE(sent.audio_sent, 505u);
    EXPECT_GE(sent.camera_sent, 140u);
    EXPECT_GE(got.audio_received, sent.audio_sent * 9 / 10);
    EXPECT_GE(got.video_received, sent.camera_sent * 9 / 10);
    EXPECT_GT(got.peak, 0.1f);
    std::vector<std::int16_t> heard;
    for (std::size_t i = receiver->tones.size() > 100 ? receiver->tones.size() - 100 : 0; i < receiver->tones.size(); ++i)
      heard.insert(heard.end(), receiver->tones[i].pcm.begin(), receiver->tones[i].pcm.end());
    ASSERT_GT(heard.size(), 48000u);
    EXPECT_GT(tone_share(heard, 440), 0.5);
    EXPECT_LT(tone_share(heard, 1000), 0.05);

    auto decoder = H264Decoder::create(kWidth, kHeight, true);
    ASSERT_TRUE(decoder);
    Bytes rgba;
    std::vector<PictureCheck> checks;
    for (const auto& picture : receiver->pictures) {
      auto size = (*decoder)->decode(picture.data, rgba);
      if (size && *size) checks.push_back(check_picture(rgba, (*size)->width, (*size)->height));
    }
    ASSERT_GT(checks.size(), 100u);
    const PictureCheck& last = checks.back();
    EXPECT_GE(last.bar_colours, 3);
    EXPECT_GT(last.brightness, 80);
    EXPECT_LT(last.brightness, 220);
    // The bars move: the first pixel of the row is not the same colour throughout.
    bool moved = false;
    for (const auto& c : checks) moved |= std::abs(c.first_pixel[0] - checks.front().first_pixel[0]) > 60 ||
                                          std::abs(c.first_pixel[1] - checks.front().first_pixel[1]) > 60;
    EXPECT_TRUE(moved);
  }
}

TEST(RtcMedia, TenSecondsBothWaysWithoutKeys) { exchange_for_ten_seconds(std::nullopt); }

TEST(RtcMedia, TenSecondsBothWaysWithKeys) {
  auto keys = derive_media_keys(std::array<std::uint8_t, 32>{1, 2, 3, 4});
  ASSERT_TRUE(keys);
  exchange_for_ten_seconds(*keys);
}

}  // namespace
}  // namespace wl
