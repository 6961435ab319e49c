// A counting semaphore for tasks on the runtime: waiters queue in arrival order and resume
// on their own executor. Asio has none of its own; the async mutex is one of one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/error_code.hpp>

namespace core {

class AsyncSemaphore {
 public:
  // One place, given back when the permit goes or is released.
  class [[nodiscard]] Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}
    Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    // NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    // NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
    ~Permit() { release(); }
    void release() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->give_back();
    }
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    AsyncSemaphore* owner_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t places) : free_(places) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // Waits in turn behind earlier waiters. A wait cancelled through `stop` ends without a
  // place (an empty permit); the slot is used on the awaiting task's executor only.
  boost::asio::awaitable<Permit> acquire(boost::asio::cancellation_slot stop = {});
  // A place now, or none; never passes a waiter.
  std::optional<Permit> try_acquire();

  struct Waiter {
    std::uint64_t id;
    boost::asio::cancellation_slot stop;
    boost::asio::any_io_executor executor;
    boost::asio::any_completion_handler<void(boost::system::error_code)> handler;
  };

 private:
  // Queues the waiter, or resumes it at once when a place is free; gives the wait's id.
  std::uint64_t enqueue(boost::asio::cancellation_slot stop, boost::asio::any_io_executor executor,
                        boost::asio::any_completion_handler<void(boost::system::error_code)> handler);
  void cancel(std::uint64_t id);
  void give_back();

  std::mutex mutex_;
  std::size_t free_;
  std::uint64_t next_id_ = 0;
  std::deque<Waiter> waiters_;
};

}  // namespace core
