// The runtime's async primitives: the mutex and the semaphore serve waiters in arrival order
// and resume them on their own executor; the watch channel wakes on a send and on close.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/runtime/async_mutex.h"
#include "core/runtime/async_semaphore.h"
#include "core/runtime/watch_channel.h"

namespace {

namespace asio = boost::asio;

// Runs a coroutine on a private io_context with a few threads and waits for it.
template <class F>
void run_on_threads(F make, int threads = 3) {
  asio::io_context io;
  std::promise<void> done;
  asio::co_spawn(io, make(io), [&](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { io.run(); });
  for (auto& t : pool) t.join();
  done.get_future().get();
}

TEST(AsyncMutex, ExcludesAndServesWaitersInArrivalOrder) {
  core::AsyncMutex mutex;
  std::vector<int> order;
  int inside = 0, most_inside = 0;
  // One thread: the waiters queue in the order they were started.
  run_on_threads(
      [&](asio::io_context& io) -> asio::awaitable<void> {
        auto first = co_await mutex.lock();
        for (int i = 0; i < 5; ++i) {
          asio::co_spawn(
              io,
              [&, i]() -> asio::awaitable<void> {
                auto guard = co_await mutex.lock();
                most_inside = std::max(most_inside, ++inside);
                order.push_back(i);
                // Suspend inside the lock so that a second holder would show.
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                --inside;
              },
              asio::detached);
        }
        for (int yield = 0; yield < 3; ++yield) co_await asio::post(io, asio::use_awaitable);
        EXPECT_TRUE(order.empty());
        first.release();
      },
      1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(most_inside, 1);
}

TEST(WatchChannel, WakesOnSendAndOnCloseAndKeepsVersions) {
  auto [tx, rx] = core::make_watch_channel(false);
  EXPECT_FALSE(rx.value());
  core::WatchReceiver second(rx);
  EXPECT_TRUE(second.same_channel(tx));
  core::Result<void> woken = core::err("not run");
  run_on_threads([&](asio::io_context& io) -> asio::awaitable<void> {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          asio::steady_timer t(io, std::chrono::milliseconds(10));
          co_await t.async_wait(asio::use_awaitable);
          EXPECT_TRUE(tx.send(true).ok());
        },
        asio::detached);
    woken = co_await rx.changed();
  });
  EXPECT_TRUE(woken.ok());
  EXPECT_TRUE(rx.value());

  // The copy made before the send has not seen it yet: its wait completes at once.
  run_on_threads([&](asio::io_context&) -> asio::awaitable<void> { woken = co_await second.changed(); });
  EXPECT_TRUE(woken.ok());

  // A sender that goes away closes the channel for a waiting receiver.
  auto [tx2, rx2] = core::make_watch_channel(false);
  run_on_threads([&](asio::io_context& io) -> asio::awaitable<void> {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          core::WatchSender gone = std::move(tx2);
          co_return;
        },
        asio::detached);
    woken = co_await rx2.changed();
  });
  ASSERT_FALSE(woken.ok());
  EXPECT_EQ(woken.error(), "channel closed");

  // Sending needs a receiver.
  auto pair = core::make_watch_channel(false);
  { core::WatchReceiver dropped = std::move(pair.receiver); }
  auto sent = pair.sender.send(true);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "channel closed");
}

// The places free now, counted by taking them all; given back on return.
std::size_t free_places(core::AsyncSemaphore& places) {
  std::vector<core::AsyncSemaphore::Permit> taken;
  while (auto permit = places.try_acquire()) taken.push_back(std::move(*permit));
  return taken.size();
}

TEST(AsyncSemaphore, BoundsHoldersServesInOrderAndEndsCancelledWaits) {
  core::AsyncSemaphore places(2);
  std::vector<int> order;
  int inside = 0, most_inside = 0;
  bool cancelled_got_none = false;
  run_on_threads(
      [&](asio::io_context& io) -> asio::awaitable<void> {
        auto first = co_await places.acquire();
        auto second = co_await places.acquire();
        EXPECT_FALSE(places.try_acquire().has_value());
        asio::cancellation_signal stop;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
              auto permit = co_await places.acquire(stop.slot());
              cancelled_got_none = !permit;
            },
            asio::detached);
        for (int i = 0; i < 4; ++i) {
          asio::co_spawn(
              io,
              [&, i]() -> asio::awaitable<void> {
                auto permit = co_await places.acquire();
                most_inside = std::max(most_inside, ++inside);
                order.push_back(i);
                co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
                --inside;
              },
              asio::detached);
        }
        for (int yield = 0; yield < 3; ++yield) co_await asio::post(io, asio::use_awaitable);
        stop.emit(asio::cancellation_type::terminal);
        for (int yield = 0; yield < 3; ++yield) co_await asio::post(io, asio::use_awaitable);
        EXPECT_TRUE(cancelled_got_none);
        EXPECT_TRUE(order.empty());
        first.release();
        second.release();
      },
      1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(most_inside, 2);
  EXPECT_EQ(free_places(places), 2u);
}

}  // namespace
