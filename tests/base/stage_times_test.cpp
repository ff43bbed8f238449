/*
 * Holds the text form of the stage totals to an exact round trip, and its reader to refusing a
 * text that is incomplete, has an unknown stage or contains a malformed number.
 */
#include "base/stage_times.h"

#include <gtest/gtest.h>

namespace wl {
namespace {

TEST(StageTotalsText, RoundTripsEveryStage) {
  StageTotals totals;
  // Each stage gets its own pair, so swapped stages would show: stage 0 has 1 and the largest
  // 64-bit value, stage 1 has 8 and one less.
  for (std::size_t i = 0; i < kStageCount; ++i) totals[i] = {i * 7 + 1, 18'446'744'073'709'551'615ull - i};
  const std::string text = format_stage_totals(totals);
  EXPECT_EQ(text.substr(0, text.find('\n')), "grab 1 18446744073709551615");
  EXPECT_EQ(parse_stage_totals(text), totals);
}

TEST(StageTotalsText, RejectsWhatAReaderMustNotTrust) {
  const std::string whole = format_stage_totals(StageTotals{});
  const struct {
    std::string text;
    const char* why;
  } cases[] = {
      {"", "no stage at all"},
      {whole.substr(0, whole.size() - 1), "last line cut off"},
      {whole.substr(whole.find('\n') + 1), "a stage missing"},
      {"blit 1 2\n" + whole, "an unknown stage"},
      {"grab 1\n" + whole, "a number missing"},
      {"grab -1 2\n" + whole, "a negative count"},
      {"grab 1 2x\n" + whole, "trailing garbage"},
      {"grab 1  2\n" + whole, "an empty field"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_stage_totals(c.text)) << c.why;
}

}  // namespace
}  // namespace wl
