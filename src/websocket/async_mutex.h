// An async mutex for tasks on the runtime: waiters queue in arrival order and resume on
// their own executor.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "src/websocket/async_semaphore.h"

namespace vorlane::websocket {

class AsyncMutex {
 public:
  using Guard = AsyncSemaphore::Permit;

  // Waits in turn behind the holder and earlier waiters.
  boost::asio::awaitable<Guard> lock() { return places_.acquire(); }

 private:
  AsyncSemaphore places_{1};
};

}  // namespace vorlane::websocket
