/*
 * Implements a one-sender watch channel over a shared, mutex-guarded state that holds a boolean
 * value, a version counter, a closed flag, a receiver count and a list of parked waiters. send
 * stores the value, bumps the version and wakes every waiter. Closing or destroying the sender
 * marks the channel closed and wakes them as well. Each receiver remembers the last version it
 * saw. changed() returns at once when the version has moved and fails when the channel is closed.
 * Otherwise it parks a type-erased handler, which is posted back to its own executor on a wake or
 * on cancellation.
 */
#include "src/websocket/watch_channel.h"

#include <list>
#include <mutex>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlane::websocket {

namespace {
enum class Wake { changed, cancelled };
struct WakeHandler {
  boost::asio::any_io_executor executor;
  boost::asio::any_completion_handler<void(Wake)> handler;
};

// Posting instead of invoking means no completion runs while the shared mutex is held.
void complete(WakeHandler waiter, Wake wake) {
  boost::asio::post(waiter.executor, [h = std::move(waiter.handler), wake]() mutable { std::move(h)(wake); });
}

template <class Handler>
WakeHandler erase(Handler handler) {
  // The executor is read before the handler is moved into the erased wrapper, so it is not lost.
  boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler);
  return WakeHandler{std::move(ex), std::move(handler)};
}
}  // namespace

namespace detail {
struct WatchShared {
  struct Waiter {
    std::uint64_t id;
    WakeHandler handler;
  };

  std::mutex mutex;
  bool value = false;
  // A change is marked by the version rather than the value, so sending the same value twice still
  // wakes receivers.
  std::uint64_t version = 0;
  bool closed = false;
  // Counted so that send can fail once no receiver is left.
  int receivers = 0;
  // Ids let a cancellation find its own waiter even after other waiters have gone.
  std::uint64_t next_waiter = 0;
  std::list<Waiter> waiters;

  // Called with the mutex held; the handlers run later on their own executors.
  void wake_all() {
    for (auto& w : waiters) complete(std::move(w.handler), Wake::changed);
    waiters.clear();
  }
};
}  // namespace detail

WatchPair make_watch_channel(bool initial) {
  auto shared = std::make_shared<detail::WatchShared>();
  shared->value = initial;
  return WatchPair{WatchSender(shared), WatchReceiver(shared)};
}

WatchSender& WatchSender::operator=(WatchSender&& other) noexcept {
  if (this != &other) {
    // Closes the old channel first, so its receivers learn that their sender is gone.
    close();
    shared_ = std::move(other.shared_);
  }
  return *this;
}

WatchSender::~WatchSender() { close(); }

void WatchSender::close() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->wake_all();
  // Resetting makes any later close or destructor call return at once.
  shared_.reset();
}

Result<void> WatchSender::send(bool value) {
  std::lock_guard lock(shared_->mutex);
  // With no receivers, the value and version stay unchanged.
  if (shared_->receivers == 0) return err("channel closed");
  shared_->value = value;
  ++shared_->version;
  shared_->wake_all();
  return {};
}

WatchReceiver::WatchReceiver(std::shared_ptr<detail::WatchShared> shared) : shared_(std::move(shared)) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->receivers;
  // A new receiver starts at the current version, so only later sends count as changes for it.
  seen_version_ = shared_->version;
}

WatchReceiver::WatchReceiver(const WatchReceiver& other)
    : shared_(other.shared_), seen_version_(other.seen_version_) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->receivers;
}

WatchReceiver::WatchReceiver(WatchReceiver&& other) noexcept
    : shared_(std::move(other.shared_)), seen_version_(other.seen_version_) {}

WatchReceiver& WatchReceiver::operator=(WatchReceiver&& other) noexcept {
  if (this != &other) {
    // Moving the old state into a temporary lets that temporary's destructor give back the old
    // receiver count.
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
  // The local copy keeps the state alive across suspensions even if this receiver is moved.
  auto shared = shared_;
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      // Checked before closed, so a value sent just before the close is still reported once.
      if (shared->version != seen_version_) {
        seen_version_ = shared->version;
        co_return Result<void>{};
      }
      if (shared->closed) co_return err("channel closed");
    }
    const Wake wake = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Wake)>(
        [shared, seen = seen_version_](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          WakeHandler waiter = erase(std::move(handler));
          std::lock_guard lock(shared->mutex);
          // Rechecks under the mutex because a send or close may have happened between the unlock
          // above and this initiation; in that case it completes at once, and the loop decides
          // which of the two it was.
          if (shared->version != seen || shared->closed) {
            complete(std::move(waiter), Wake::changed);
            return;
          }
          const std::uint64_t id = shared->next_waiter++;
          shared->waiters.push_back({id, std::move(waiter)});
          // Without a connected slot, only send or close can wake this waiter.
          if (!slot.is_connected()) return;
          // A weak_ptr, so a pending cancellation handler does not keep the state alive.
          slot.assign([weak = std::weak_ptr(shared), id](boost::asio::cancellation_type) {
            auto s = weak.lock();
            if (!s) return;
            std::lock_guard lock(s->mutex);
            // If wake_all has already taken this waiter, the id is absent and the cancellation
            // does nothing.
            for (auto it = s->waiters.begin(); it != s->waiters.end(); ++it) {
              if (it->id != id) continue;
              complete(std::move(it->handler), Wake::cancelled);
              s->waiters.erase(it);
              return;
            }
          });
        },
        boost::asio::use_awaitable);
    // A changed wake only loops back. For example, with seen 3 a send makes the version 4, the
    // loop sees 4 ≠ 3, stores 4 and returns success.
    if (wake == Wake::cancelled) co_return err("cancelled");
  }
}

}  // namespace vorlane::websocket
