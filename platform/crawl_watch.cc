#include "platform/crawl_watch.h"

namespace orvanto {
namespace {

// Arrivals within 1/256 of the window of the stretch's first share its
// mark, stamped with the latest of them: a mark never holds more than 257
// entries in a window, and the cut comes at most that fraction late, never
// early.
constexpr int kStretchesPerWindow = 256;

}  // namespace

CrawlWatch::CrawlWatch(const CrawlLimit& limit, TimePoint start) : limit_(limit), start_(start) {}

void CrawlWatch::Arrived(int64_t bytes, TimePoint now) {
  if (bytes <= 0 || limit_.min_bytes <= 0 || limit_.window.count() <= 0) return;
  total_ += bytes;
  if (!marks_.empty() && now - stretch_began_ < limit_.window / kStretchesPerWindow) {
    marks_.back() = {now, total_};
  } else {
    marks_.push_back({now, total_});
    stretch_began_ = now;
  }
  // A mark whose total is no more than the bytes before the last
  // `min_bytes` holds none of them, and never will again.
  while (!marks_.empty() && marks_.front().total <= total_ - limit_.min_bytes) marks_.pop_front();
}

std::optional<CrawlWatch::TimePoint> CrawlWatch::Deadline() const {
  if (limit_.min_bytes <= 0 || limit_.window.count() <= 0) return std::nullopt;
  if (total_ < limit_.min_bytes) return start_ + limit_.window;
  return marks_.front().at + limit_.window;
}

}  // namespace orvanto
