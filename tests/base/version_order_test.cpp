#include <gtest/gtest.h>

#include "base/version_order.h"

namespace wl {
namespace {

TEST(VersionOrder, ComparesTheNumbersOfTheTexts) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"0.29.10", "0.29.4", true},
      {"0.30", "0.29.4", true},
      {"0.29.4.0", "0.29.4", false},
      {"0.29.4", "0.29.4.0", false},
      {"0.29.4.1", "0.29.4", true},
      {"0.29.3", "0.29.4", false},
      {"1.0-rc1", "1.0.0", true},  // 1, 0, 1
      {"1.0-rc1", "1.0.1", false},
      {"v0.30.1-beta2", "0.30.1.1", true},
      {"", "0.29.4", false},
      {"0.29.4", "", true},
      {"abc", "0", false},
      {"1.99999999999999999999999.2", "1.2", false},  // the oversized run is dropped: 1, 2 against 1, 2
      {"18446744073709551615", "18446744073709551614", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version_is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace wl
