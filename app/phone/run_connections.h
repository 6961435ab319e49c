// The listener and the open connections of one server run: a cap on how many connections
// there may be, in all and from one address (where the oldest without unfinished links
// makes room for a new one), and the stop that ends every one of them and waits until each
// has been counted out and the listener is closed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/phone/phone_socket.h"
#include "app/phone/unfinished_links.h"
#include "core/result.h"
#include "core/runtime/watch_channel.h"

namespace vorlane::phone {

class RunConnections {
  struct Entry;

 public:
  RunConnections(std::size_t cap, std::size_t cap_per_address);
  RunConnections(const RunConnections&) = delete;
  RunConnections& operator=(const RunConnections&) = delete;

  // One open connection's place; given back when the ticket goes. Its methods run on the
  // connection's strand.
  class Ticket {
   public:
    Ticket(std::shared_ptr<RunConnections> owner, std::shared_ptr<Entry> entry);
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) = delete;
    ~Ticket();

    // While it lives, a stop closes the stream; a stop that came first closes it at once.
    class [[nodiscard]] Attachment {
     public:
      Attachment(Ticket& ticket, PhoneSocket& stream) : ticket_(ticket) { ticket_.attach_stream(&stream); }
      Attachment(const Attachment&) = delete;
      Attachment& operator=(const Attachment&) = delete;
      ~Attachment() { ticket_.attach_stream(nullptr); }

     private:
      Ticket& ticket_;
    };
    Attachment attach(PhoneSocket& stream) { return Attachment(*this, stream); }
    // The run closed the connection (a stop, or room for a newer one from its address):
    // the connection is ending because of it.
    bool stopped() const;
    // A wait given this slot ends when the run closes the connection.
    boost::asio::cancellation_slot stop_slot();
    // The connection's unfinished links; a connection with none may be closed for a newer one.
    const std::shared_ptr<UnfinishedLinks>& unfinished_links() const;

   private:
    void attach_stream(PhoneSocket* stream);
    std::shared_ptr<RunConnections> owner_;
    std::shared_ptr<Entry> entry_;
  };

  enum class Refusal { stopped, at_cap, address_at_cap };
  struct Admission {
    Ticket ticket;
    // The connection of the same address closed to make room, when the address was at its cap.
    std::optional<boost::asio::ip::tcp::endpoint> closed_for_room;
  };
  // A place for a connection from `peer` whose stream lives on `strand`. At the address's
  // cap the oldest connection of that address without unfinished links is closed for it;
  // when every one has some, the new one is refused.
  static core::Result<Admission, Refusal> admit(const std::shared_ptr<RunConnections>& self,
                                                boost::asio::any_io_executor strand,
                                                const boost::asio::ip::tcp::endpoint& peer);

  // Closes every open connection, each on its own strand, and refuses new ones. Any thread.
  void close_all();
  // The run no longer listens: its listener is closed, or it never bound. Any thread.
  void listener_closed();
  // Completes once close_all has run, every ticket is gone and the listener is closed.
  boost::asio::awaitable<void> drained();

  std::size_t cap() const { return cap_; }
  std::size_t cap_per_address() const { return cap_per_address_; }

 private:
  void release(const std::shared_ptr<Entry>& entry);
  void signal_if_drained();  // with mutex_ held
  static void close_on_its_strand(const std::shared_ptr<Entry>& entry);

  const std::size_t cap_;
  const std::size_t cap_per_address_;
  std::mutex mutex_;
  bool closed_ = false;
  bool listening_ = true;
  std::unordered_set<std::shared_ptr<Entry>> open_;
  // Each address's open connections, oldest first; one closed for room is taken out at once.
  std::map<boost::asio::ip::address, std::map<std::uint64_t, std::shared_ptr<Entry>>> per_address_;
  std::uint64_t admitted_ = 0;
  core::WatchPair drained_ = core::make_watch_channel(false);
};

}  // namespace vorlane::phone
