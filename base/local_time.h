// Local wall-clock time stamps for log lines.
#ifndef ORVANTO_BASE_LOCAL_TIME_H_
#define ORVANTO_BASE_LOCAL_TIME_H_

#include <chrono>
#include <string>

namespace orvanto {

// A local wall-clock reading to the millisecond.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1-12
  int day = 0;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

LocalTime LocalTimeOf(std::chrono::system_clock::time_point when);

// HH:MM:SS in local time.
std::string LocalClockText(std::chrono::system_clock::time_point when);
// YYYY-MM-DD HH:MM:SS in local time.
std::string LocalTimestampText(std::chrono::system_clock::time_point when);

// RFC 3339 in local time without a fraction: 2026-12-17T10:30:00+08:00, or
// with Z where the zone offset is zero.
std::string Rfc3339LocalText(std::chrono::system_clock::time_point when);

}  // namespace orvanto

#endif  // ORVANTO_BASE_LOCAL_TIME_H_
