// The handshake between a host and a viewer object in one process, and each side's checks of peer frames.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "crypto/handshake.h"
#include "crypto/sealing.h"
#include "wire/wire_message.h"
#include "wire/wire_samples.h"

namespace wl {
namespace {

// Moves the expected alternative out of a step. On a mismatch it records a failure with the actual
// index and returns an empty T, so the test runs on without a null access. Called without using
// the result, it is simply a check of the step's kind.
template <class T, class V>
T take(V&& step) {
  T* value = std::get_if<T>(&step);
  EXPECT_NE(value, nullptr) << "step alternative " << step.index();
  return value ? std::move(*value) : T{};
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// One pairing: the viewer's hello, the host's answer and the viewer's reply.
struct Pairing {
  HostHandshake host;
  ViewerHandshake viewer;
  // Counts how often the host asks for the password list. Tests use it to show that a frame was
  // refused, or answered, before any password was looked at.
  std::atomic<int> candidate_calls{0};
  viewer_step::HostHelloAnswered answer;

  // The host's callback captures this, so a Pairing has to stay where it was built; the atomic
  // member already rules out copying and moving.
  Pairing(std::vector<std::string> candidates, std::optional<std::string> password, std::string name = "Laptop")
      : host([this, candidates] {
          ++candidate_calls;
          return candidates;
        }),
        viewer(std::move(password), std::move(name)) {}

  // Afterwards the host has answered and the viewer's reply, key and code lie in answer; the reply
  // has not been delivered yet. An ASSERT failing in here leaves only this function, not the
  // calling test.
  void exchange_hellos() {
    auto hello = take<host_step::SendHostHello>(host.on_frame(viewer.begin_pairing()));
    ASSERT_EQ(hello.frame.size(), kHostHelloSize);
    answer = take<viewer_step::HostHelloAnswered>(viewer.on_frame(hello.frame));
  }
};

// The code is the number's remainder by 10000, padded to four digits: 10042 gives 0042, and
// 4294967295 gives 7295.
TEST(ConfirmationCode, FourDigitsWithLeadingZeros) {
  EXPECT_EQ(confirmation_code_text(42), "0042");
  EXPECT_EQ(confirmation_code_text(10042), "0042");
  EXPECT_EQ(confirmation_code_text(0), "0000");
  EXPECT_EQ(confirmation_code_text(9999), "9999");
  EXPECT_EQ(confirmation_code_text(4294967295u), "7295");
}

TEST(KeyPair, ClampedAndFreshEachTime) {
  const KeyPair a = generate_key_pair();
  const KeyPair b = generate_key_pair();
  // X25519 clamping: the three lowest bits of the first byte are clear, the top bit of the last
  // byte is clear and the one below it is set.
  EXPECT_EQ(a.secret[0] & 7, 0);
  EXPECT_EQ(a.secret[31] & 0x80, 0);
  EXPECT_EQ(a.secret[31] & 0x40, 0x40);
  EXPECT_NE(a.public_key, b.public_key);
  EXPECT_EQ(x25519_public_key(a.secret), a.public_key);
  EXPECT_NE(generate_salt(), generate_salt());
}

// The viewer has its key and code as soon as the host hello arrives, while the host gets there
// only with the proof. That is why the candidate count is still 0 after the hellos and 1 after the
// reply.
TEST(Handshake, SessionPasswordGivesTheSameKeyAndCodeOnBothSides) {
  Pairing p({"k7m2xq9a"}, "k7m2xq9a");
  p.exchange_hellos();
  EXPECT_FALSE(p.answer.asked_for_access);
  ASSERT_EQ(p.answer.reply.size(), kPasswordProofFrameSize);
  EXPECT_EQ(p.candidate_calls.load(), 0);
  auto accepted = take<host_step::PasswordAccepted>(p.host.on_frame(p.answer.reply));
  EXPECT_EQ(p.candidate_calls.load(), 1);
  EXPECT_TRUE(accepted.session_key == p.answer.session_key);
  EXPECT_EQ(accepted.code, p.answer.code);
  EXPECT_EQ(accepted.code, confirmation_code(accepted.session_key));
  EXPECT_EQ(accepted.code.size(), 4u);
  EXPECT_EQ(p.host.phase(), HostHandshake::Phase::finished);
  take<viewer_step::Accepted>(p.viewer.on_frame(accepted_frame()));
}

TEST(Handshake, EveryWireMessageTravelsSealedBothWays) {
  Pairing p({"pw"}, "pw");
  p.exchange_hellos();
  auto accepted = take<host_step::PasswordAccepted>(p.host.on_frame(p.answer.reply));
  // Both ends are built from the key each side derived for itself, with opposite roles, so a
  // message opens only if the two keys agree and the directions fit together.
  LockedSessionCipher host(accepted.session_key, SessionRole::host);
  LockedSessionCipher viewer(p.answer.session_key, SessionRole::viewer);
  UdpCipher host_udp(accepted.session_key, SessionRole::host), viewer_udp(p.answer.session_key, SessionRole::viewer);
  for (const WireMessage& message : test::one_of_every_kind()) {
    const Bytes plain = encode_wire_message(message);
    const Bytes to_viewer = host.cipher.seal(plain);
    // The handshake object hands a sealed frame on as a step of its own kind; the same bytes are
    // then opened by the session cipher.
    take<viewer_step::SealedFrame>(p.viewer.on_frame(to_viewer));
    auto at_viewer = viewer.cipher.open(to_viewer);
    ASSERT_TRUE(at_viewer.ok()) << wire_kind_name(message.kind());
    EXPECT_EQ(decode_wire_message(*at_viewer), message);
    auto at_host = host.cipher.open(viewer.cipher.seal(plain));
    ASSERT_TRUE(at_host.ok()) << wire_kind_name(message.kind());
    EXPECT_EQ(decode_wire_message(*at_host), message);
    auto direct = viewer_udp.open(host_udp.seal(plain));
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(decode_wire_message(*direct), message);
  }
}

// The match is the last of four candidates. The empty entry in between must neither match nor end
// the search.
TEST(Handshake, FixedPasswordAfterTheSessionPasswordMatches) {
  Pairing p({"session1", "", "fest-eins", "fest-zwei"}, "fest-zwei");
  p.exchange_hellos();
  auto accepted = take<host_step::PasswordAccepted>(p.host.on_frame(p.answer.reply));
  EXPECT_TRUE(accepted.session_key == p.answer.session_key);
}

TEST(Handshake, WrongPasswordIsRefused) {
  Pairing p({"richtig", "auch-richtig"}, "falsch");
  p.exchange_hellos();
  auto refused = take<host_step::PasswordRefused>(p.host.on_frame(p.answer.reply));
  EXPECT_EQ(refused.frame, refused_frame());
  EXPECT_EQ(refused.reason, "falsches Passwort");
  // What a refusal means depends on how the viewer began: with a password it reads as a wrong one,
  // after an access request as a request declined or left unanswered.
  EXPECT_EQ(take<viewer_step::Failed>(p.viewer.on_frame(refused.frame)).reason, "Passwort falsch");
  // The attempt is over: a second proof is not tried again.
  take<host_step::Ignored>(p.host.on_frame(p.answer.reply));
}

TEST(Handshake, ProofOf34BytesIsRefusedEvenWhenItsFirst33AreRight) {
  Pairing p({"pw"}, "pw");
  p.exchange_hellos();
  Bytes longer = p.answer.reply;
  // One extra byte behind an otherwise right proof. A hello may be longer than needed, but the
  // length of a proof has to be exact.
  longer.push_back(0);
  take<host_step::PasswordRefused>(p.host.on_frame(longer));
  EXPECT_EQ(p.candidate_calls.load(), 0);  // refused by its length, before any Argon2id work
}

TEST(Handshake, ProofOf32BytesIsRefused) {
  Pairing p({"pw"}, "pw");
  p.exchange_hellos();
  // The other side of the length check: one byte short is refused just as early.
  take<host_step::PasswordRefused>(p.host.on_frame(std::span(p.answer.reply).first(32)));
  EXPECT_EQ(p.candidate_calls.load(), 0);
}

// Both sides use the empty password here, so the proof itself would fit. It is still refused,
// because an empty candidate stands for no password at all.
TEST(Handshake, EmptySessionPasswordWithoutFixedPasswordsRefusesEveryProof) {
  Pairing p({""}, "");
  p.exchange_hellos();
  take<host_step::PasswordRefused>(p.host.on_frame(p.answer.reply));
}

// Index 10 is the eleventh entry and index 11 the twelfth. The empty first entry counts towards
// the limit: if it were left out of the count, "zwoelfter" would move up to eleventh place and be
// accepted. Each half needs a pairing of its own, since one proof ends an attempt.
TEST(Handshake, OnlyTheFirstElevenCandidatesCount) {
  std::vector<std::string> candidates(12, "x");
  candidates[0] = "";
  candidates[10] = "elfter";
  candidates[11] = "zwoelfter";
  {
    Pairing p(candidates, "zwoelfter");
    p.exchange_hellos();
    take<host_step::PasswordRefused>(p.host.on_frame(p.answer.reply));
  }
  {
    Pairing p(candidates, "elfter");
    p.exchange_hellos();
    take<host_step::PasswordAccepted>(p.host.on_frame(p.answer.reply));
  }
}

TEST(Handshake, AccessRequestCarriesTheCleanedNameAndTheSameCode) {
  // Without a password the viewer asks for access instead of proving anything, so the host reports
  // the request with key and code and never fetches the candidates.
  Pairing p({"pw"}, std::nullopt, "B\xC3\xBCro-PC #2 (alt)");
  p.exchange_hellos();
  EXPECT_TRUE(p.answer.asked_for_access);
  EXPECT_EQ(p.answer.reply[0], handshake_tag::access_request);
  auto request = take<host_step::AccessRequested>(p.host.on_frame(p.answer.reply));
  EXPECT_EQ(request.device_name, "B\xC3\xBCro-PC #2 (alt)");  // punctuation is part of the name
  EXPECT_EQ(request.code, p.answer.code);
  EXPECT_TRUE(request.session_key == p.answer.session_key);
  EXPECT_EQ(p.candidate_calls.load(), 0);
  EXPECT_EQ(take<viewer_step::Failed>(p.viewer.on_frame(refused_frame())).reason,
            "Anfrage abgelehnt oder nicht beantwortet");
}

// Controls and direction marks are dropped without counting, the rest is cut after 48 characters,
// then spaces at both ends are trimmed. If nothing remains, the fixed name for an unknown device
// is shown.
TEST(AccessRequestName, Cleaning) {
  struct Case {
    std::string sent;
    std::string shown;
  };
  auto times = [](std::string_view part, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
  };
  // Shows that the limit counts characters, not bytes: 49 of these are 98 bytes and are cut to 48
  // characters, which is 96 bytes.
  const std::string umlaut = "\xC3\xA4";  // one character, two bytes
  const std::string bidi[] = {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
                              "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\x8E",
                              "\xE2\x80\x8F"};
  // All the marks in one string, used alone, inside a name and ahead of a name of full length.
  std::string all_bidi;
  for (const auto& b : bidi) all_bidi += b;
  const Case cases[] = {
      {"", "Unbekanntes Geraet"},
      {"   ", "Unbekanntes Geraet"},
      {"\x01\x02\t\r\n\x7F", "Unbekanntes Geraet"},
      {"\xC2\x85\xC2\x9F", "Unbekanntes Geraet"},  // C1 controls
      {all_bidi, "Unbekanntes Geraet"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // invalid UTF-8 shows as U+FFFD
      {"  Laptop\x07 Anna  ", "Laptop Anna"},
      {"Anna\xE2\x80\xAE" "gpj.exe", "Annagpj.exe"},  // a direction override is dropped
      {"A" + all_bidi + "B", "AB"},
      {"Annas PC (B\xC3\xBCro) #2: \"neu\"!", "Annas PC (B\xC3\xBCro) #2: \"neu\"!"},  // punctuation stays
      {std::string(48, 'a'), std::string(48, 'a')},
      {std::string(49, 'a'), std::string(48, 'a')},
      {std::string(60, 'a'), std::string(48, 'a')},
      {times(umlaut, 49), times(umlaut, 48)},
      {all_bidi + std::string(48, 'b') + "c", std::string(48, 'b')},  // dropped characters do not count
      {std::string(47, 'a') + " b", std::string(47, 'a')},  // cut first, then trimmed
      {"\xE5\x8C\x97\xE4\xBA\xAC-01", "\xE5\x8C\x97\xE4\xBA\xAC-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean_access_request_name(text_bytes(c.sent)), c.shown) << c.sent;
  // Only the first 48 characters are looked at, controls not counted.
  const std::string spaced = std::string(47, '\x01') + std::string(47, ' ') + "x" + std::string(10, 'y');
  // The 10 controls are dropped and the 48 spaces use up the limit, so "late" is cut off and
  // trimming leaves nothing.
  EXPECT_EQ(clean_access_request_name(text_bytes(std::string(10, '\x01') + std::string(48, ' ') + "late")),
            "Unbekanntes Geraet");
  // After the controls are dropped, 47 spaces and the x make exactly 48 characters. The x just
  // fits, the y run is cut, and the spaces are trimmed away.
  EXPECT_EQ(clean_access_request_name(text_bytes(spaced)), "x");
  EXPECT_EQ(read_access_request_name(access_request_frame("Tablet")), "Tablet");
  // A frame with another tag yields no name at all, which differs from the fallback given for an
  // empty one.
  EXPECT_FALSE(read_access_request_name(Bytes{handshake_tag::password_proof, 'x'}).has_value());
}

// A hello is a tag and a 32-byte key, so 32 bytes are one too few. The failure is final for this
// host object: even the complete hello that follows is ignored.
TEST(HostHandshake, ShortHelloEndsTheAttemptAndLaterHellosAreIgnored) {
  HostHandshake host([] { return std::vector<std::string>{"pw"}; });
  Bytes hello = viewer_hello_frame(generate_key_pair().public_key);
  EXPECT_EQ(take<host_step::Failed>(host.on_frame(std::span(hello).first(32))).reason, "hello zu kurz");
  take<host_step::Ignored>(host.on_frame(hello));
}

TEST(HostHandshake, LongerHelloIsAcceptedAndOtherTagsIgnoredBeforeIt) {
  HostHandshake host([] { return std::vector<std::string>{"pw"}; });
  // Frames that are not a hello, the empty one included, leave the host waiting, which is why the
  // hello below is still answered.
  for (std::uint8_t tag : {2, 3, 4, 5, 6, 0x10, 0x20})
    take<host_step::Ignored>(host.on_frame(Bytes(40, tag)));
  take<host_step::Ignored>(host.on_frame(Bytes{}));
  Bytes hello = viewer_hello_frame(generate_key_pair().public_key);
  // A surplus byte after the key is tolerated.
  hello.push_back(0xAA);
  take<host_step::SendHostHello>(host.on_frame(hello));
  EXPECT_EQ(host.phase(), HostHandshake::Phase::hello_answered);
  // A second hello, and every tag but 3 and 6, is ignored after the answer.
  for (std::uint8_t tag : {1, 2, 4, 5, 0x10}) take<host_step::Ignored>(host.on_frame(Bytes(33, tag)));
  // Ignored frames must not move the phase, or a stray one could keep the real reply from being
  // handled.
  EXPECT_EQ(host.phase(), HostHandshake::Phase::hello_answered);
}

TEST(HostHandshake, SmallOrderViewerKeyFailsInsteadOfAgreeingOnAKnownKey) {
  HostHandshake host([] { return std::vector<std::string>{"pw"}; });
  // The hello is still answered; the unusable key comes to light only with the next frame, which
  // then ends the attempt instead of yielding a session key.
  take<host_step::SendHostHello>(host.on_frame(viewer_hello_frame(X25519Public{})));
  take<host_step::Failed>(host.on_frame(access_request_frame("x")));
}

TEST(ViewerHandshake, SecondHostHelloOfAPairingIsDropped) {
  Pairing p({"pw"}, "pw");
  p.exchange_hellos();
  // Someone between the two answers with a hello of its own: the viewer keeps its first key.
  HostHandshake intruder([] { return std::vector<std::string>{}; });
  auto forged = take<host_step::SendHostHello>(intruder.on_frame(viewer_hello_frame(generate_key_pair().public_key)));
  // Taking this hello would replace the key the viewer has already used for its reply. The next
  // lines show that the first exchange still completes with the original key.
  take<viewer_step::Ignored>(p.viewer.on_frame(forged.frame));
  auto accepted = take<host_step::PasswordAccepted>(p.host.on_frame(p.answer.reply));
  EXPECT_TRUE(accepted.session_key == p.answer.session_key);
  // A new pairing takes a new host hello.
  HostHandshake next([] { return std::vector<std::string>{"pw"}; });
  // begin_pairing resets the viewer, so the same object accepts one host hello again.
  auto hello = take<host_step::SendHostHello>(next.on_frame(p.viewer.begin_pairing()));
  take<viewer_step::HostHelloAnswered>(p.viewer.on_frame(hello.frame));
}

// The cut hello and the one with an unusable key both fail with the same text, yet the viewer
// keeps waiting: the full hello afterwards is answered, and its 20 surplus bytes are disregarded.
TEST(ViewerHandshake, HostHelloChecks) {
  ViewerHandshake viewer("pw", "Laptop");
  HostHandshake host([] { return std::vector<std::string>{"pw"}; });
  auto hello = take<host_step::SendHostHello>(host.on_frame(viewer.begin_pairing()));
  EXPECT_EQ(take<viewer_step::Failed>(viewer.on_frame(std::span(hello.frame).first(48))).reason,
            "ungueltige Antwort vom Host");
  Bytes small_order = host_hello_frame(X25519Public{}, HandshakeSalt{});
  EXPECT_EQ(take<viewer_step::Failed>(viewer.on_frame(small_order)).reason, "ungueltige Antwort vom Host");
  Bytes longer = hello.frame;
  longer.insert(longer.end(), 20, 0xEE);
  take<viewer_step::HostHelloAnswered>(viewer.on_frame(longer));
}

// Before the host hello there is no key, so sealed, empty and misdirected frames are skipped. An
// acceptance at this point cannot be genuine progress and is reported as a failure.
TEST(ViewerHandshake, OrderOfFramesBeforeTheHostHello) {
  ViewerHandshake viewer(std::nullopt, "Laptop");
  viewer.begin_pairing();
  take<viewer_step::Ignored>(viewer.on_frame(Bytes(40, handshake_tag::sealed_frame)));
  take<viewer_step::Ignored>(viewer.on_frame(Bytes{}));
  take<viewer_step::Ignored>(viewer.on_frame(Bytes{handshake_tag::viewer_hello}));
  EXPECT_EQ(take<viewer_step::Failed>(viewer.on_frame(accepted_frame())).reason, "Handshake nicht abgeschlossen");
}

}  // namespace
}  // namespace wl
