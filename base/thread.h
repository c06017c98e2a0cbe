// Starting a thread without letting a refusal end the process. std::thread
// reports a thread that cannot be started (out of threads or memory) by
// throwing, and an exception that escapes ends the whole program; here that
// becomes an error value the caller can act on.
#ifndef ORVANTO_BASE_THREAD_H_
#define ORVANTO_BASE_THREAD_H_

#include <functional>
#include <future>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/format.h"

namespace orvanto {

// Runs `body` on a new thread started by `start`, a callable that takes
// `body` and returns the std::thread running it (what a test swaps to make
// starting fail). On failure `body` never runs.
template <typename F, typename Starter>
Result<std::thread> StartThread(F&& body, Starter&& start) {
  try {
    return std::forward<Starter>(start)(std::forward<F>(body));
  } catch (const std::system_error& e) {
    return Errorf("无法启动线程: %w", Error(e.what()));
  } catch (const std::bad_alloc&) {
    return Error("无法启动线程: 内存不足");
  }
}

// Starts a thread running `body`, as std::thread's constructor does, and
// reports a refusal the same way, by throwing: what a caller that starts
// threads takes, so that a test can hand it one that refuses.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Runs `body` on a new thread; the caller joins or detaches it.
template <typename F>
Result<std::thread> StartThread(F&& body) {
  return StartThread(std::forward<F>(body),
                     [](auto&& f) { return std::thread(std::forward<decltype(f)>(f)); });
}

// A value already settled, for a reader that takes one that may still be
// coming.
template <typename T>
std::shared_future<T> SettledFuture(T value) {
  std::promise<T> settled;
  settled.set_value(std::move(value));
  return settled.get_future().share();
}

}  // namespace orvanto

#endif  // ORVANTO_BASE_THREAD_H_
