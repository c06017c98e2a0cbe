// Local wall-clock time stamps for log lines.
#ifndef ORVANTO_BASE_LOCAL_TIME_H_
#define ORVANTO_BASE_LOCAL_TIME_H_

#include <chrono>
#include <string>

namespace orvanto {

// HH:MM:SS in local time.
std::string LocalClockText(std::chrono::system_clock::time_point when);
// YYYY-MM-DD HH:MM:SS in local time.
std::string LocalTimestampText(std::chrono::system_clock::time_point when);

}  // namespace orvanto

#endif  // ORVANTO_BASE_LOCAL_TIME_H_
