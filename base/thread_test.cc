#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanto {
namespace {

TEST(StartThreadTest, RunsAMoveOnlyBodyOnTheNewThread) {
  auto value = std::make_unique<int>(7);
  std::thread::id ran_on;
  int seen = 0;
  Result<std::thread> thread = StartThread([&ran_on, &seen, value = std::move(value)] {
    ran_on = std::this_thread::get_id();
    seen = *value;
  });
  ASSERT_TRUE(thread) << thread.error().message();
  const std::thread::id started = thread->get_id();
  thread->join();
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(ran_on, started);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(StartThreadTest, ARefusedStartIsAnErrorAndTheBodyNeverRuns) {
  struct Case {
    std::string name;
    std::function<void()> refuse;
    std::string message;
    bool has_cause;
  };
  const std::system_error out_of_threads(std::make_error_code(std::errc::resource_unavailable_try_again),
                                         "pthread_create");
  const std::vector<Case> cases = {
      {"no thread to be had", [&] { throw out_of_threads; },
       std::string("无法启动线程: ") + out_of_threads.what(), true},
      {"no memory for its state", [] { throw std::bad_alloc(); }, "无法启动线程: 内存不足", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ran{false};
    Result<std::thread> thread = StartThread([&ran] { ran = true; },
                                             [&c](auto&&) -> std::thread {
                                               c.refuse();
                                               return std::thread();
                                             });
    ASSERT_FALSE(thread);
    EXPECT_EQ(thread.error().message(), c.message);
    EXPECT_EQ(thread.error().cause() != nullptr, c.has_cause);
    EXPECT_FALSE(ran);
  }
}

}  // namespace
}  // namespace orvanto
