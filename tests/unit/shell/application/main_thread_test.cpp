// Main-thread marshalling: queued work runs on the main thread in call order, waiting
// calls return their result, and calls made on the main thread run inline.
#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Iterates the default main context until done() holds; never blocks, since done may
// turn true on another thread without waking the context.
template <class Done>
void pump_until(Done done) {
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(MainThread, WorkFromAnotherThreadRunsOnTheMainThreadInOrder) {
  shell::set_main_thread();
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<bool> off_main_seen{false};
  std::atomic<int> ran{0};
  std::thread worker([&] {
    EXPECT_FALSE(shell::is_main_thread());
    for (int i = 0; i < 100; ++i) {
      shell::on_main([&, i] {
        if (std::this_thread::get_id() != main_id) off_main_seen = true;
        order.push_back(i);
        ++ran;
      });
    }
  });
  pump_until([&] { return ran.load() == 100; });
  worker.join();
  EXPECT_FALSE(off_main_seen);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainThread, WaitingCallReturnsTheResultAfterEarlierQueuedWork) {
  shell::set_main_thread();
  std::vector<std::string> order;
  std::atomic<bool> done{false};
  std::string answer;
  std::thread worker([&] {
    shell::on_main([&] { order.push_back("queued"); });
    answer = shell::on_main_wait([&] {
      order.push_back("waited");
      return std::string("from main");
    });
    done = true;
  });
  pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_EQ(answer, "from main");
  EXPECT_EQ(order, (std::vector<std::string>{"queued", "waited"}));
}

TEST(MainThread, ExceptionOnTheMainThreadReachesTheWaiter) {
  shell::set_main_thread();
  std::atomic<bool> done{false};
  bool caught = false;
  std::thread worker([&] {
    try {
      shell::on_main_wait([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
    done = true;
  });
  pump_until([&] { return done.load(); });
  worker.join();
  EXPECT_TRUE(caught);
}

TEST(MainThread, CallsOnTheMainThreadRunInline) {
  shell::set_main_thread();
  bool ran = false;
  shell::on_main([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(shell::on_main_wait([] { return 42; }), 42);
}

}  // namespace
