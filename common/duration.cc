#include "common/duration.h"

#include <cstdint>

namespace orvanto {
namespace {

// Appends `value` / 10^digits as ".ddd" with trailing zeros dropped, and
// returns the integer part.
uint64_t AppendFraction(std::string& reversed, uint64_t value, int digits) {
  bool printing = false;
  for (int i = 0; i < digits; ++i) {
    const char digit = static_cast<char>('0' + value % 10);
    printing = printing || digit != '0';
    if (printing) reversed += digit;
    value /= 10;
  }
  if (printing) reversed += '.';
  return value;
}

void AppendInteger(std::string& reversed, uint64_t value) {
  do {
    reversed += static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
}

}  // namespace

std::string CompactDuration(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  const bool negative = count < 0;
  // Unsigned negation keeps the most negative value intact.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);

  // Built back to front, then reversed; the micro sign goes in reversed too.
  std::string r;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    r += 's';
    int digits;
    if (u < 1'000) {
      digits = 0;
      r += 'n';
    } else if (u < 1'000'000) {
      digits = 3;
      r += "\xB5\xC2";  // U+00B5, reversed
    } else {
      digits = 6;
      r += 'm';
    }
    AppendInteger(r, AppendFraction(r, u, digits));
  } else {
    r += 's';
    u = AppendFraction(r, u, 9);
    AppendInteger(r, u % 60);
    u /= 60;
    if (u > 0) {
      r += 'm';
      AppendInteger(r, u % 60);
      u /= 60;
      if (u > 0) {
        r += 'h';
        AppendInteger(r, u);
      }
    }
  }
  if (negative) r += '-';
  return std::string(r.rbegin(), r.rend());
}

std::chrono::nanoseconds RoundToMillisecond(std::chrono::nanoseconds duration) {
  constexpr int64_t kMs = 1'000'000;
  const int64_t n = duration.count();
  int64_t q = n / kMs;
  const int64_t rem = n % kMs;
  if (rem >= kMs / 2) ++q;
  if (rem <= -kMs / 2) --q;
  // Near the ends of the range the rounded value is not representable;
  // saturate rather than overflow.
  if (q > INT64_MAX / kMs) return std::chrono::nanoseconds(INT64_MAX);
  if (q < INT64_MIN / kMs) return std::chrono::nanoseconds(INT64_MIN);
  return std::chrono::nanoseconds(q * kMs);
}

}  // namespace orvanto
