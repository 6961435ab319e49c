/*
 * Implements a first-come-first-served lock for coroutines. try_lock takes the lock only when it
 * is free and nobody is queued. lock otherwise suspends and hands its completion handler to
 * enqueue. unlock passes ownership straight to the oldest waiter. The std::mutex guards only
 * locked_ and the waiter queue, and every waiter is resumed by posting to its own executor after
 * that mutex is released.
 */
#include "src/websocket/async_mutex.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlane::websocket {

namespace {
void resume(AsyncMutex::Waiter waiter) {
  // Posting rather than calling keeps the waiter from running inside the enqueue or unlock call
  // that freed it.
  boost::asio::post(waiter.executor, [h = std::move(waiter.handler)]() mutable { std::move(h)(); });
}
}  // namespace

bool AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  // Refusing while waiters exist stops a newcomer from overtaking tasks already queued.
  if (locked_ || !waiters_.empty()) return false;
  locked_ = true;
  return true;
}

boost::asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  if (try_lock()) co_return Guard(this);
  // Named outside the co_await (see Runtime::blocking).
  auto wait_in_line = [this](auto handler) {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    enqueue(Waiter{std::move(ex), std::move(handler)});
  };
  co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(std::move(wait_in_line),
                                                                                      boost::asio::use_awaitable);
  co_return Guard(this);
}

void AsyncMutex::enqueue(Waiter waiter) {
  std::unique_lock lock(mutex_);
  if (!locked_) {
    // Released between try_lock and here: take it at once.
    locked_ = true;
    // The std::mutex is dropped before the handler is posted.
    lock.unlock();
    resume(std::move(waiter));
    return;
  }
  waiters_.push_back(std::move(waiter));
}

void AsyncMutex::unlock() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  // Ownership passes straight to the next waiter; locked_ stays true.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  resume(std::move(next));
}

}  // namespace vorlane::websocket
