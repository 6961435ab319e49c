#include "app/phone/run_connections.h"

#include <vector>

#include <boost/asio/post.hpp>

namespace vorlane::phone {

// What the stop and the connection share; `stream`, `stopped` and `stop_waits` are touched
// on the connection's strand only.
struct RunConnections::Entry {
  boost::asio::any_io_executor strand;
  boost::asio::ip::address peer;
  PhoneSocket* stream = nullptr;
  bool stopped = false;
  boost::asio::cancellation_signal stop_waits;
};

RunConnections::RunConnections(std::size_t cap, std::size_t cap_per_address)
    : cap_(cap), cap_per_address_(cap_per_address) {}

RunConnections::Ticket::Ticket(std::shared_ptr<RunConnections> owner, std::shared_ptr<Entry> entry)
    : owner_(std::move(owner)), entry_(std::move(entry)) {}

RunConnections::Ticket::~Ticket() {
  if (owner_) owner_->release(entry_);
}

void RunConnections::Ticket::attach_stream(PhoneSocket* stream) {
  entry_->stream = stream;
  if (stream != nullptr && entry_->stopped) stream->close();
}

bool RunConnections::Ticket::stopped() const { return entry_->stopped; }

boost::asio::cancellation_slot RunConnections::Ticket::stop_slot() { return entry_->stop_waits.slot(); }

core::Result<RunConnections::Ticket, RunConnections::Refusal> RunConnections::admit(
    const std::shared_ptr<RunConnections>& self, boost::asio::any_io_executor strand,
    const boost::asio::ip::address& peer) {
  auto entry = std::make_shared<Entry>();
  entry->strand = std::move(strand);
  entry->peer = peer;
  std::lock_guard lock(self->mutex_);
  if (self->closed_) return core::Err<Refusal>{Refusal::stopped};
  if (self->open_.size() >= self->cap_) return core::Err<Refusal>{Refusal::at_cap};
  std::size_t& from_peer = self->per_address_[peer];
  if (from_peer >= self->cap_per_address_) return core::Err<Refusal>{Refusal::address_at_cap};
  ++from_peer;
  self->open_.insert(entry);
  return Ticket(self, std::move(entry));
}

void RunConnections::close_all() {
  std::vector<std::shared_ptr<Entry>> open;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    open.assign(open_.begin(), open_.end());
    signal_if_drained();
  }
  for (auto& entry : open) {
    boost::asio::post(entry->strand, [entry] {
      entry->stopped = true;
      if (entry->stream != nullptr) entry->stream->close();
      entry->stop_waits.emit(boost::asio::cancellation_type::terminal);
    });
  }
}

void RunConnections::listener_closed() {
  std::lock_guard lock(mutex_);
  listening_ = false;
  signal_if_drained();
}

void RunConnections::release(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  open_.erase(entry);
  if (auto it = per_address_.find(entry->peer); it != per_address_.end() && --it->second == 0) per_address_.erase(it);
  signal_if_drained();
}

void RunConnections::signal_if_drained() {
  if (closed_ && open_.empty() && !listening_ && !drained_.receiver.value()) (void)drained_.sender.send(true);
}

boost::asio::awaitable<void> RunConnections::drained() {
  core::WatchReceiver receiver(drained_.receiver);
  while (!receiver.value()) {
    const core::Result<void> changed = co_await receiver.changed();
    if (!changed) break;
  }
}

}  // namespace vorlane::phone
