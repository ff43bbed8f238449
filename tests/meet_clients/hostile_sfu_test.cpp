// Our meeting session against an SFU that misbehaves: offers of absurd size and content, "track"
// announcements for mids and participants that do not exist, and bad frames on a forwarded stream.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/detached_threads.h"
#include "meet/meeting_key.h"
#include "meetrtc/controller_ops.h"
#include "meetrtc/meeting_session.h"
#include "platform/webrtc/h264_rtp.h"
#include "support/meetserver/meet_server.h"
#include "support/process/thread_names.h"
#include "support/relay/loop_thread.h"
#include "support/tempenv/temp_env.h"

namespace wl {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::thread_names;
using Payload = std::vector<std::uint8_t>;

MeetingSessionStarters no_audio() {
  MeetingSessionStarters starters;
  starters.audio = [](const auto&, const auto&) -> Result<MeetAudio> { return fail("kein Mikrofon gefunden"); };
  return starters;
}

// The text from the first "m=" line to the next one (or the end), and what stands before the first.
struct SdpParts {
  std::string head;
  std::vector<std::string> sections;
};

SdpParts split_sdp(const std::string& sdp) {
  SdpParts parts;
  std::size_t at = sdp.find("m=");
  parts.head = sdp.substr(0, at);
  while (at != std::string::npos) {
    const std::size_t next = sdp.find("\r\nm=", at);
    const std::size_t end = next == std::string::npos ? sdp.size() : next + 2;
    parts.sections.push_back(sdp.substr(at, end - at));
    at = next == std::string::npos ? std::string::npos : end;
  }
  return parts;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The section's mid line given a new mid.
std::string with_mid(const std::string& section, const std::string& mid) {
  const std::size_t at = section.find("a=mid:");
  if (at == std::string::npos) return section;
  const std::size_t end = section.find("\r\n", at);
  return section.substr(0, at) + "a=mid:" + mid + section.substr(end);
}

// `count` copies of one of the offer's sections (its first or its last), each with a mid of its own, after the
// offer's own sections.
std::string with_many_sections(const std::string& sdp, std::size_t count, bool first) {
  SdpParts parts = split_sdp(sdp);
  std::string out = parts.head;
  for (const auto& s : parts.sections) out += s;
  const std::string& copied = first ? parts.sections.front() : parts.sections.back();
  for (std::size_t i = 0; i < count; ++i) out += with_mid(copied, "x" + std::to_string(i));
  return out;
}

// Sections full of nonsense: ports out of range, payload types above 127, clock rates of zero and of 2^32 - 1,
// unknown attributes, repeated mids, a data channel, and one long line.
std::string with_absurd_sections(const std::string& sdp) {
  SdpParts parts = split_sdp(sdp);
  std::string out = parts.head;
  for (const auto& s : parts.sections) out += s;
  const std::string& video = parts.sections.back();
  for (int i = 0; i < 40; ++i) {
    std::string s = with_mid(video, i % 5 == 0 ? "dup" : "u" + std::to_string(i));
    if (i % 3 == 0) s = replace_all(s, "m=video 9 ", "m=video 0 ");
    if (i % 3 == 1) s = replace_all(s, "m=video 9 ", "m=audio 65535 ");
    s += "a=rtpmap:255 H264/4294967295\r\na=rtpmap:300 VP8/0\r\na=fmtp:255 " + std::string(200, ';') +
         "\r\na=rtcp-fb:* nack\r\na=ssrc:4294967295 cname:\r\na=ssrc-group:FID 1\r\na=extmap:99999 x\r\n"
         "a=candidate:1 1 udp 1 999.1.1.1 99999 typ host\r\na=unsinn\r\n";
    out += s;
  }
  out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:dc\r\n";
  return out;
}

class HostileSfu : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TN_MEET_KANDIDAT", "127.0.0.1"); }
  void TearDown() override {
    sessions_.clear();
    server_.reset();
    EXPECT_TRUE(wait_for_detached_threads(40s));
  }

  void start_server(test::SfuHostility hostility = {}) {
    server_ = std::make_unique<test::MeetServer>(
        test::MeetServerOptions{.sfu = true, .sfu_hostility = std::move(hostility)});
  }

  // The new session, or none when it could not start (a failure of the test).
  MeetController* join(std::string name, std::optional<std::string> key = std::nullopt) {
    MeetingSessionInputs in;
    in.server_base = server_->base();
    in.room = "raum-feind";
    in.password = "pw";
    in.name = std::move(name);
    in.program_number = "987654321";
    in.key_text = std::move(key);
    auto started = start_meeting_session(in, no_audio());
    EXPECT_TRUE(started) << started.error_text();
    if (!started) return nullptr;
    sessions_.push_back(std::make_unique<MeetController>(std::move(*started)));
    return sessions_.back().get();
  }

  // Runs every session's frame step until `done` holds.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return eventually(
        [&] {
          for (auto& s : sessions_) s->step();
          return done();
        },
        timeout);
  }

  static bool media_connected(const MeetController& c) { return c.media.copy_stats().connected; }

  test::ScopedEnv env_;
  std::unique_ptr<test::MeetServer> server_;
  std::vector<std::unique_ptr<MeetController>> sessions_;
};

std::uint64_t pictures_of(const PeerDecoders& set, std::uint64_t peer) {
  auto found = set.picture_counts.find(peer);
  return found == set.picture_counts.end() ? 0 : found->second;
}

TEST_F(HostileSfu, OffersOfAbsurdSizeOrContentAreRefusedOrAnsweredAndNoThreadsPileUp) {
  enum class Outcome { TooLarge, Unreadable, Refused, Answered };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> make;
    Outcome outcome;
    // Unreadable and Refused: the status line afterwards.
    std::string status;
  };
  const Case cases[] = {
      {"500 Medien", [](const std::string& sdp) { return with_many_sections(sdp, 500, false); }, Outcome::TooLarge},
      {"70 Medien", [](const std::string& sdp) { return with_many_sections(sdp, 70, true); }, Outcome::Unreadable,
       "Angebot unlesbar: zu viele Medien im SDP"},
      {"300 KB", [](const std::string& sdp) { return sdp + "a=x:" + std::string(300'000, 'x') + "\r\n"; },
       Outcome::Unreadable, "Angebot unlesbar: SDP zu gross"},
      {"kein SDP", [](const std::string&) { return std::string("\x01\x02 keine Beschreibung\r\n"); },
       Outcome::Unreadable, "Angebot unlesbar: SDP-Zeile unlesbar: \x01\x02 keine Beschreibung"},
      // Long lines are quoted only in part.
      {"lange m-Zeile",
       [](const std::string& sdp) { return sdp + "m=video" + std::string(100'000, ' ') + "x\r\n"; },
       Outcome::Unreadable, "Angebot unlesbar: m-Zeile unlesbar: video" + std::string(75, ' ')},
      {"lange rtpmap",
       [](const std::string& sdp) {
         return sdp + "m=video 9 RTP/SAVPF 96\r\na=rtpmap:96 " + std::string(100'000, 'H') + "\r\n";
       },
       Outcome::Unreadable, "Angebot unlesbar: rtpmap unlesbar: " + std::string(80, 'H')},
      // Made from the session's own offer, so it names other ICE credentials than the server's.
      {"Unsinn", with_absurd_sections, Outcome::Refused, "Angebot: ICE-Neustart wird nicht unterstuetzt"},
  };
  start_server();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = thread_names();
    MeetController* started = join(c.name);
    ASSERT_NE(started, nullptr);
    MeetController& s = *started;
    ASSERT_TRUE(run_until([&] { return media_connected(s); }));
    const auto connection = server_->connection_of(c.name);
    ASSERT_TRUE(connection);
    const auto answers_before = server_->messages("answer").size();
    server_->send_text(*connection, nlohmann::json{{"t", "offer"}, {"sdp", c.make(s.media.offer)}}.dump());
    switch (c.outcome) {
      case Outcome::TooLarge:
        // More than signalling takes in one message: the participation ends, saying why.
        ASSERT_TRUE(run_until([&] { return !snapshot_meet_state(s.link).verbunden; }));
        EXPECT_EQ(snapshot_meet_state(s.link).letzter_fehler,
                  "Verbindung: Nachricht des Servers zu gross (mehr als 1048576 Bytes)");
        break;
      case Outcome::Unreadable:
        // The media side ends with the reason; signalling stays, so the room goes on and can be left.
        ASSERT_TRUE(run_until([&] { return s.status.starts_with("Angebot unlesbar: "); })) << s.status;
        EXPECT_EQ(s.status, c.status);
        EXPECT_TRUE(run_until([&] { return thread_names().count("meetrtc") == before.count("meetrtc"); }));
        break;
      case Outcome::Refused:
        ASSERT_TRUE(run_until([&] { return s.status.starts_with("Angebot: "); })) << s.status;
        EXPECT_EQ(s.status, c.status);
        break;
      case Outcome::Answered:
        ASSERT_TRUE(run_until([&] { return server_->messages("answer").size() > answers_before; })) << s.status;
        break;
    }
    if (c.outcome == Outcome::Refused || c.outcome == Outcome::Answered) {
      EXPECT_EQ(thread_names().count("meetrtc"), before.count("meetrtc") + 1);
    }
    EXPECT_LT(s.status.size(), 400u) << s.status;
    if (c.outcome != Outcome::TooLarge) {
      EXPECT_TRUE(snapshot_meet_state(s.link).verbunden);
    }
    EXPECT_FALSE(s.ended);
    sessions_.clear();
    EXPECT_TRUE(eventually([&] {
      const auto now = thread_names();
      return now.count("meetsig") == before.count("meetsig") && now.count("meetrtc") == before.count("meetrtc");
    }));
  }
}

// The avatar video of a sender to a receiver through the SFU, until the receiver has `pictures` pictures from
// the sender or from participant 0 (the stream was never announced under the sender's number).
struct Forwarded {
  std::uint64_t sender = 0;
  bool ok = false;
};

class ForwardedVideo : public HostileSfu {
 protected:
  Forwarded run(std::optional<std::string> key, std::uint64_t pictures,
                std::function<std::uint64_t(const MeetController&, std::uint64_t sender)> count,
                std::chrono::milliseconds timeout = 60s) {
    Forwarded result;
    MeetController* sender_session = join("Sender", key);
    if (!sender_session) return result;
    MeetController& sender = *sender_session;
    start_avatar_source(sender, true);
    EXPECT_TRUE(run_until([&] { return media_connected(sender) && sender.own_video.published; }));
    MeetController* receiver_session = join("Empfaenger", key);
    if (!receiver_session) return result;
    MeetController& receiver = *receiver_session;
    result.sender = snapshot_meet_state(sender.link).ich;
    result.ok = run_until(
        [&] {
          return count(receiver, result.sender) >= pictures;
        },
        timeout);
    return result;
  }
  // More frames after some condition: the stream still decodes.
  bool more_pictures(std::uint64_t peer, std::uint64_t more) {
    MeetController& receiver = *sessions_[1];
    const std::uint64_t start = pictures_of(receiver.camera_decoders, peer);
    return run_until([&] {
      return pictures_of(receiver.camera_decoders, peer) >= start + more;
    });
  }
};

constexpr const char* kCamera = "video";

TEST_F(ForwardedVideo, TracksForUnknownMidsOrParticipantsLeaveTheStreamToParticipantZero) {
  auto announced = std::make_shared<std::atomic<int>>(0);
  test::SfuHostility hostility;
  hostility.track = [announced](nlohmann::json track) {
    if (track.value("kind", "") != kCamera || track.value("screen", true)) return std::vector{track};
    ++*announced;
    // The real mid is never announced; what comes instead names mids that do not exist, participants that do
    // not exist, and fields of the wrong type.
    std::vector<nlohmann::json> out;
    const auto mid = track["mid"].get<std::string>();
    for (const nlohmann::json& other : {
             nlohmann::json{{"mid", "nicht-da"}, {"peer", 424242}},
             nlohmann::json{{"mid", std::string(10'000, 'm')}, {"peer", 18446744073709551615ull}},
             nlohmann::json{{"mid", ""}, {"peer", 0}},
             nlohmann::json{{"mid", 7}, {"peer", "Sender"}, {"screen", "ja"}},
             nlohmann::json{{"mid", nullptr}, {"peer", -5}, {"kind", 3}},
             nlohmann::json{{"mid", mid + "x"}, {"peer", 1.5}},
         }) {
      nlohmann::json message = other;
      message["t"] = "track";
      if (!message.contains("kind")) message["kind"] = kCamera;
      if (!message.contains("screen")) message["screen"] = false;
      out.push_back(message);
    }
    out.push_back(nlohmann::json{{"t", "track"}});
    return out;
  };
  start_server(std::move(hostility));
  const auto result = run(std::nullopt, 10, [](const MeetController& r, std::uint64_t) {
    return pictures_of(r.camera_decoders, 0);
  });
  ASSERT_TRUE(result.ok);
  EXPECT_GE(announced->load(), 1);
  const MeetController& receiver = *sessions_[1];
  EXPECT_EQ(pictures_of(receiver.camera_decoders, result.sender), 0u);
  EXPECT_FALSE(receiver.ended);
  EXPECT_TRUE(snapshot_meet_state(receiver.link).verbunden);
}

Payload noise(std::size_t size, std::uint32_t seed) {
  Payload out(size);
  for (auto& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return out;
}

// What a hostile SFU put on the wire, for the test to wait on.
struct Spoiled {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bad{0};
  std::atomic<std::uint64_t> oversized{0};
  std::atomic<std::uint64_t> datagrams{0};
};

TEST_F(ForwardedVideo, BadUnitsAndJunkDatagramsAreDroppedOrReportedAndTheStreamDecodesOn) {
  auto spoiled = std::make_shared<Spoiled>();
  test::SfuHostility hostility;
  hostility.frames = [spoiled](const test::SfuPayload& frame) {
    std::vector<Payload> out;
    if (!frame.video) return std::vector<Payload>{frame.payload};
    const std::uint64_t n = ++spoiled->frames;
    // A few good units first so the receiver's decoder is up, then every fourth unit comes with bad ones.
    if (n > 30 && n % 4 == 0) {
      const auto seed = static_cast<std::uint32_t>(n);
      out.push_back(Payload(frame.payload.begin(), frame.payload.begin() + std::min<std::size_t>(7, frame.payload.size())));
      out.push_back(noise(1200, seed));
      Payload slice{0, 0, 0, 1, 0x65};
      const auto tail = noise(3000, seed + 1);
      slice.insert(slice.end(), tail.begin(), tail.end());
      out.push_back(slice);
      Payload parameters{0, 0, 0, 1, 0x67};
      parameters.insert(parameters.end(), tail.begin(), tail.begin() + 40);
      out.push_back(parameters);
      spoiled->bad += 4;
      // Once: a unit as large as a sender may send, which with its short start code grows past what a
      // receiver takes once it is put together again.
      if (spoiled->oversized == 0) {
        Payload big{0, 0, 1, 0x65};
        const auto body = noise(webrtc::kMaxAccessUnitBytes - big.size(), seed + 2);
        big.insert(big.end(), body.begin(), body.end());
        out.push_back(std::move(big));
        ++spoiled->oversized;
      }
    }
    out.push_back(frame.payload);
    return out;
  };
  hostility.datagrams = [spoiled] {
    std::vector<Payload> out;
    if (++spoiled->datagrams % 8 != 0) return out;
    Payload rtp{0x80, 0x60, 0x12, 0x34, 0, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef};
    const auto body = noise(300, static_cast<std::uint32_t>(spoiled->datagrams.load()));
    rtp.insert(rtp.end(), body.begin(), body.end());
    out.push_back(rtp);                                             // an unknown SSRC, not protected
    out.push_back(Payload(rtp.begin(), rtp.begin() + 5));          // a cut RTP header
    out.push_back(Payload{0x80, 200, 0xff, 0xff, 0, 0, 0, 1});    // RTCP claiming far more than it has
    out.push_back(Payload{0, 1, 0x7f, 0xf0, 0x21, 0x12, 0xa4, 0x42});  // STUN header, cut
    out.push_back(Payload{22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0xff});  // DTLS record, cut
    out.push_back(Payload{0x80});
    out.push_back(body);
    return out;
  };
  start_server(std::move(hostility));
  const auto result = run(std::nullopt, 10, [](const MeetController& r, std::uint64_t sender) {
    return pictures_of(r.camera_decoders, sender);
  });
  ASSERT_TRUE(result.ok);
  const MeetController& receiver = *sessions_[1];
  ASSERT_TRUE(run_until([&] {
    return spoiled->bad >= 40 && spoiled->oversized == 1 && spoiled->datagrams >= 80;
  }));
  EXPECT_TRUE(more_pictures(result.sender, 30)) << receiver.camera_decoders.last_error;
  // The garbage that reached the decoder is reported there, and the meeting goes on.
  EXPECT_TRUE(receiver.camera_decoders.last_error.starts_with("dekodieren: ")) << receiver.camera_decoders.last_error;
  EXPECT_FALSE(receiver.ended);
  EXPECT_TRUE(media_connected(receiver));
  const MediaStats stats = receiver.media.copy_stats();
  EXPECT_GT(stats.video_received, 0u);
  EXPECT_GT(server_->sfu_bytes().out, webrtc::kMaxAccessUnitBytes) << "the oversized unit never went out";
  EXPECT_LT(stats.bytes_received, webrtc::kMaxAccessUnitBytes) << "the oversized unit was taken";
}

TEST_F(ForwardedVideo, SealedUnitsWithBadTagsAreCountedAndDroppedBeforeTheDecoder) {
  const std::string key = encode_key_base64url(new_meeting_secret());
  auto spoiled = std::make_shared<Spoiled>();
  test::SfuHostility hostility;
  hostility.frames = [spoiled](const test::SfuPayload& frame) {
    if (!frame.video || frame.payload.empty()) return std::vector<Payload>{frame.payload};
    // Each unit comes after two copies of itself that do not open: its last byte (in the tag) changed, and
    // one byte in the middle changed.
    std::vector<Payload> out(2, frame.payload);
    out[0].back() ^= 0x01;
    out[1][out[1].size() / 2] ^= 0x80;
    out.push_back(frame.payload);
    spoiled->bad += 2;
    return out;
  };
  start_server(std::move(hostility));
  const auto result = run(key, 30, [](const MeetController& r, std::uint64_t sender) {
    return pictures_of(r.camera_decoders, sender);
  });
  ASSERT_TRUE(result.ok);
  const MeetController& receiver = *sessions_[1];
  const MediaStats stats = receiver.media.copy_stats();
  // Every unit is counted as it comes in; only the ones that open go on to the decoder.
  EXPECT_GE(stats.video_received, 3 * 30u);
  EXPECT_LE(receiver.video_frames_in * 2, stats.video_received) << receiver.video_frames_in;
  EXPECT_GE(receiver.video_frames_in, 30u);
  EXPECT_GE(spoiled->bad.load(), 60u);
}

}  // namespace
}  // namespace wl
