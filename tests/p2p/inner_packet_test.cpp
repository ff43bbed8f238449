// Inner packets of the direct path and the joining of fragments.
#include <gtest/gtest.h>

#include "p2p/inner_packet.h"

namespace wl {
namespace {

using Clock = std::chrono::steady_clock;

// The step of 7 is odd, so the bytes repeat only after 256, and 1200 is no multiple of 256. With
// seed 0 the first chunk therefore starts with 0 and the second with 8400 mod 256 = 208, so
// swapped chunks show up in a comparison.
Bytes message_of(std::size_t size, std::uint8_t seed = 0) {
  Bytes m(size);
  for (std::size_t i = 0; i < size; ++i) m[i] = static_cast<std::uint8_t>(seed + i * 7);
  return m;
}

// Writes the nine header bytes by hand (kind, four for the number, two each for index and count,
// high byte first). Going round fragment_packet lets a case carry headers that do not fit
// together, such as count 0 or an index beyond the count.
Bytes raw_fragment(std::uint32_t number, std::uint16_t index, std::uint16_t count, std::size_t chunk) {
  Bytes p{kInnerFragment, static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
          static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number),
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  p.insert(p.end(), chunk, 0xAB);
  return p;
}

TEST(InnerPacket, ProbeLayoutAndShortValues) {
  // All eight value bytes differ, so a wrong byte order cannot pass unnoticed. The leading 0 is
  // the kind byte.
  Bytes probe = probe_packet(kInnerProbe, 0x0102030405060708ull);
  EXPECT_EQ(probe, (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(probe_value(probe), 0x0102030405060708ull);
  // Missing low-order bytes count as zero.
  EXPECT_EQ(probe_value(Bytes{1, 0xAA, 0xBB}), 0xAABB000000000000ull);
  EXPECT_EQ(probe_value(Bytes{1}), 0u);
}

TEST(InnerPacket, FragmentCountsAndChunks) {
  // An empty message still takes one fragment; a count of 0 would be refused by read_fragment, as
  // the count_0 case below shows.
  EXPECT_EQ(fragment_count(0), 1u);
  EXPECT_EQ(fragment_count(1), 1u);
  EXPECT_EQ(fragment_count(1200), 1u);
  EXPECT_EQ(fragment_count(1201), 2u);
  // 4096 * 1200 = 4,915,200 bytes is the longest message whose fragments read_fragment still
  // takes, because a count of 4097 is refused.
  EXPECT_EQ(fragment_count(4096 * 1200), 4096u);
  const Bytes m = message_of(1201);
  // Each call gets the whole message and cuts its own chunk by the index: index 0 takes bytes 0 to
  // 1199, index 1 only byte 1200.
  Bytes first = fragment_packet(5, 0, 2, m);
  Bytes second = fragment_packet(5, 1, 2, m);
  EXPECT_EQ(first.size(), 9u + 1200u);
  EXPECT_EQ(second.size(), 9u + 1u);
  EXPECT_EQ((Bytes{first.begin(), first.begin() + 9}), (Bytes{2, 0, 0, 0, 5, 0, 0, 0, 2}));
  EXPECT_EQ(second.back(), m.back());
}

// The name becomes part of the test's name, so it must be unique and consist of letters, digits
// and underscores.
struct LimitCase {
  const char* name;
  Bytes packet;
  bool accepted;
};

class FragmentLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FragmentLimits, Check) { EXPECT_EQ(read_fragment(GetParam().packet).has_value(), GetParam().accepted); }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LimitCase.
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// The cases pin the limits from both sides: at least 9 bytes, a count from 1 to 4096, an index
// below the count, exactly 1200 bytes in a fragment that is not the last and at most 1200 in the
// last. With count 1, index 0 is itself the last fragment and may be empty.
INSTANTIATE_TEST_SUITE_P(
    Packets, FragmentLimits,
    ::testing::Values(LimitCase{"eight_bytes", Bytes{2, 0, 0, 0, 1, 0, 0, 0}, false},
                      LimitCase{"count_1_empty_chunk", raw_fragment(1, 0, 1, 0), true},
                      LimitCase{"count_4096_last", raw_fragment(1, 4095, 4096, 10), true},
                      LimitCase{"count_4096_first", raw_fragment(1, 0, 4096, 1200), true},
                      LimitCase{"count_4097", raw_fragment(1, 0, 4097, 1200), false},
                      LimitCase{"count_0", raw_fragment(1, 0, 0, 10), false},
                      LimitCase{"index_equals_count", raw_fragment(1, 3, 3, 10), false},
                      LimitCase{"index_above_count", raw_fragment(1, 9, 3, 10), false},
                      LimitCase{"short_middle_chunk", raw_fragment(1, 0, 3, 1199), false},
                      LimitCase{"chunk_over_1200", raw_fragment(1, 2, 3, 1201), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Times are handed to the table as offsets from t0, so the tests on age need no sleeping.
struct Reassembly : ::testing::Test {
  ReassemblyTable table;
  Clock::time_point t0 = Clock::now();
  // Sends one fragment through fragment_packet and read_fragment before the table sees it. The
  // count comes from the message size, so calls for one number must pass messages of the same
  // size.
  ReassemblyTable::Outcome put(std::uint32_t number, std::uint16_t index, const Bytes& message,
                               Clock::duration at = {}) {
    auto count = static_cast<std::uint16_t>(fragment_count(message.size()));
    Bytes packet = fragment_packet(number, index, count, message);
    auto fragment = read_fragment(packet);
    EXPECT_TRUE(fragment.has_value());
    return table.accept(*fragment, t0 + at);
  }
};

TEST_F(Reassembly, CountOneCompletesWithItsFirstFragment) {
  const Bytes m = message_of(20);
  auto out = put(0, 0, m);
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(*out.completed, m);
  EXPECT_EQ(table.pending(), 0u);
}

TEST_F(Reassembly, FragmentsJoinInIndexOrderWhateverTheirArrival) {
  const Bytes m = message_of(3000, 5);
  // 3000 bytes make chunks of 1200, 1200 and 600; the short last one arrives first and must still
  // end up at offset 2400.
  EXPECT_FALSE(put(1, 2, m).completed);
  EXPECT_FALSE(put(1, 0, m).completed);
  auto out = put(1, 1, m);
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(*out.completed, m);
}

TEST_F(Reassembly, DuplicateKeepsTheFirstCopyAndDoesNotCompleteEarly) {
  const Bytes m = message_of(2400, 1);
  EXPECT_FALSE(put(3, 0, m).completed);
  // Same number, index and count but other bytes. Counting this copy would complete the message
  // with 2 of 2, and storing it would spoil the final comparison.
  Bytes forged = fragment_packet(3, 0, 2, message_of(2400, 99));
  EXPECT_FALSE(table.accept(*read_fragment(forged), t0).completed);
  auto out = put(3, 1, m);
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(*out.completed, m);
}

TEST_F(Reassembly, FragmentWithAnotherCountIsIgnored) {
  const Bytes m = message_of(2400);
  put(4, 0, m);
  // Entry 4 was opened with count 2, and this fragment claims 3. It must not fill index 1, or the
  // real one would no longer complete the message.
  Bytes other = fragment_packet(4, 1, 3, message_of(3000));
  EXPECT_FALSE(table.accept(*read_fragment(other), t0).completed);
  EXPECT_TRUE(put(4, 1, m).completed);
}

TEST_F(Reassembly, NewerCompletionGivesUpOlderEntries) {
  put(7, 0, message_of(2400));
  // 100 bytes fit one fragment, so 8 completes at once and the half-received 7 is given up and
  // counted in discarded.
  auto out = put(8, 0, message_of(100));
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(out.discarded, 1u);
  EXPECT_EQ(table.pending(), 0u);
  EXPECT_EQ(table.last_completed(), 8u);
}

TEST_F(Reassembly, NewerEntriesSurviveAnOlderCompletion) {
  put(9, 0, message_of(2400));
  // Age is judged by message number, not by arrival: 9 came first but is newer than 8, so it
  // stays.
  auto out = put(8, 0, message_of(100));
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(out.discarded, 0u);
  EXPECT_EQ(table.pending(), 1u);
}

TEST_F(Reassembly, NumbersWrapAround) {
  // Numbers are compared around the wrap, so 0 follows 0xFFFFFFFF.
  EXPECT_TRUE(message_is_newer(0, 0xFFFFFFFFu));
  EXPECT_FALSE(message_is_newer(0xFFFFFFFFu, 0));
  put(0xFFFFFFFFu, 0, message_of(100));
  put(0xFFFFFFFEu, 0, message_of(2400));  // incomplete, older
  put(1, 0, message_of(2400));            // incomplete, newer than 0
  auto out = put(0, 0, message_of(100));
  ASSERT_TRUE(out.completed);
  // Only 0xFFFFFFFE counts as older than 0 here; 1 is newer and remains the single pending entry.
  EXPECT_EQ(out.discarded, 1u);
  EXPECT_EQ(table.last_completed(), 0u);
  EXPECT_EQ(table.pending(), 1u);
}

TEST_F(Reassembly, StaleEntriesGoAfter400Ms) {
  put(1, 0, message_of(2400));
  put(2, 0, message_of(2400), std::chrono::milliseconds(300));
  // The entries date from 0 and 300 ms. At 399 neither is old enough, at 400 the first is exactly
  // 400 ms old and goes, so the limit is inclusive, and at 700 the same holds for the second.
  EXPECT_EQ(table.discard_stale(t0 + std::chrono::milliseconds(399), std::chrono::milliseconds(400)), 0u);
  EXPECT_EQ(table.discard_stale(t0 + std::chrono::milliseconds(400), std::chrono::milliseconds(400)), 1u);
  EXPECT_EQ(table.pending(), 1u);
  EXPECT_EQ(table.discard_stale(t0 + std::chrono::milliseconds(700), std::chrono::milliseconds(400)), 1u);
  EXPECT_EQ(table.pending(), 0u);
}

TEST_F(Reassembly, PendingMessagesAreBounded) {
  std::size_t discarded = 0;
  for (std::uint32_t n = 100; n < 100 + kMaxPendingMessages + 10; ++n) {
    // Each message gets one of its two fragments and stays open. Number and time rise together, so
    // the ten entries over the limit push out ten that are oldest by both.
    discarded += put(n, 0, message_of(2400), std::chrono::milliseconds(n)).discarded;
  }
  EXPECT_EQ(table.pending(), kMaxPendingMessages);
  EXPECT_EQ(discarded, 10u);
  // The oldest went first: the newest entries still complete.
  auto out = put(100 + kMaxPendingMessages + 9, 1, message_of(2400), std::chrono::milliseconds(1));
  // Index 1 alone can complete the message only if index 0 of the newest number is still held.
  EXPECT_TRUE(out.completed);
}

}  // namespace
}  // namespace wl
