#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace orvanto {
namespace {

void SetZone(const char* tz) {
#ifdef _WIN32
  _putenv_s("TZ", tz);
  _tzset();
#else
  setenv("TZ", tz, 1);
  tzset();
#endif
}

TEST(LocalTimeTest, StampsFollowTheZone) {
  // 2026-12-17 02:30:45 UTC
  const auto when = std::chrono::system_clock::from_time_t(1797474645);
  SetZone("UTC0");
  EXPECT_EQ(Rfc3339LocalText(when), "2026-12-17T02:30:45Z");
  EXPECT_EQ(LocalClockText(when), "02:30:45");
  EXPECT_EQ(LocalTimestampText(when), "2026-12-17 02:30:45");
  SetZone("CST-8");
  EXPECT_EQ(Rfc3339LocalText(when), "2026-12-17T10:30:45+08:00");
  SetZone("NST+3:30");
  EXPECT_EQ(Rfc3339LocalText(when), "2026-12-16T23:00:45-03:30");
  SetZone("UTC0");
}

}  // namespace
}  // namespace orvanto
