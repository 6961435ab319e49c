// The links a phone has sent that wait for places to be fetched, in the order sent, so that
// the phone's next messages (its pings and its close among them) are still read while its
// places are full. Bounded per connection in links and in bytes, and in bytes across all
// connections by the message budget; a link that finds the queue empty is always taken.
// Used on the connection's strand only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/phone/message_budget.h"
#include "app/phone/server_state.h"
#include "app/phone/unfinished_links.h"

namespace vorlane::phone {

class LinkQueue {
 public:
  // What one waiting link is counted as besides its text: its entry, its set node.
  static constexpr std::uint64_t kEntryBytes = 128;

  // `budget` may be null: no budget applies.
  LinkQueue(const boost::asio::any_io_executor& strand, LinkQueueBounds bounds, MessageBudget* budget);
  LinkQueue(const LinkQueue&) = delete;
  LinkQueue& operator=(const LinkQueue&) = delete;

  // The budget a link's place in the queue takes, given back when the room goes unused or
  // the link leaves the queue.
  class [[nodiscard]] Room {
   public:
    Room(MessageBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Room(Room&& other) noexcept : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_) {}
    Room& operator=(Room&&) = delete;
    ~Room() {
      if (budget_ != nullptr) budget_->give_back(bytes_);
    }
    std::uint64_t bytes() const { return bytes_; }

   private:
    MessageBudget* budget_;
    std::uint64_t bytes_;
  };

  // Waits until a link of `length` bytes fits; nothing when `stop` cancelled the wait.
  boost::asio::awaitable<std::optional<Room>> room_for(std::size_t length, boost::asio::cancellation_slot stop);
  void push(LinkText url, Room room, UnfinishedLinks::Mark mark);

  // The oldest link, waiting for one; null once no link is left and none will come.
  boost::asio::awaitable<const LinkText*> next();
  struct Taken {
    LinkText url;
    UnfinishedLinks::Mark mark;
  };
  // Takes the oldest link out; its room is given back.
  Taken pop();
  // The connection reads no more links.
  void end_of_links();

  std::size_t size() const { return waiting_.size(); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  struct Waiting {
    LinkText url;
    Room room;
    UnfinishedLinks::Mark mark;
  };
  std::optional<Room> try_room(std::uint64_t bytes);

  const LinkQueueBounds bounds_;
  MessageBudget* budget_;
  std::deque<Waiting> waiting_;
  std::uint64_t bytes_ = 0;
  bool ended_ = false;
  // Wake-ups on the strand: a wait on a timer that never expires, ended by cancel().
  boost::asio::steady_timer room_freed_;
  bool room_was_freed_ = false;
  boost::asio::steady_timer link_arrived_;
};

}  // namespace vorlane::phone
