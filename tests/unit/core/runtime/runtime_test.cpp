// The runtime runs blocking work off its workers and hands back any result type.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/result.h"
#include "core/runtime/runtime.h"

namespace {

TEST(Runtime, BlockingWorkReturnsResultsWithoutDefaultConstructor) {
  core::Runtime runtime(1, 1);
  std::promise<std::string> done;
  std::thread::id worker, pool;
  const std::string cause = "failed, in a text too long for the string's inline buffer";
  // The task reads its captures through the closure, so the closure outlives the task.
  auto task = [&]() -> boost::asio::awaitable<void> {
    worker = std::this_thread::get_id();
    // It owns heap memory, which the pool must free once.
    auto fail = [&pool, cause]() -> core::Result<std::string> {
      pool = std::this_thread::get_id();
      return core::err(cause);
    };
    core::Result<std::string> r = co_await runtime.blocking(fail);
    auto nothing = [] {};
    co_await runtime.blocking(nothing);
    done.set_value(r.ok() ? "ok" : r.error());
  };
  runtime.spawn(task());
  EXPECT_EQ(done.get_future().get(), cause);
  EXPECT_NE(worker, pool) << "blocking work must not run on the runtime's worker";
}

}  // namespace
