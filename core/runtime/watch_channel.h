// A latest-value channel of one flag: the sender stores a value and advances a version;
// receivers wait for a newer version or for the sender to be gone. Asio has none.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"

namespace core {

namespace detail {
struct WatchShared;
}

class WatchReceiver;

class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchShared> shared) : shared_(std::move(shared)) {}
  WatchSender(WatchSender&&) noexcept = default;
  // NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
  WatchSender& operator=(WatchSender&& other) noexcept;
  // NOLINTNEXTLINE(bugprone-exception-escape): wakes post to executors that awaiting tasks always carry
  ~WatchSender();

  // Stores the value and wakes every waiting receiver. Error "channel closed" when no
  // receiver is left.
  Result<void> send(bool value);

 private:
  friend class WatchReceiver;
  void close();
  std::shared_ptr<detail::WatchShared> shared_;
};

class WatchReceiver {
 public:
  explicit WatchReceiver(std::shared_ptr<detail::WatchShared> shared);
  // A second receiver at this one's version.
  WatchReceiver(const WatchReceiver& other);
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver(WatchReceiver&& other) noexcept;
  WatchReceiver& operator=(WatchReceiver&& other) noexcept;
  ~WatchReceiver();

  // Completes when the version differs from the last one seen (which it then marks
  // seen) or the channel is closed (error "channel closed").
  boost::asio::awaitable<Result<void>> changed();
  bool value() const;
  bool same_channel(const WatchSender& sender) const;

 private:
  friend class WatchSender;
  std::shared_ptr<detail::WatchShared> shared_;
  std::uint64_t seen_version_ = 0;
};

struct WatchPair {
  WatchSender sender;
  WatchReceiver receiver;
};

WatchPair make_watch_channel(bool initial);

}  // namespace core
