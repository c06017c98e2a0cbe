// The compact duration text shared by step lines, node latencies and the
// telemetry log: 0s, 250ms, 85.3021ms, 1.5s, 2m3.046s, 1h0m0s.
#ifndef ORVANTO_COMMON_DURATION_H_
#define ORVANTO_COMMON_DURATION_H_

#include <chrono>
#include <string>

namespace orvanto {

std::string CompactDuration(std::chrono::nanoseconds duration);

// Rounds to the nearest millisecond, a half millisecond away from zero.
std::chrono::nanoseconds RoundToMillisecond(std::chrono::nanoseconds duration);

}  // namespace orvanto

#endif  // ORVANTO_COMMON_DURATION_H_
