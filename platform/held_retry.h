// Waiting out another program's brief hold on a file: the waits and the
// loop that spends them, apart from any Windows call, so that the Windows
// file system can share them and tests can drive them with made-up codes.
#ifndef ORVANTO_PLATFORM_HELD_RETRY_H_
#define ORVANTO_PLATFORM_HELD_RETRY_H_

#include <cstdint>

namespace orvanto {

// Antivirus scanners and indexers open a freshly written file, an .exe
// above all, for a moment without sharing it. What fails the way such a
// hold makes it fail is tried again after these waits, about 3 s in all.
inline constexpr uint32_t kHeldWaitsMs[] = {100, 200, 400, 800, 1500};

// Runs `attempt`, which gives 0 or an error code, until it succeeds, fails
// with a code that `worth_waiting` turns down, or the waits run out; gives
// its last code. `wait(milliseconds)` sleeps between attempts.
template <typename Attempt, typename WorthWaiting, typename Wait>
auto RetryAfterWaits(Attempt&& attempt, WorthWaiting&& worth_waiting, Wait&& wait) {
  auto code = attempt();
  for (const uint32_t milliseconds : kHeldWaitsMs) {
    if (code == 0 || !worth_waiting(code)) break;
    wait(milliseconds);
    code = attempt();
  }
  return code;
}

}  // namespace orvanto

#endif  // ORVANTO_PLATFORM_HELD_RETRY_H_
