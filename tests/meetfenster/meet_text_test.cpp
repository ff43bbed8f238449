/*
 * Checks the text helpers for names and the generated checker picture through fixed inputs and
 * exact results. Expected strings are UTF-8 and compared byte for byte.
 */
#include "meetfenster/meet_text.h"

#include <gtest/gtest.h>

#include "meetfenster/gallery.h"

namespace wl {
namespace {

struct CutCase {
  std::string text;
  // Upper limit in code points, with the ellipsis counted: "abcdef" at 4 keeps three letters plus
  // the ellipsis.
  std::size_t max;
  std::string expected;
};

TEST(TruncateChars, CountsCodePoints) {
  const CutCase cases[] = {
      {"kurz", 4, "kurz"},
      {"abcdef", 4, "abc\u2026"},
      {"Grüße", 4, "Grü\u2026"},          // umlauts count once
      {"😀😀😀", 2, "😀\u2026"},           // four-byte characters are never split
      {"", 3, ""},
      {std::string(500, 'x'), 30, std::string(29, 'x') + "\u2026"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(truncate_chars(c.text, c.max), c.expected) << c.text.substr(0, 20);
}

TEST(NameInitials, FirstCharactersOfTwoWords) {
  // Reuses CutCase for its two strings; max stays 0 and is not read here.
  const CutCase cases[] = {
      {"élodie martin", 0, "ÉM"},
      {"ßa", 0, "SS"},                       // full case mapping
      {"  Anna  ", 0, "A"},
      {"Jonas Brandt Weber", 0, "JB"},
      {"😀 x", 0, "😀X"},
      {"e\u0301mile", 0, "E\u0301"},         // the combining accent stays with its letter
      {"   ", 0, "?"},
      {"", 0, "?"},
  };
  for (const CutCase& c : cases) EXPECT_EQ(name_initials(c.text), c.expected) << c.text;
}

TEST(TrimBlank, BothEnds) {
  EXPECT_EQ(trim_blank("  word  "), "word");
  EXPECT_EQ(trim_blank("\t \n"), "");
  EXPECT_EQ(trim_blank("a b"), "a b");
}

TEST(TestPicture, CheckerSquares) {
  struct Pixel {
    int x, y;
    std::uint8_t r, g, b;
  };
  auto camera = make_test_picture(640, 360, 90);
  // Must stop the test on a wrong size, since the probes below index straight into the buffer.
  ASSERT_EQ(camera.rgba.size(), 640u * 360 * 4);
  // Squares are 32 pixels wide: (31,31) still lies in the first, (32,0) in the next, and (32,32)
  // is back to the first colour.
  for (Pixel p : {Pixel{0, 0, 90, 90, 165}, Pixel{32, 0, 165, 90, 90}, Pixel{32, 32, 90, 90, 165},
                  Pixel{31, 31, 90, 90, 165}, Pixel{0, 32, 165, 90, 90}}) {
    const std::uint8_t* px = &camera.rgba[(std::size_t(p.y) * 640 + p.x) * 4];
    EXPECT_EQ(px[0], p.r) << p.x << "," << p.y;
    EXPECT_EQ(px[1], p.g);
    EXPECT_EQ(px[2], p.b);
    EXPECT_EQ(px[3], 255);
  }
  auto screen = make_test_picture(1920, 1080, 40);
  const std::uint8_t* last = &screen.rgba[(std::size_t(1079) * 1920 + 1919) * 4];
  // Square 59 across and 33 down: the sum 92 is even, so the first colour shows, with blue 255 -
  // 40 = 215.
  EXPECT_EQ((std::array<int, 4>{last[0], last[1], last[2], last[3]}), (std::array<int, 4>{40, 40, 215, 255}));
  EXPECT_TRUE(make_test_picture(0, 10, 90).rgba.empty());
}

}  // namespace
}  // namespace wl
