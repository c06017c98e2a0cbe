#include "platform/crawl_watch.h"

#include <gtest/gtest.h>

namespace orvanto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = CrawlWatch::TimePoint;

constexpr CrawlLimit kLimit{64 * 1024, seconds(60)};
const TimePoint kStart = TimePoint() + std::chrono::hours(1);

// A made-up clock that a body's arrivals move forward. Each step says that
// `bytes` arrived after `pause`, checked against the deadline as the client
// checks it: a read that waits past the deadline is cut there.
class Feed {
 public:
  explicit Feed(CrawlLimit limit = kLimit) : watch_(limit, kStart) {}

  // False once the body would have been cut; then `cut_at` says when.
  bool Step(milliseconds pause, int64_t bytes) {
    if (cut_at_) return false;
    const TimePoint next = now_ + pause;
    if (const std::optional<TimePoint> deadline = watch_.Deadline(); deadline && *deadline < next) {
      cut_at_ = *deadline;
      return false;
    }
    now_ = next;
    watch_.Arrived(bytes, now_);
    return true;
  }

  // Silence until the cut; the time it comes, from the start.
  milliseconds Silence() {
    const std::optional<TimePoint> deadline = watch_.Deadline();
    if (!deadline) return milliseconds::max();
    cut_at_ = *deadline;
    return std::chrono::duration_cast<milliseconds>(*deadline - kStart);
  }

  milliseconds Elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - kStart); }
  std::optional<milliseconds> CutAt() const {
    if (!cut_at_) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(*cut_at_ - kStart);
  }

 private:
  CrawlWatch watch_;
  TimePoint now_ = kStart;
  std::optional<TimePoint> cut_at_;
};

// Near: the watch may be late by up to 1/256 of the window, never early.
void ExpectCutNear(milliseconds got, milliseconds want) {
  EXPECT_GE(got.count(), want.count());
  EXPECT_LE(got.count(), want.count() + 60000 / 256 + 1);
}

TEST(CrawlWatchTest, SteadySlowBodyRunsToItsEnd) {
  struct Case {
    const char* name;
    milliseconds every;
    int64_t bytes;
  };
  // 2 KB/s: in small reads, in 8 KiB bursts, and as a burst just inside
  // the window after a long silence.
  for (const Case& c : {Case{"small reads", milliseconds(100), 200},
                        Case{"bursts", milliseconds(4096), 8192},
                        Case{"one read a minute", milliseconds(59000), 118000}}) {
    SCOPED_TRACE(c.name);
    Feed feed;
    while (feed.Elapsed() < std::chrono::minutes(10)) ASSERT_TRUE(feed.Step(c.every, c.bytes));
  }
}

TEST(CrawlWatchTest, SilenceCutsAWindowAfterTheLastWindowsFirstByte) {
  // 100 KiB at 10 KiB/s in 1 KiB reads: the last 64 KiB began with the
  // 37th KiB, which arrived after 3.7 s.
  Feed feed;
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(feed.Step(milliseconds(100), 1024));
  ExpectCutNear(feed.Silence(), milliseconds(63700));
}

TEST(CrawlWatchTest, BodyBelowTheRateIsCut) {
  struct Case {
    const char* name;
    int64_t fast_kib;  // first, at 10 KiB/s in 1 KiB reads
    milliseconds every;
    int64_t bytes;
    milliseconds cut;
  };
  for (const Case& c : {
           // 60 KiB in the first minute: short of 64 KiB.
           Case{"1 KiB/s", 0, milliseconds(1000), 1024, seconds(60)},
           // Nothing at all after the headers.
           Case{"silent", 0, seconds(1000), 0, seconds(60)},
           // A good start buys no more than its own window: 200 KiB in 20 s,
           // then 1 KiB/s. At 79.6 s the last 64 KiB began with the 196th
           // KiB, which came at 19.6 s.
           Case{"fast then 1 KiB/s", 200, milliseconds(1000), 1024, milliseconds(79600)},
       }) {
    SCOPED_TRACE(c.name);
    Feed feed;
    for (int64_t i = 0; i < c.fast_kib; ++i) ASSERT_TRUE(feed.Step(milliseconds(100), 1024));
    while (feed.Step(c.every, c.bytes)) ASSERT_LT(feed.Elapsed(), std::chrono::hours(1));
    ASSERT_TRUE(feed.CutAt());
    ExpectCutNear(*feed.CutAt(), c.cut);
  }
}

TEST(CrawlWatchTest, NoLimitNeverCuts) {
  for (const CrawlLimit& limit : {CrawlLimit{}, CrawlLimit{0, seconds(60)}, CrawlLimit{1024, {}}}) {
    CrawlWatch watch(limit, kStart);
    watch.Arrived(10, kStart + seconds(1));
    EXPECT_FALSE(watch.Deadline());
  }
}

}  // namespace
}  // namespace orvanto
