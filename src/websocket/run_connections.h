// The listener and the open connections of one server run: a cap on how many connections
// there may be, and the stop that ends every one of them and waits until each has been
// counted out and the listener is closed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_set>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "src/websocket/phone_socket.h"
#include "src/websocket/watch_channel.h"

namespace vorlane::websocket {

class RunConnections {
  struct Entry;

 public:
  explicit RunConnections(std::size_t cap);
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

   private:
    void attach_stream(PhoneSocket* stream);
    std::shared_ptr<RunConnections> owner_;
    std::shared_ptr<Entry> entry_;
  };

  enum class Refusal { stopped, at_cap };
  // A place for a connection whose stream lives on `strand`.
  static Result<Ticket, Refusal> admit(const std::shared_ptr<RunConnections>& self,
                                       boost::asio::any_io_executor strand);

  // Closes every open connection, each on its own strand, and refuses new ones. Any thread.
  void close_all();
  // The run no longer listens: its listener is closed, or it never bound. Any thread.
  void listener_closed();
  // Completes once close_all has run, every ticket is gone and the listener is closed.
  boost::asio::awaitable<void> drained();

  std::size_t cap() const { return cap_; }

 private:
  void release(const std::shared_ptr<Entry>& entry);
  void signal_if_drained();  // with mutex_ held

  const std::size_t cap_;
  std::mutex mutex_;
  bool closed_ = false;
  bool listening_ = true;
  std::unordered_set<std::shared_ptr<Entry>> open_;
  WatchPair drained_ = make_watch_channel(false);
};

}  // namespace vorlane::websocket
