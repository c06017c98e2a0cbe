// When a body that crawls has to be given up: the arithmetic behind
// CrawlLimit (platform/http.h), apart from any clock or socket, so that the
// client can set each read's wait from it and tests can drive it with
// made-up times.
#ifndef ORVANTO_PLATFORM_CRAWL_WATCH_H_
#define ORVANTO_PLATFORM_CRAWL_WATCH_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/http.h"

namespace orvanto {

class CrawlWatch {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `start` is when the body began: the headers' arrival.
  CrawlWatch(const CrawlLimit& limit, TimePoint start);

  // `bytes` of the body arrived at `now` (times never go back).
  void Arrived(int64_t bytes, TimePoint now);

  // The moment from which the body counts as crawling unless more arrives
  // before it: a window after the arrival of the first of the last
  // `min_bytes` bytes, or after the start while fewer have come. None
  // without a limit.
  std::optional<TimePoint> Deadline() const;

 private:
  // The body's running total after the arrivals of one stretch, stamped
  // with the last of them.
  struct Mark {
    TimePoint at;
    int64_t total;
  };

  CrawlLimit limit_;
  TimePoint start_;
  int64_t total_ = 0;
  // Arrivals that still hold one of the last `min_bytes` bytes, oldest
  // first. Arrivals closer together than a small fraction of the window
  // share one mark, so the list stays short however small the reads.
  std::deque<Mark> marks_;
  TimePoint stretch_began_{};
};

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_CRAWL_WATCH_H_
