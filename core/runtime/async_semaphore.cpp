#include "core/runtime/async_semaphore.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace {
// The stop slot is let go before the task resumes, so that no later signal reaches a
// finished wait.
void resume(AsyncSemaphore::Waiter waiter, boost::system::error_code ec = {}) {
  boost::asio::post(waiter.executor, [h = std::move(waiter.handler), stop = waiter.stop, ec]() mutable {
    if (stop.is_connected()) stop.clear();
    std::move(h)(ec);
  });
}
}  // namespace

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lock(mutex_);
  if (free_ == 0 || !waiters_.empty()) return std::nullopt;
  --free_;
  return Permit(this);
}

boost::asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire(boost::asio::cancellation_slot stop) {
  if (auto permit = try_acquire()) co_return std::move(*permit);
  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto wait_in_line = [this, stop](auto handler) mutable {
    boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
    const std::uint64_t id = enqueue(stop, std::move(ex), std::move(handler));
    // On the awaiting task's executor, before the resumption that enqueue may have posted.
    if (stop.is_connected()) stop.assign([this, id](boost::asio::cancellation_type) { cancel(id); });
  };
  const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  auto [ec] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      std::move(wait_in_line), token);
  if (ec) co_return Permit();
  co_return Permit(this);
}

std::uint64_t AsyncSemaphore::enqueue(boost::asio::cancellation_slot stop, boost::asio::any_io_executor executor,
                                      boost::asio::any_completion_handler<void(boost::system::error_code)> handler) {
  std::unique_lock lock(mutex_);
  const std::uint64_t id = next_id_++;
  Waiter waiter{id, stop, std::move(executor), std::move(handler)};
  if (free_ > 0 && waiters_.empty()) {
    // Given back between try_acquire and here: take it at once.
    --free_;
    lock.unlock();
    resume(std::move(waiter));
    return id;
  }
  waiters_.push_back(std::move(waiter));
  return id;
}

void AsyncSemaphore::cancel(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(waiters_.begin(), waiters_.end(), [id](const Waiter& w) { return w.id == id; });
  // Already given its place: the permit it gets stands.
  if (it == waiters_.end()) return;
  Waiter waiter = std::move(*it);
  waiters_.erase(it);
  lock.unlock();
  resume(std::move(waiter), boost::asio::error::operation_aborted);
}

void AsyncSemaphore::give_back() {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    ++free_;
    return;
  }
  // The place passes straight to the next waiter; free_ stays as it is.
  Waiter next = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  resume(std::move(next));
}

}  // namespace core
