/*
 * Implements a one-flag latest-value channel on a cell shared by one sender and any number of
 * receivers. send stores the value, advances the version and wakes every parked waiter. changed
 * compares the receiver's seen version with the cell's: if they are the same and the channel is
 * open, it parks a Waker that a later send or close posts. The receiver count gates send, and the
 * closed flag, which the sender's close sets, ends every wait.
 */
#include "core/runtime/watch_channel.h"

#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

namespace {
// A type-erased handler kept with its associated executor, so that a wake can post onto that
// executor.
struct Waker {
  boost::asio::any_io_executor executor;
  boost::asio::any_completion_handler<void()> handler;
};

// Posting, not calling, keeps the handler from running while wake_all or the initiation still
// holds the cell's mutex.
void wake(Waker waiter) {
  boost::asio::post(waiter.executor, [h = std::move(waiter.handler)]() mutable { std::move(h)(); });
}

template <class Handler>
Waker erase(Handler handler) {
  // A use_awaitable handler's associated executor is that of the awaiting coroutine, so the task
  // resumes on its own executor.
  boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
  return Waker{std::move(ex), std::move(handler)};
}
}  // namespace

namespace detail {
struct WatchShared {
  std::mutex mutex;
  bool value = false;
  std::uint64_t version = 0;
  bool closed = false;
  // Moved-from receivers never count: the move constructor does not increment, and a destructor
  // with a null cell skips the decrement.
  int receivers = 0;
  std::vector<Waker> waiters;

  // Called with the mutex held; the handlers run later on their own executors.
  void wake_all() {
    for (auto& w : waiters) wake(std::move(w));
    waiters.clear();
  }
};
}  // namespace detail

WatchPair make_watch_channel(bool initial) {
  auto shared = std::make_shared<detail::WatchShared>();
  // The version stays 0 and the receiver starts there, so the first changed() waits for a send or
  // close.
  shared->value = initial;
  return WatchPair{WatchSender(shared), WatchReceiver(shared)};
}

// NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    // The old cell is closed before the new one is taken, so the old cell's receivers see it
    // closed.
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

// NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
WatchSender::~WatchSender() { close(); }

void WatchSender::close() {
  // A moved-from or already closed sender does nothing, so each cell is closed at most once.
  if (!shared_) return;
  // Declared before the lock, so that the cell and its mutex outlive the unlock even when
  // this was its last owner.
  const auto shared = std::move(shared_);
  std::lock_guard lock(shared->mutex);
  shared->closed = true;
  shared->wake_all();
}

Result<void> WatchSender::send(bool value) {
  std::lock_guard lock(shared_->mutex);
  // With no receiver left, the value is not stored and the version does not move.
  if (shared_->receivers == 0) return err("channel closed");
  shared_->value = value;
  // The version advances on every send, even when the value is unchanged: sending true twice wakes
  // waiters twice.
  ++shared_->version;
  shared_->wake_all();
  return {};
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchShared> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->receivers;
  // A new receiver starts at the current version, so it reports only later sends.
  seen_version_ = shared_->version;
}

WatchReceiver::WatchReceiver(const WatchReceiver& other) : shared_(other.shared_), seen_version_(other.seen_version_) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->receivers;
}

WatchReceiver::WatchReceiver(WatchReceiver&& other) noexcept
    : shared_(std::move(other.shared_)), seen_version_(other.seen_version_) {}

WatchReceiver& WatchReceiver::operator=(WatchReceiver&& other) noexcept {
  if (this != &other) {
    // old takes this receiver's cell, and its destructor decrements that cell's receiver count
    // once the assignment ends.
    WatchReceiver old(std::move(*this));
    shared_ = std::move(other.shared_);
    seen_version_ = other.seen_version_;
  }
  return *this;
}

WatchReceiver::~WatchReceiver() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  --shared_->receivers;
}

bool WatchReceiver::value() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->value;
}

bool WatchReceiver::same_channel(const WatchSender& sender) const { return shared_ == sender.shared_; }

boost::asio::awaitable<Result<void>> WatchReceiver::changed() {
  // The local copy keeps the cell and its mutex alive across every suspension of this coroutine.
  auto shared = shared_;
  for (;;) {
    enum { changed, closed, unchanged } now = unchanged;
    {
      std::lock_guard lock(shared->mutex);
      // The version is checked before the closed flag. A send just before the close is reported
      // once as a change, and the next call returns the error.
      if (shared->version != seen_version_) {
        seen_version_ = shared->version;
        now = changed;
      } else if (shared->closed) {
        now = closed;
      }
    }
    if (now == changed) co_return Result<void>{};
    if (now == closed) co_return err("channel closed");
    // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
    auto wait = [shared, seen = seen_version_](auto handler) {
      Waker waiter = erase(std::move(handler));
      std::lock_guard lock(shared->mutex);
      // A send or close may land between the unlocked check and this lock. Checking again under
      // the lock and waking at once keeps that wake from being lost.
      if (shared->version != seen || shared->closed) {
        wake(std::move(waiter));
        return;
      }
      shared->waiters.push_back(std::move(waiter));
    };
    // After resuming, the loop checks again, because a wake only says that something happened to
    // the cell.
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(wait,
                                                                                        boost::asio::use_awaitable);
  }
}

}  // namespace core
