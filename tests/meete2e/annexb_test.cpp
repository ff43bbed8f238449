// Start codes and emulation prevention of the sealed H.264 form.
#include <gtest/gtest.h>

#include <vector>

#include "meete2e/annexb.h"

namespace wl {
namespace {

// Each expected unit lists three offsets: start of the start code, header byte, and end, which is
// one past the last byte. For 00 00 01 65 07 that is 0, 3, 5.
struct SplitCase {
  const char* name;
  Bytes data;
  // An end equal to the header, as in {5, 8, 8}, is a unit without even a header byte.
  std::vector<NalUnit> units;
};

TEST(SplitNalUnits, Table) {
  const std::vector<SplitCase> cases = {
      {"too short", {0, 0}, {}},
      {"no start code", {1, 2, 3, 4, 5}, {}},
      {"three-byte", {0, 0, 1, 0x65, 7}, {{0, 3, 5}}},
      {"four-byte", {0, 0, 0, 1, 0x67, 7, 8}, {{0, 4, 7}}},
      {"bytes in front belong to nothing", {9, 9, 0, 0, 1, 0x41}, {{2, 5, 6}}},
      {"zero run: last four bytes are the code, zeros stay behind",
       {0, 0, 1, 0x41, 5, 0, 0, 0, 0, 1, 0x41},
       {{0, 3, 6}, {6, 10, 11}}},
      {"three then four", {0, 0, 1, 0x09, 0, 0, 0, 1, 0x65, 1}, {{0, 3, 4}, {4, 8, 10}}},
      {"start code that ends the data", {0, 0, 1, 0x41, 2, 0, 0, 1}, {{0, 3, 5}, {5, 8, 8}}},
      {"00 00 00 at the end is no code", {0, 0, 1, 0x41, 0, 0, 0}, {{0, 3, 7}}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_nal_units(c.data), c.units) << c.name;
}

struct EscapeCase {
  const char* name;
  Bytes body;
  Bytes escaped;
};

// Each row is run in both directions, so the two functions must be exact inverses on these bodies.
TEST(NalEscaping, TableBothWays) {
  const std::vector<EscapeCase> cases = {
      {"00 00 0x gets 03 before x", {0, 0, 0, 5, 0, 0, 1, 0, 0, 2, 0, 0, 3},
       {0, 0, 3, 0, 5, 0, 0, 3, 1, 0, 0, 3, 2, 0, 0, 3, 3}},
      {"00 00 04 stays", {0, 0, 4}, {0, 0, 4}},
      {"a body ending in 00 00 gets nothing appended", {7, 0, 0}, {7, 0, 0}},
      {"zero count starts again after an inserted 03", {0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
      {"a real 00 00 03 keeps its 03", {0, 0, 3, 9}, {0, 0, 3, 3, 9}},
  };
  for (const auto& c : cases) {
    Bytes out;
    // The second argument is the number of zero bytes already written in front of the body; 0
    // means a fresh start.
    append_escaped(c.body, 0, out);
    EXPECT_EQ(out, c.escaped) << c.name;
    EXPECT_EQ(unescaped(c.escaped, 0), c.body) << c.name;
  }
}

TEST(NalEscaping, UnescapeKeepsThreesItCannotHaveWritten) {
  // The last byte, and a 03 before a byte of 04 or more, were never inserted.
  EXPECT_EQ(unescaped(Bytes{0, 0, 3}, 0), (Bytes{0, 0, 3}));
  EXPECT_EQ(unescaped(Bytes{0, 0, 3, 4}, 0), (Bytes{0, 0, 3, 4}));
  // One zero in front is not enough to make the 03 an inserted byte.
  EXPECT_EQ(unescaped(Bytes{0, 3, 1}, 0), (Bytes{0, 3, 1}));
}

TEST(NalEscaping, ZerosInFrontCountAndPiecesEscapeAsOne) {
  Bytes out;
  // The zero in front plus the body's own make two, so 03 goes before the 1. The result is 0
  // because the output ends in a nonzero byte.
  EXPECT_EQ(append_escaped(Bytes{0, 1}, 1, out), 0u);
  EXPECT_EQ(out, (Bytes{0, 3, 1}));
  // Unescaping needs the same count, or the 03 would be kept as data.
  EXPECT_EQ(unescaped(out, 1), (Bytes{0, 1}));

  Bytes pieces;
  const unsigned zeros = append_escaped(Bytes{5, 0, 0}, 0, pieces);
  EXPECT_EQ(zeros, 2u);
  // Without the carried count of 2 the leading 1 would follow 00 00 unescaped and form a start
  // code.
  append_escaped(Bytes{1, 4}, zeros, pieces);
  Bytes whole;
  append_escaped(Bytes{5, 0, 0, 1, 4}, 0, whole);
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace wl
