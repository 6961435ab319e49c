/*
 * Keeps a phone's waiting links in a deque and wakes the reading and fetching sides through two
 * timers that never expire and are only cancelled. room_for loops on try_room and parks on
 * room_freed_ until pop frees a place or `stop` cancels the wait. next parks on link_arrived_
 * until push or end_of_links.
 */
#include "app/phone/link_queue.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorlane::phone {

namespace asio = boost::asio;

LinkQueue::LinkQueue(const asio::any_io_executor& strand, LinkQueueBounds bounds, MessageBudget* budget)
    : bounds_(bounds), budget_(budget), room_freed_(strand), link_arrived_(strand) {}

std::optional<LinkQueue::Room> LinkQueue::try_room(std::uint64_t bytes) {
  if (waiting_.empty()) {
    // The link is in memory already, and its message passed the budget as it arrived.
    if (budget_ != nullptr) budget_->hold(bytes);
    return Room(budget_, bytes);
  }
  // With links queued, a link fits only under both bounds; the subtraction form keeps bytes_ +
  // bytes from overflowing.
  if (waiting_.size() >= bounds_.links || bytes_ > bounds_.bytes || bytes > bounds_.bytes - bytes_) {
    return std::nullopt;
  }
  if (budget_ != nullptr && !budget_->take_within(bytes)) return std::nullopt;
  return Room(budget_, bytes);
}

asio::awaitable<std::optional<LinkQueue::Room>> LinkQueue::room_for(std::size_t length, asio::cancellation_slot stop) {
  const std::uint64_t bytes = length + kEntryBytes;
  for (;;) {
    if (auto room = try_room(bytes)) co_return room;
    room_was_freed_ = false;
    // room_was_freed_ tells pop's cancel apart from `stop`'s, since both end the wait with
    // operation_aborted.
    room_freed_.expires_at(asio::steady_timer::time_point::max());
    auto freed = room_freed_.async_wait(asio::bind_cancellation_slot(stop, asio::as_tuple(asio::use_awaitable)));
    co_await std::move(freed);
    if (!room_was_freed_) co_return std::nullopt;
  }
}

void LinkQueue::push(LinkText url, Room room, UnfinishedLinks::Mark mark) {
  bytes_ += room.bytes();
  waiting_.push_back(Waiting{std::move(url), std::move(room), std::move(mark)});
  link_arrived_.cancel();
}

asio::awaitable<const LinkText*> LinkQueue::next() {
  for (;;) {
    // The link stays in the queue until pop, so the pointer is valid only until then.
    if (!waiting_.empty()) co_return &waiting_.front().url;
    if (ended_) co_return nullptr;
    link_arrived_.expires_at(asio::steady_timer::time_point::max());
    auto arrived = link_arrived_.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await std::move(arrived);
  }
}

LinkQueue::Taken LinkQueue::pop() {
  Waiting& oldest = waiting_.front();
  Taken taken{std::move(oldest.url), std::move(oldest.mark)};
  bytes_ -= oldest.room.bytes();
  waiting_.pop_front();
  // This is set before cancel so that the woken room_for sees a freed place and retries.
  room_was_freed_ = true;
  room_freed_.cancel();
  return taken;
}

void LinkQueue::end_of_links() {
  ended_ = true;
  link_arrived_.cancel();
}

}  // namespace vorlane::phone
