// The listener and the open connections of one server run: a cap on how many connections
// there may be, in all and from one address, and the stop that ends every one of them and
// waits until each has been counted out and the listener is closed.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/address.hpp>

#include "app/phone/phone_socket.h"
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
    // The run was stopped: the connection is ending because of it.
    bool stopped() const;
    // A wait given this slot ends when the run is stopped.
    boost::asio::cancellation_slot stop_slot();

   private:
    void attach_stream(PhoneSocket* stream);
    std::shared_ptr<RunConnections> owner_;
    std::shared_ptr<Entry> entry_;
  };

  enum class Refusal { stopped, at_cap, address_at_cap };
  // A place for a connection from `peer` whose stream lives on `strand`.
  static core::Result<Ticket, Refusal> admit(const std::shared_ptr<RunConnections>& self,
                                             boost::asio::any_io_executor strand, const boost::asio::ip::address& peer);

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

  const std::size_t cap_;
  const std::size_t cap_per_address_;
  std::mutex mutex_;
  bool closed_ = false;
  bool listening_ = true;
  std::unordered_set<std::shared_ptr<Entry>> open_;
  std::map<boost::asio::ip::address, std::size_t> per_address_;
  core::WatchPair drained_ = core::make_watch_channel(false);
};

}  // namespace vorlane::phone
