/*
 * Builds a run state with no clients counted and a shutdown watch that starts false, and hands it
 * out only while its async mutex is held.
 */
#include "app/phone/server_state.h"

namespace vorlane {

ServerState ServerState::make() {
  auto [tx, rx] = core::make_watch_channel(false);
  return ServerState{std::make_shared<std::atomic<std::uint64_t>>(0), std::move(tx), std::move(rx), false, {}, {}, {}};
}

boost::asio::awaitable<ManagedServerState::Locked> ManagedServerState::lock() {
  auto guard = co_await mutex_.lock();
  co_return Locked(std::move(guard), state_);
}

}  // namespace vorlane
