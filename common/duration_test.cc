/*
 * Table tests for CompactDuration and RoundToMillisecond, with inputs written as nanosecond
 * counts. The rows sit on both sides of each change of unit or rounding direction, and at the two
 * ends of the int64_t range, where negation and rounding could overflow.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace orvanto {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t kUs = 1'000;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kS = 1'000'000'000;
constexpr int64_t kMin = 60 * kS;
constexpr int64_t kHour = 60 * kMin;
constexpr int64_t kMaxNs = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinNs = std::numeric_limits<int64_t>::min();

// At a unit boundary one nanosecond changes the form: 999'999 is still 999.999µs, and one more
// gives 1ms. The largest count is 9223372036 whole seconds, which leave 16 seconds and 153722867
// minutes, and those are 2562047 hours and 47 minutes.
TEST(CompactDurationTest, PicksTheUnitAndDropsTrailingZeros) {
  const struct {
    int64_t ns;
    std::string want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {kUs, "1\u00B5s"},
      {1500, "1.5\u00B5s"},
      {999'999, "999.999\u00B5s"},
      {kMs, "1ms"},
      {250 * kMs, "250ms"},
      {85'302'100, "85.3021ms"},
      {850'200'000, "850.2ms"},
      {kS - 1, "999.999999ms"},
      {kS, "1s"},
      {1'500'000'000, "1.5s"},
      {kS + 1, "1.000000001s"},
      {12'034'000'000, "12.034s"},
      {59 * kS, "59s"},
      {kMin, "1m0s"},
      {2 * kMin, "2m0s"},
      {2 * kMin + 3'046'000'000, "2m3.046s"},
      {kHour - 1, "59m59.999999999s"},
      {kHour, "1h0m0s"},
      {kHour + kS, "1h0m1s"},
      {3 * kHour + 25 * kMin + 45'500'000'000, "3h25m45.5s"},
      {kMaxNs, "2562047h47m16.854775807s"},
      {-1, "-1ns"},
      {-1500, "-1.5\u00B5s"},
      {-250 * kMs, "-250ms"},
      {-1'500'000'000, "-1.5s"},
      {-(2 * kMin + 3'046'000'000), "-2m3.046s"},
      // Its magnitude does not fit in int64_t.
      {kMinNs, "-2562047h47m16.854775808s"},
  };
  // The rows have no names, so a failure prints the input count instead.
  for (const auto& c : cases) {
    EXPECT_EQ(CompactDuration(nanoseconds(c.ns)), c.want) << c.ns << "ns";
  }
}

// For 1'234'500'000 the remainder is exactly 500'000, so the quotient 1'234 goes up to 1'235. For
// -1'500'000 the quotient -1 goes down to -2. The maximum count ends in 775'807 and would round up
// out of range; with 400'000 taken off it ends in 375'807 and rounds down.
TEST(RoundToMillisecondTest, RoundsHalfAwayFromZero) {
  const struct {
    int64_t ns;
    // Also in nanoseconds, not milliseconds.
    int64_t want;
  } cases[] = {
      {0, 0},
      {400 * kUs, 0},
      {499'999, 0},
      {500 * kUs, kMs},
      {1'234'400'000, 1'234 * kMs},
      {1'234'500'000, 1'235 * kMs},
      {1'234'499'999, 1'234 * kMs},
      {-400 * kUs, 0},
      {-499'999, 0},
      {-500 * kUs, -kMs},
      {-1'500'000, -2 * kMs},
      {-1'499'999, -kMs},
      {7 * kMs, 7 * kMs},
      // The nearest whole millisecond lies outside the range: saturate.
      {kMaxNs, kMaxNs},
      {kMinNs, kMinNs},
      // Still representable after rounding down.
      {kMaxNs - 400'000, kMaxNs / kMs * kMs},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoundToMillisecond(nanoseconds(c.ns)).count(), c.want) << c.ns << "ns";
  }
}

}  // namespace
}  // namespace orvanto
