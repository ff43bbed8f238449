// Frame sealing: layout, the relay's rising-counter rule and the direct path's replay window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

#include "crypto/handshake.h"
#include "crypto/sealing.h"

namespace wl {
namespace {

// Fills the key with seed + 7·i, reduced to a byte, so test_key(1) starts 1, 8, 15. The first byte
// is the seed itself, so two different seeds always give two different keys, and the same seed
// gives equal keys to both ends.
SessionKey test_key(std::uint8_t seed) {
  SessionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
  return key;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Reads the counter back out of a sealed frame as a big-endian number. Byte 0 is the marker and
// bytes 1 to 12 are the nonce, whose last eight bytes (5 to 12 of the frame) are the counter; 0x03
// 0xE8 at the end reads as 3 · 256 + 232 = 1000. The frame must have at least 13 bytes, as nothing
// here checks its length.
std::uint64_t counter_of(const Bytes& frame) {
  std::uint64_t c = 0;
  for (int i = 5; i < 13; ++i) c = (c << 8) | frame[i];
  return c;
}

// A frame with a valid tag under `key` and any counter, as a replaying or reordering network could deliver.
Bytes forge_frame(std::span<const std::uint8_t, 32> key, std::uint8_t direction, std::uint64_t counter,
                  const Bytes& plaintext) {
  AesGcmKey aes(key);
  AesGcmNonce nonce{};
  // The three bytes after the direction stay zero from the initialiser, which is the layout
  // FirstFrameCarriesCounterOneAndTheLayout expects of real frames.
  nonce[0] = direction;
  // Most significant byte first: for counter 1000, i = 6 shifts by 8 and stores 3, i = 7 shifts by
  // 0 and stores 0xE8.
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
  auto body = aes_gcm_seal(aes, nonce, plaintext);
  EXPECT_TRUE(body.ok());
  Bytes frame(kSealedHeaderSize + body->size());
  frame[0] = kSealedFrameMarker;
  // The nonce used for sealing is copied into the header, so direction and counter in the frame
  // match the tag. A refusal of such a frame therefore comes from the receiver's rules and not
  // from a broken tag.
  std::copy(nonce.begin(), nonce.end(), frame.begin() + 1);
  std::copy(body->begin(), body->end(), frame.begin() + kSealedHeaderSize);
  return frame;
}

// Host and viewer share one key and differ in role alone. GoogleTest builds a new fixture for
// every test, so the counters of both ciphers start afresh each time. The key has to stay declared
// before the ciphers, because members are initialised in declaration order and both read it.
class RelaySealing : public ::testing::Test {
 protected:
  SessionKey key = test_key(1);
  SessionCipher host{key, SessionRole::host};
  SessionCipher viewer{key, SessionRole::viewer};
  // Direction 1 is the host's, so the viewer sees a frame from its proper peer, while the host
  // cipher's own send counter is not used up.
  Bytes forge_from_host(std::uint64_t counter) { return forge_frame(key.span(), 1, counter, text_bytes("x")); }
};

TEST_F(RelaySealing, FirstFrameCarriesCounterOneAndTheLayout) {
  const Bytes frame = host.seal(text_bytes("hallo"));
  ASSERT_EQ(frame.size(), kSealedOverhead + 5);
  EXPECT_EQ(frame[0], 0x10);
  EXPECT_EQ(frame[1], 1);  // host direction
  EXPECT_EQ(frame[2], 0);
  EXPECT_EQ(frame[3], 0);
  EXPECT_EQ(frame[4], 0);
  EXPECT_EQ(counter_of(frame), 1u);
  // An empty plaintext takes a counter like any other frame.
  EXPECT_EQ(counter_of(host.seal({})), 2u);
  EXPECT_EQ(viewer.seal({})[1], 2);  // viewer direction
}

TEST_F(RelaySealing, BothDirectionsOpenIncludingEmptyPlaintext) {
  auto a = viewer.open(host.seal(text_bytes("vom Host")));
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, text_bytes("vom Host"));
  const Bytes empty_frame = viewer.seal({});
  // 13 header bytes plus the 16-byte GCM tag, with no ciphertext between them.
  EXPECT_EQ(empty_frame.size(), 29u);
  auto b = host.open(empty_frame);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(b->empty());
}

TEST_F(RelaySealing, CounterZeroIsAlwaysRejected) {
  // Key, direction and tag are right here, so the zero counter is what gets the frame refused.
  auto opened = viewer.open(forge_from_host(0));
  EXPECT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_text(), "Entschluesselung fehlgeschlagen");
}

TEST_F(RelaySealing, RepeatsAndOlderCountersAreRejectedGapsAllowed) {
  const Bytes f1 = host.seal(text_bytes("1"));
  const Bytes f2 = host.seal(text_bytes("2"));
  const Bytes f3 = host.seal(text_bytes("3"));
  ASSERT_TRUE(viewer.open(f1).ok());
  EXPECT_FALSE(viewer.open(f1).ok());
  ASSERT_TRUE(viewer.open(f3).ok());  // 2 skipped
  EXPECT_EQ(viewer.last_received(), 3u);
  // Frame 2 was never opened before, yet it is refused because 3 has been accepted: the relay path
  // keeps one rising number and has no window for late frames.
  EXPECT_FALSE(viewer.open(f2).ok());
  EXPECT_EQ(viewer.last_received(), 3u);
  EXPECT_TRUE(viewer.open(forge_from_host(1000)).ok());
  EXPECT_EQ(viewer.last_received(), 1000u);
}

TEST_F(RelaySealing, TamperedFrameLeavesLastReceivedUnchanged) {
  ASSERT_TRUE(viewer.open(host.seal(text_bytes("a"))).ok());
  const Bytes good = host.seal(text_bytes("geheim"));
  // Byte 13 is the first ciphertext byte, the last byte belongs to the tag, and byte 12 is the
  // lowest counter byte. Flipping that one turns counter 2 into 3, which is still above the last
  // accepted 1, so the tag check has to catch it.
  for (std::size_t at : {std::size_t{13}, good.size() - 1, std::size_t{12}}) {
    Bytes bad = good;
    bad[at] ^= 0x01;
    EXPECT_FALSE(viewer.open(bad).ok()) << "byte " << at;
    EXPECT_EQ(viewer.last_received(), 1u);
  }
  // The intact frame has counter 2. It opens only because none of the three failures moved the
  // last received counter past 1.
  EXPECT_TRUE(viewer.open(good).ok());
}

TEST_F(RelaySealing, FramesWithTheReceiversOwnDirectionAreRejected) {
  // A second viewer with the same key seals with direction 2, which is also the direction of this
  // receiver's own frames. Without the direction check a frame could be sent back to the side it
  // came from and open there.
  SessionCipher other_viewer(key, SessionRole::viewer);
  EXPECT_FALSE(viewer.open(other_viewer.seal(text_bytes("x"))).ok());
  EXPECT_FALSE(viewer.open(forge_frame(key.span(), 2, 5, text_bytes("x"))).ok());
  EXPECT_FALSE(viewer.open(forge_frame(key.span(), 0, 5, text_bytes("x"))).ok());
}

TEST_F(RelaySealing, WrongMarkerWrongKeyAndEveryTruncationAreRejected) {
  const Bytes good = host.seal(text_bytes("abc"));
  Bytes marker = good;
  marker[0] = 0x11;
  EXPECT_FALSE(viewer.open(marker).ok());
  SessionCipher stranger(test_key(99), SessionRole::viewer);
  EXPECT_FALSE(stranger.open(good).ok());
  // Runs from the empty input over partial headers and a header without a whole tag up to a frame
  // one byte short. The full frame opening afterwards shows that these failures left the cipher's
  // state alone.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_FALSE(viewer.open(std::span(good).first(n)).ok()) << "length " << n;
  EXPECT_TRUE(viewer.open(good).ok());
}

TEST(AesGcm, OpenChecksLengthAndTagAndLeavesInputAlone) {
  const SessionKey key = test_key(3);
  AesGcmKey aes(key.span());
  const AesGcmNonce nonce{9};
  auto sealed = aes_gcm_seal(aes, nonce, text_bytes("Klartext"));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->size(), 8u + 16u);
  // The copy is compared after opening, so decrypting in place in the caller's buffer would fail
  // the test.
  const Bytes copy = *sealed;
  auto opened = aes_gcm_open(aes, nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, text_bytes("Klartext"));
  EXPECT_EQ(*sealed, copy);
  // 15 bytes are fewer than the tag alone, so there is no ciphertext length that could be computed
  // without going below zero.
  EXPECT_FALSE(aes_gcm_open(aes, nonce, std::span(*sealed).first(15)).ok());
  EXPECT_FALSE(aes_gcm_open(aes, AesGcmNonce{8}, *sealed).ok());
  auto empty = aes_gcm_open(aes, nonce, *aes_gcm_seal(aes, nonce, {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(AesGcm, LargeFrameRoundTrip) {
  SessionCipher host(test_key(5), SessionRole::host), viewer(test_key(5), SessionRole::viewer);
  // One mebibyte. As 31 is odd, i · 31 runs through all 256 byte values before it repeats, so
  // misplaced blocks within a run of 256 would show.
  Bytes big(1 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  auto opened = viewer.open(host.seal(big));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, big);
}

// The UDP ciphers are given the session key, but their frames are sealed under the key derived
// from it. Forged datagrams must therefore use udp_key to carry a valid tag. It is declared after
// key because its initialiser reads key.
class DirectSealing : public ::testing::Test {
 protected:
  SessionKey key = test_key(7);
  SecretBytes<32> udp_key = derive_udp_key(key);
  UdpCipher host{key, SessionRole::host};
  UdpCipher viewer{key, SessionRole::viewer};
  Bytes from_host(std::uint64_t counter) { return forge_frame(udp_key.span(), 1, counter, text_bytes("p")); }
};

TEST_F(DirectSealing, RoundTripUsesItsOwnKey) {
  const Bytes datagram = host.seal(text_bytes("bild"));
  EXPECT_EQ(counter_of(datagram), 1u);
  auto opened = viewer.open(datagram);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, text_bytes("bild"));
  // A relay frame of the same session does not open on the direct path: the keys differ.
  SessionCipher relay_host(key, SessionRole::host);
  EXPECT_FALSE(viewer.open(relay_host.seal(text_bytes("x"))).has_value());
  EXPECT_FALSE(udp_key == SecretBytes<32>(key.span()));
}

TEST_F(DirectSealing, ReplayWindowTable) {
  struct Case {
    std::uint64_t counter;
    bool accepted;
  };
  // The rows build on each other, so their order matters. With 100 as the highest, 37 lies 63
  // below and passes, while 36 lies 64 below and fails. The second 99 and 100 are repeats. Once
  // 101 is accepted the edge moves up by one: 38 passes at distance 63, and 37 is now both seen
  // and too old.
  const Case cases[] = {{100, true}, {99, true}, {37, true}, {36, false}, {99, false}, {100, false}, {101, true},
                        {38, true},  {37, false}};
  for (const Case& c : cases)
    EXPECT_EQ(viewer.open(from_host(c.counter)).has_value(), c.accepted) << "counter " << c.counter;
}

TEST_F(DirectSealing, BadTagDoesNotMoveTheWindow) {
  ASSERT_TRUE(viewer.open(from_host(100)).has_value());
  Bytes bad = from_host(500);
  bad.back() ^= 0x80;
  EXPECT_FALSE(viewer.open(bad).has_value());
  // Had 500 been taken as the highest, 40 would be far outside the window.
  EXPECT_TRUE(viewer.open(from_host(40)).has_value());
  // The genuine 500 still opens, so the datagram with the bad tag was not recorded as seen either.
  EXPECT_TRUE(viewer.open(from_host(500)).has_value());
}

TEST_F(DirectSealing, JumpOfMoreThanTheWindowForgetsOlderCounters) {
  ASSERT_TRUE(viewer.open(from_host(5)).has_value());
  ASSERT_TRUE(viewer.open(from_host(200)).has_value());
  // Counter 5 is now 195 below the highest. The edge sits at 200 − 63 = 137, which is why 137
  // opens and 136 does not.
  EXPECT_FALSE(viewer.open(from_host(5)).has_value());
  EXPECT_TRUE(viewer.open(from_host(137)).has_value());
  EXPECT_FALSE(viewer.open(from_host(136)).has_value());
}

TEST_F(DirectSealing, MalformedDatagramsAreRejected) {
  // Like the relay path, the direct path refuses counter zero even under a valid tag; the next
  // line does the same for the receiver's own direction.
  EXPECT_FALSE(viewer.open(from_host(0)).has_value());
  EXPECT_FALSE(viewer.open(forge_frame(udp_key.span(), 2, 3, text_bytes("p"))).has_value());
  const Bytes good = from_host(9);
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(viewer.open(std::span(good).first(n)).has_value());
  Bytes marker = good;
  marker[0] = 0;
  EXPECT_FALSE(viewer.open(marker).has_value());
  EXPECT_TRUE(viewer.open(good).has_value());
}

TEST_F(DirectSealing, ConcurrentSendersNeverShareACounter) {
  constexpr int kThreads = 8, kEach = 500;
  // The outer vector has its full size before the threads start, and each thread appends to its
  // own inner list, so the test needs no lock of its own.
  std::vector<std::vector<std::uint64_t>> seen(kThreads);
  {
    // The jthreads join when this block ends, so the lists are complete before they are read
    // below.
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) seen[t].push_back(counter_of(host.seal(text_bytes("f"))));
      });
  }
  std::set<std::uint64_t> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  // 8 · 500 = 4000 different values with lowest 1 and highest 4000 leave room for neither a repeat
  // nor a gap.
  EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1u);
  EXPECT_EQ(*all.rbegin(), std::uint64_t{kThreads * kEach});
}

TEST_F(DirectSealing, ConcurrentOpensOfOneDatagramAcceptItOnce) {
  const Bytes datagram = host.seal(text_bytes("einmal"));
  std::atomic<int> accepted{0};
  {
    std::vector<std::jthread> receivers;
    for (int t = 0; t < 8; ++t)
      receivers.emplace_back([&] {
        // 8 threads make 400 attempts on the same datagram. The tag is valid in each, so checking
        // the window and marking the counter must act as one step, or two threads could both be
        // let in.
        for (int i = 0; i < 50; ++i)
          if (viewer.open(datagram)) ++accepted;
      });
  }
  EXPECT_EQ(accepted.load(), 1);
}

// The threads start each round together, so their opens of the round's datagram overlap.
TEST_F(DirectSealing, OpensThatOverlapInEveryRoundAcceptEachDatagramOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<Bytes> datagrams;
  // Sealed in advance on one thread, so the counters rise with the round. Since no thread enters a
  // round before all have finished the one before, a round's datagram never falls behind the
  // window.
  for (int round = 0; round < kRounds; ++round) datagrams.push_back(host.seal(text_bytes("runde")));
  // Sized once at construction, because atomics can be neither copied nor moved when a vector
  // grows.
  std::vector<std::atomic<int>> accepted(kRounds);
  std::barrier start(kThreads);
  {
    std::vector<std::jthread> receivers;
    for (int t = 0; t < kThreads; ++t)
      receivers.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          start.arrive_and_wait();
          if (viewer.open(datagrams[round])) ++accepted[round];
        }
      });
  }
  int wrong_rounds = 0;
  // Counts rounds with no acceptance as well as rounds with several, and reports one number
  // instead of up to 300 failures.
  for (const auto& count : accepted) wrong_rounds += count.load() != 1;
  EXPECT_EQ(wrong_rounds, 0);
}

}  // namespace
}  // namespace wl
