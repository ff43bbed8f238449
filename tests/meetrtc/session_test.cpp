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
#include "meetrtc/rtc_peers.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using namespace wl::test;

// A Peer's offer is ready once its constructor returns, so nothing has to be awaited here.
// regex_match covers the whole line: a codec added, removed or moved fails the case.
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
  // The environment belongs to the whole process, so both values are read first and put back as
  // soon as the session has made its offer, before anything is checked.
  env_set("TN_MEET_KANDIDAT", std::nullopt);
  env_set("TN_LOKAL_PROBE", "127.0.0.1:53");  // the probe's route is loopback, which is never offered
  Peer a;
  env_set("TN_MEET_KANDIDAT", kept_candidate);
  env_set("TN_LOKAL_PROBE", kept_probe);
  EXPECT_FALSE(a.rtc.offer.empty());
  EXPECT_TRUE(lines_starting(a.rtc.offer, "a=candidate:").empty());
}

// Gives the port of the first candidate, or 0 if the offer has none or it is not on 127.0.0.1.
std::uint16_t candidate_port(const std::string& offer) {
  const auto candidates = lines_starting(offer, "a=candidate:");
  if (candidates.empty()) return 0;
  std::smatch m;
  std::regex_search(candidates[0], m, std::regex(" 127\\.0\\.0\\.1 (\\d+) "));
  return m.size() > 1 ? static_cast<std::uint16_t>(std::stoi(m[1])) : 0;
}

// Tries to bind the port on all local addresses (the address field stays zero). Without
// SO_REUSEADDR that fails while another UDP socket holds the port, on loopback too. The probe's
// socket is closed before returning, so repeated calls do not block each other.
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
    // A bare session, not a Peer: Peer's destructor sets the stop flag, and this case is about the
    // loop ending when the session is merely released.
    auto session = start_rtc_session(std::nullopt);
    ASSERT_TRUE(session);
    port = candidate_port(session->offer);
  }
  // The loop runs on a detached thread, so the socket closes some time after the release; with no
  // peers to drain, wait_for just polls the port.
  EXPECT_TRUE(wait_for({}, [&] { return port_is_free(port); }));
}

TEST(RtcSetUp, StopFlagGivesAnEmptyEnde) {
  Peer a;
  a.rtc.stop_flag->store(true);
  ASSERT_TRUE(wait_for({&a}, [&] { return a.ende.has_value(); }));
  // An empty text marks an end that was asked for; failures carry one.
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
  // The empty Ende below means the loop ran until it was told to stop, so the stray answer had not
  // ended it.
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
  // b was sent the same offer twice, so the version is what tells its answers apart; the lower one
  // has to come out first.
  EXPECT_LT(session_version(answers[0]), session_version(answers[1]));
  std::optional<std::string> others;
  ASSERT_TRUE(wait_for({&other}, [&] { return (others = other.rtc.take_answer()).has_value(); }));
  // One offer, one answer: neither session has anything left over, so no answer went to the wrong
  // queue.
  EXPECT_FALSE(other.rtc.take_answer());
  EXPECT_FALSE(b.rtc.take_answer());
}

TEST(RtcLoop, ConsentLossEndsWithVerbindungVerloren) {
  // Declared before a, so it is destroyed after it: a's loop keeps reading this clock until it
  // ends, which Peer's destructor waits for.
  OffsetClock clock;
  Peer a({}, RtcSessionOptions{&clock});
  Peer b;
  connect(a, b);
  b.rtc.stop_flag->store(true);
  ASSERT_TRUE(wait_for({&b}, [&] { return b.ende.has_value(); }));
  EXPECT_EQ(*b.ende, "");
  // Consent answers stop; on a's clock the minutes pass quickly.
  ASSERT_TRUE(wait_for({&a}, [&] {
    // Each poll takes about 2 ms and adds 2 s, so a minute on a's clock passes in some 30 polls.
    clock.offset_ms += 2000;
    return a.ende.has_value();
  }, 30s));
  EXPECT_EQ(*a.ende, "Verbindung verloren");
}

void exchange_for_ten_seconds(std::optional<MediaKeys> keys) {
  Peer a(keys);
  Peer b(keys);
  connect(a, b);
  MediaFeeder feeder;
  feeder.run(a, b, 10s);
  wait_for({&a, &b}, [] { return false; }, 300ms);  // what is still on its way
  for (Peer* receiver : {&a, &b}) {
    const Peer& sender = receiver == &a ? b : a;
    const MediaStats sent = sender.rtc.copy_stats();
    const MediaStats got = receiver->rtc.copy_stats();
    EXPECT_GE(sent.audio_sent, 400u);  // about 50 a second, even when a loaded machine feeds late
    EXPECT_LE(sent.audio_sent, 505u);
    EXPECT_GE(sent.camera_sent, 140u);
    // Measured against what the sender really sent, so a slow feed does not count as loss; 500
    // sent needs 450 received.
    EXPECT_GE(got.audio_received, sent.audio_sent * 9 / 10);
    EXPECT_GE(got.video_received, sent.camera_sent * 9 / 10);
    EXPECT_GT(got.peak, 0.1f);
    EXPECT_GT(sent.send_estimate, 0u);  // the stack reported an estimate from the peer's feedback
    ASSERT_GT(receiver->tones.size(), 100u);
    EXPECT_GT(median_tone_share(receiver->tones, 100, 440), 0.5);
    // The counter-check: a share near zero at 1000 Hz shows that the value above comes from the
    // tone and not from broad noise.
    EXPECT_LT(median_tone_share(receiver->tones, 100, 1000), 0.05);

    const auto checks = decode_pictures(receiver->pictures);
    ASSERT_GT(checks.size(), 100u);
    const PictureCheck& last = checks.back();
    EXPECT_GE(last.bar_colours, 3);
    EXPECT_GT(last.brightness, 80);
    EXPECT_LT(last.brightness, 220);
    // The bars move: the first pixel of the row is not the same colour throughout.
    bool moved = false;
    // Compares with the first decoded picture. Red or green has to differ by more than 60, so
    // slight coding differences do not pass as movement.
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
