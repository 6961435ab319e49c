// An async mutex for tasks on the runtime: waiters queue in arrival order and resume on
// their own executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/runtime/async_semaphore.h"

namespace core {

class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;

  // Waits in turn behind the holder and earlier waiters.
  boost::asio::awaitable<Guard> lock() { return places_.acquire(); }

 private:
  AsyncSemaphore places_{1};
};

}  // namespace core
