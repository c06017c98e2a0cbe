#include "base/local_time.h"

#include <cstdio>
#include <ctime>

namespace orvanto {
namespace {

std::tm LocalCalendar(std::time_t seconds) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string FormatLocal(std::chrono::system_clock::time_point when, const char* format) {
  std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(when));
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

LocalTime LocalTimeOf(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const std::tm local = LocalCalendar(std::chrono::system_clock::to_time_t(seconds));
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec,
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count())};
}

std::string LocalClockText(std::chrono::system_clock::time_point when) {
  return FormatLocal(when, "%H:%M:%S");
}

std::string Rfc3339LocalText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local = LocalCalendar(seconds);
  // The local calendar read back as if it were UTC differs from the instant
  // by exactly the zone offset in force at that instant.
  std::tm copy = local;
#ifdef _WIN32
  const long long offset = static_cast<long long>(_mkgmtime(&copy)) - seconds;
#else
  const long long offset = static_cast<long long>(timegm(&copy)) - seconds;
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text = stamp;
  if (offset == 0) return text + "Z";
  const long long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[40];
  std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text + zone;
}

std::string LocalTimestampText(std::chrono::system_clock::time_point when) {
  return FormatLocal(when, "%Y-%m-%d %H:%M:%S");
}

}  // namespace orvanto
