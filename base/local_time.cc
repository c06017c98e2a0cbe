#include "base/local_time.h"

#include <ctime>

namespace orvanto {
namespace {

std::string FormatLocal(std::chrono::system_clock::time_point when, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace

std::string LocalClockText(std::chrono::system_clock::time_point when) {
  return FormatLocal(when, "%H:%M:%S");
}

std::string LocalTimestampText(std::chrono::system_clock::time_point when) {
  return FormatLocal(when, "%Y-%m-%d %H:%M:%S");
}

}  // namespace orvanto
