/*
 * Keeps the connection table of one server run under mutex_. admit checks the total and
 * per-address caps and records an Entry, a Ticket's destructor gives the entry back through
 * release, and close_all marks the run closed and posts a close to each open connection's strand.
 * Closing on the strand lets the close set stopped, close the attached stream and cancel waits
 * without racing the connection's own code. The drained watch turns true once the run is closed,
 * no entry is open and the listener has closed, whichever of close_all, release or listener_closed
 * comes last.
 */
#include "app/phone/run_connections.h"

#include <algorithm>
#include <vector>

#include <boost/asio/post.hpp>

namespace vorlane::phone {

// What the run's closing of a connection (a stop, or room for a newer one from its address)
// and the connection share; `stream`, `stopped` and `stop_waits` are touched on the
// connection's strand only.
struct RunConnections::Entry {
  boost::asio::any_io_executor strand;
  boost::asio::ip::tcp::endpoint peer;
  std::uint64_t order = 0;  // of admission within the run
  std::shared_ptr<UnfinishedLinks> links = std::make_shared<UnfinishedLinks>();
  // Null while no Attachment lives; a close that runs then only sets stopped, and attach_stream
  // closes the stream when one is attached.
  PhoneSocket* stream = nullptr;
  bool stopped = false;
  boost::asio::cancellation_signal stop_waits;
};

RunConnections::RunConnections(std::size_t cap, std::size_t cap_per_address)
    : cap_(cap), cap_per_address_(cap_per_address) {}

RunConnections::Ticket::Ticket(std::shared_ptr<RunConnections> owner, std::shared_ptr<Entry> entry)
    : owner_(std::move(owner)), entry_(std::move(entry)) {}

// A moved-from ticket has a null owner_ and releases nothing.
RunConnections::Ticket::~Ticket() {
  if (owner_) owner_->release(entry_);
}

void RunConnections::Ticket::attach_stream(PhoneSocket* stream) {
  entry_->stream = stream;
  // A stop that ran before the stream was attached found no stream to close, so the stream is
  // closed here.
  if (stream != nullptr && entry_->stopped) stream->close();
}

bool RunConnections::Ticket::stopped() const { return entry_->stopped; }

boost::asio::cancellation_slot RunConnections::Ticket::stop_slot() { return entry_->stop_waits.slot(); }

const std::shared_ptr<UnfinishedLinks>& RunConnections::Ticket::unfinished_links() const { return entry_->links; }

core::Result<RunConnections::Admission, RunConnections::Refusal> RunConnections::admit(
    const std::shared_ptr<RunConnections>& self, boost::asio::any_io_executor strand,
    const boost::asio::ip::tcp::endpoint& peer) {
  auto entry = std::make_shared<Entry>();
  entry->strand = std::move(strand);
  entry->peer = peer;
  // This entry is closed only after the lock is dropped; it has already left per_address_ by then,
  // so no later admit can pick it again.
  std::shared_ptr<Entry> closed_for_room;
  {
    std::lock_guard lock(self->mutex_);
    if (self->closed_) return core::Err<Refusal>{Refusal::stopped};
    if (self->open_.size() >= self->cap_) return core::Err<Refusal>{Refusal::at_cap};
    // operator[] creates an empty map for a new address, and release erases that map once it is
    // empty again.
    auto& from_peer = self->per_address_[peer.address()];
    if (from_peer.size() >= self->cap_per_address_) {
      // A phone that comes back is never locked out by connections it left behind.
      auto idle = std::find_if(from_peer.begin(), from_peer.end(),
                               [](const auto& open) { return open.second->links->count() == 0; });
      if (idle == from_peer.end()) return core::Err<Refusal>{Refusal::address_at_cap};
      // For example, with a per-address cap of 2 and entries 3 (with links) and 5 (idle), entry 5
      // is closed and the new one takes its place.
      closed_for_room = std::move(idle->second);
      from_peer.erase(idle);
    }
    // admitted_ only grows, so orders are unique and each address's map stays oldest first.
    entry->order = self->admitted_++;
    from_peer.emplace(entry->order, entry);
    self->open_.insert(entry);
  }
  Admission admission{Ticket(self, std::move(entry)), std::nullopt};
  if (closed_for_room) {
    admission.closed_for_room = closed_for_room->peer;
    close_on_its_strand(closed_for_room);
  }
  return admission;
}

void RunConnections::close_on_its_strand(const std::shared_ptr<Entry>& entry) {
  boost::asio::post(entry->strand, [entry] {
    // stopped is set first so that a later attach_stream closes its stream at once.
    entry->stopped = true;
    if (entry->stream != nullptr) entry->stream->close();
    // Terminal cancellation ends any wait that was given this entry's stop_slot.
    entry->stop_waits.emit(boost::asio::cancellation_type::terminal);
  });
}

void RunConnections::close_all() {
  std::vector<std::shared_ptr<Entry>> open;
  {
    std::lock_guard lock(mutex_);
    // A second call does nothing, because the connections were already sent their close.
    if (closed_) return;
    closed_ = true;
    open.assign(open_.begin(), open_.end());
    // Checked here for a run with no open connections and a closed listener, where no later
    // release would signal.
    signal_if_drained();
  }
  for (auto& entry : open) close_on_its_strand(entry);
}

void RunConnections::listener_closed() {
  std::lock_guard lock(mutex_);
  listening_ = false;
  signal_if_drained();
}

void RunConnections::release(const std::shared_ptr<Entry>& entry) {
  std::lock_guard lock(mutex_);
  open_.erase(entry);
  if (auto it = per_address_.find(entry->peer.address()); it != per_address_.end()) {
    // Erasing by order removes only this entry; an entry already taken out for room is simply not
    // found.
    it->second.erase(entry->order);
    if (it->second.empty()) per_address_.erase(it);
  }
  signal_if_drained();
}

void RunConnections::signal_if_drained() {
  // The receiver's value keeps later releases from sending true a second time.
  if (closed_ && open_.empty() && !listening_ && !drained_.receiver.value()) (void)drained_.sender.send(true);
}

boost::asio::awaitable<void> RunConnections::drained() {
  core::WatchReceiver receiver(drained_.receiver);
  while (!receiver.value()) {
    const core::Result<void> changed = co_await receiver.changed();
    // A failed change ends the wait even though the value never turned true.
    if (!changed) break;
  }
}

}  // namespace vorlane::phone
