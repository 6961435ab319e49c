// The runtime runs blocking work off its workers and hands back any result type.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "shell/runtime/runtime.h"
#include "src/lib/result.h"

namespace {

TEST(Runtime, BlockingWorkReturnsResultsWithoutDefaultConstructor) {
  shell::Runtime runtime(1, 1);
  std::promise<std::string> done;
  std::thread::id worker, pool;
  runtime.spawn([&]() -> boost::asio::awaitable<void> {
    worker = std::this_thread::get_id();
    // The Result carries an error string back through co_await from the blocking pool.
    vorlane::Result<std::string> r = co_await runtime.blocking([&]() -> vorlane::Result<std::string> {
      pool = std::this_thread::get_id();
      return vorlane::err("failed");
    });
    // A void-returning blocking call also awaits without error.
    co_await runtime.blocking([] {});
    done.set_value(r.ok() ? "ok" : r.error());
  }());
  EXPECT_EQ(done.get_future().get(), "failed");
  // The coroutine's thread and the blocking job's thread are recorded separately.
  EXPECT_NE(worker, pool) << "blocking work must not run on the runtime's worker";
}

}  // namespace
