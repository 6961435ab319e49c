// An async mutex for tasks on the runtime: waiters queue in arrival order and resume on
// their own executor. Asio has none of its own.
#pragma once

#include <deque>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace vorlane::websocket {

class AsyncMutex {
 public:
  class [[nodiscard]] Guard {
   public:
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    AsyncMutex* owner_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits in turn behind the holder and earlier waiters.
  boost::asio::awaitable<Guard> lock();

  struct Waiter {
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void()> handler;
  };

 private:
  bool try_lock();
  void enqueue(Waiter waiter);
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace vorlane::websocket
