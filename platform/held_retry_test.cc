#include "platform/held_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orvanto {
namespace {

// Codes as Windows gives them.
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kDirNotEmpty = 145;

TEST(RetryAfterWaitsTest, WaitsWhileWorthItForAtMostAboutThreeSeconds) {
  struct Case {
    const char* name;
    std::vector<uint32_t> codes;  // what each attempt gives; the last one from then on
    uint32_t result;
    std::vector<uint32_t> waits;
  } cases[] = {
      {"at once", {0}, 0, {}},
      {"a directory emptied while waiting", {kDirNotEmpty, kDirNotEmpty, 0}, 0, {100, 200}},
      {"held, then something else", {kSharingViolation, kAccessDenied, kDirNotEmpty}, kAccessDenied, {100}},
      {"never let go", {kDirNotEmpty}, kDirNotEmpty, {100, 200, 400, 800, 1500}},
      {"nothing a holder causes", {kAccessDenied}, kAccessDenied, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t attempts = 0;
    std::vector<uint32_t> waits;
    const uint32_t result = RetryAfterWaits(
        [&] { return c.codes[std::min(attempts++, c.codes.size() - 1)]; },
        [](uint32_t code) { return code == kDirNotEmpty || code == kSharingViolation; },
        [&](uint32_t milliseconds) { waits.push_back(milliseconds); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(attempts, waits.size() + 1);
  }
}

}  // namespace
}  // namespace orvanto
