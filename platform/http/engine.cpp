// libcurl's socket-action interface on Asio: libcurl says which sockets to watch and when
// to time out; the strand waits for them and hands readiness back. Hand-written: Debian
// packages no Asio binding for libcurl.
#include "platform/http/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

namespace platform::http::detail {

namespace asio = boost::asio;

boost::asio::execution_context::id Pools::id;

std::string setup_error(const char* option, CURLcode code) {
  return fmt::format("{}: {}", option, curl_easy_strerror(code));
}

struct Engine::Watch {
  Watch(const asio::strand<asio::io_context::executor_type>& strand, curl_socket_t s) : descriptor(strand, s), fd(s) {}
  asio::posix::stream_descriptor descriptor;  // never closes: the socket is libcurl's
  curl_socket_t fd;
  int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
  bool waiting_in = false;
  bool waiting_out = false;
  bool action_posted = false;
  bool live = true;
};

struct Engine::Op {
  std::uint64_t id = 0;
  Hop hop;
  std::unique_ptr<Completion> completion;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HopResult result;
  bool head_done = false;
  std::optional<std::string> location;
  std::vector<std::string> content_lengths;  // the values of this head's Content-Length lines
  bool transfer_coded = false;               // this head has a Transfer-Encoding line
  std::vector<std::string> vetted_peers;     // addresses the filter allowed in this hop
  std::optional<asio::steady_timer> deadline;

  ~Op() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
};

namespace {

// Enough for a burst of links, and a bound on the descriptors they take; the user's own
// fetches come one at a time.
constexpr long kOthersConnections = 256;
constexpr long kUserConnections = 16;

bool is_followed(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

struct Peer {
  std::string address;
  int port = 0;
};

Peer peer_of(const sockaddr* address) {
  char ip[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
    port = ntohs(v4->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    inet_ntop(AF_INET6, &v6->sin6_addr, ip, sizeof ip);
    port = ntohs(v6->sin6_port);
  }
  return {ip, port};
}

std::string peer_key(const Peer& peer) { return fmt::format("{}:{}", peer.address, peer.port); }

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

// Why the Content-Length lines of a head leave its body's length unclear, if they do: a
// value that is no number, or two that differ (RFC 9112, 6.3). A line may list the same
// value several times; a Transfer-Encoding overrides them all.
std::optional<std::string> framing_error(const std::vector<std::string>& values, bool transfer_coded) {
  if (transfer_coded) return std::nullopt;
  std::optional<std::string_view> first;
  for (const std::string& line : values) {
    std::string_view rest = line;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view value = trim_blanks(rest.substr(0, comma));
      if (!is_digits(value)) return fmt::format("invalid Content-Length header: {}", line);
      const std::string_view number = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
      if (!first) first = number;
      if (number != *first) return fmt::format("conflicting Content-Length headers: {} and {}", *first, number);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

// The hop's callbacks, all run inside curl_multi_socket_action on the strand.
namespace {

bool ask_filter(Engine::Op& op, const sockaddr* address, socklen_t length) {
  const auto& allow = op.hop.request->allow_peer;
  if (!allow) return true;
  Peer peer = peer_of(address);
  std::string key = peer_key(peer);
  for (const auto& k : op.vetted_peers) {
    if (k == key) return true;
  }
  if (!allow(address, length)) {
    op.result.peer_refused = true;
    op.result.refused_peer = std::move(key);
    op.result.refused_address = std::move(peer.address);
    return false;
  }
  op.vetted_peers.push_back(std::move(key));
  return true;
}

// At the end of each head: interim heads pass, a followed redirect and a failed status end
// the hop (their bodies are never read), a 2xx head lets the body come.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& op = *static_cast<Engine::Op*>(user);
  const std::size_t length = size * count;
  if (op.head_done) return length;  // trailers
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    op.location.reset();
    op.content_lengths.clear();
    op.transfer_coded = false;
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    op.location = std::string(trim_blanks(line.substr(9)));
    return length;
  }
  if (starts_with_ignoring_case(line, "content-length:")) {
    op.content_lengths.emplace_back(trim_blanks(line.substr(15)));
    return length;
  }
  if (starts_with_ignoring_case(line, "transfer-encoding:")) {
    op.transfer_coded = true;
    return length;
  }
  if (line != "\r\n" && line != "\n") return length;

  long code = 0;
  curl_easy_getinfo(op.easy, CURLINFO_RESPONSE_CODE, &code);
  // An interim head; 101 is none: we never ask to switch protocols, and libcurl reads
  // what follows it as the body.
  if (code >= 100 && code <= 199 && code != 101) return length;
  op.head_done = true;
  op.result.status = code;
  if (is_followed(code) && op.location && !op.location->empty()) {
    op.result.redirect = true;
    op.result.location = std::move(*op.location);
    return 0;
  }
  op.result.head_received = true;
  curl_off_t declared = -1;
  if (curl_easy_getinfo(op.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK && declared >= 0) {
    op.result.content_length = static_cast<std::uint64_t>(declared);
  }
  if (code < 200 || code > 299) return 0;
  // Ending the hop here closes the connection with the body unread.
  if (!op.hop.page_allowed) {
    op.result.page_refused = true;
    return 0;
  }
  if (auto why = framing_error(op.content_lengths, op.transfer_coded)) {
    op.result.framing_error = std::move(*why);
    return 0;
  }
  if (op.result.content_length && !op.transfer_coded) {
    if (*op.result.content_length > op.hop.request->max_body_bytes) {
      op.result.body_too_large = true;
      return 0;
    }
    // Room for the declared body at once: growing by doubling would copy it on the way
    // and hold up to twice its size.
    op.result.body.reserve(static_cast<std::size_t>(*op.result.content_length));
  }
  if (op.hop.request->on_head) op.hop.request->on_head(op.result.content_length);
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& op = *static_cast<Engine::Op*>(user);
  const std::size_t length = size * count;
  const std::size_t total = op.result.body.size() + length;
  if (total > op.hop.request->max_body_bytes) {
    op.result.body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!op.result.body_lease.resize(total)) {
    op.result.body_too_large = true;
    op.result.over_budget = true;
    return CURL_WRITEFUNC_ERROR;
  }
  op.result.body.append(data, length);
  if (op.hop.request->on_chunk) op.hop.request->on_chunk(length);
  return length;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& op = *static_cast<Engine::Op*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && !ask_filter(op, &address->addr, address->addrlen)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Also runs for pooled connections, which the filter of this hop has not seen yet.
int on_request_ready(void* user, char* primary_ip, char*, int primary_port, int) {
  auto& op = *static_cast<Engine::Op*>(user);
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, primary_ip, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(primary_port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, primary_ip, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(primary_port));
    length = sizeof *v6;
  }
  if (length != 0 && !ask_filter(op, reinterpret_cast<const sockaddr*>(&storage), length)) {
    return CURL_PREREQFUNC_ABORT;
  }
  op.result.connection_open = true;
  op.result.peer_refused = false;  // an earlier refused address of this hop was passed over
  return CURL_PREREQFUNC_OK;
}

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw std::runtime_error(setup_error(what, code));
}

template <class T>
void set(CURL* easy, CURLoption option, T value, const char* what) {
  check(curl_easy_setopt(easy, option, value), what);
}

void set_up(Engine::Op& op, CURLSH* share) {
  const Request& r = *op.hop.request;
  CURL* e = op.easy;
  set(e, CURLOPT_URL, op.hop.url.c_str(), "CURLOPT_URL");
  set(e, CURLOPT_PRIVATE, static_cast<void*>(&op), "CURLOPT_PRIVATE");
  set(e, CURLOPT_SHARE, share, "CURLOPT_SHARE");
  set(e, CURLOPT_NOSIGNAL, 1L, "CURLOPT_NOSIGNAL");
  // A transfer that ends or is removed while its name lookup runs leaves the lookup's
  // thread to finish alone: otherwise libcurl waits for it, on the strand, and a lookup
  // that hangs stops every transfer of the pool.
  set(e, CURLOPT_QUICK_EXIT, 1L, "CURLOPT_QUICK_EXIT");
  set(e, CURLOPT_ERRORBUFFER, op.error, "CURLOPT_ERRORBUFFER");
  set(e, CURLOPT_USERAGENT, r.user_agent.c_str(), "CURLOPT_USERAGENT");
  set(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), "CURLOPT_HTTP_VERSION");
  const char* protocols = r.https_only ? "https" : "http,https";
  set(e, CURLOPT_PROTOCOLS_STR, protocols, "CURLOPT_PROTOCOLS_STR");
  set(e, CURLOPT_FOLLOWLOCATION, 0L, "CURLOPT_FOLLOWLOCATION");
  set(e, CURLOPT_CONNECTTIMEOUT_MS, op.hop.connect_timeout_ms, "CURLOPT_CONNECTTIMEOUT_MS");
  if (op.hop.deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*op.hop.deadline - std::chrono::steady_clock::now());
    set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)), "CURLOPT_TIMEOUT_MS");
  }
  if (r.stall_timeout.count() > 0) {
    set(e, CURLOPT_LOW_SPEED_LIMIT, 1L, "CURLOPT_LOW_SPEED_LIMIT");
    set(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>((r.stall_timeout.count() + 999) / 1000), "CURLOPT_LOW_SPEED_TIME");
  }
  set(e, CURLOPT_SSL_VERIFYPEER, 1L, "CURLOPT_SSL_VERIFYPEER");
  set(e, CURLOPT_SSL_VERIFYHOST, 2L, "CURLOPT_SSL_VERIFYHOST");
  if (!r.ca_file.empty()) set(e, CURLOPT_CAINFO, r.ca_file.c_str(), "CURLOPT_CAINFO");
  for (const auto& entry : r.resolve) {
    curl_slist* next = curl_slist_append(op.resolve, entry.c_str());
    if (next == nullptr) throw std::runtime_error("out of memory");
    op.resolve = next;
  }
  if (op.resolve != nullptr) set(e, CURLOPT_RESOLVE, op.resolve, "CURLOPT_RESOLVE");
  for (const auto& line : r.headers) {
    curl_slist* next = curl_slist_append(op.headers, line.c_str());
    if (next == nullptr) throw std::runtime_error("out of memory");
    op.headers = next;
  }
  if (op.headers != nullptr) set(e, CURLOPT_HTTPHEADER, op.headers, "CURLOPT_HTTPHEADER");
  // A proxy's CONNECT answer would otherwise look like the final response head.
  set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, "CURLOPT_SUPPRESS_CONNECT_HEADERS");
  set(e, CURLOPT_HEADERFUNCTION, on_header, "CURLOPT_HEADERFUNCTION");
  set(e, CURLOPT_HEADERDATA, static_cast<void*>(&op), "CURLOPT_HEADERDATA");
  set(e, CURLOPT_WRITEFUNCTION, on_body, "CURLOPT_WRITEFUNCTION");
  set(e, CURLOPT_WRITEDATA, static_cast<void*>(&op), "CURLOPT_WRITEDATA");
  set(e, CURLOPT_PREREQFUNCTION, on_request_ready, "CURLOPT_PREREQFUNCTION");
  set(e, CURLOPT_PREREQDATA, static_cast<void*>(&op), "CURLOPT_PREREQDATA");
  if (r.allow_peer) {
    set(e, CURLOPT_PROXY, "", "CURLOPT_PROXY");
    set(e, CURLOPT_OPENSOCKETFUNCTION, on_open_socket, "CURLOPT_OPENSOCKETFUNCTION");
    set(e, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&op), "CURLOPT_OPENSOCKETDATA");
  }
}

void check_multi(CURLMcode code, const char* what) {
  if (code != CURLM_OK) throw std::runtime_error(fmt::format("{}: {}", what, curl_multi_strerror(code)));
}

}  // namespace

Engine::Engine(asio::io_context& io, long max_connections) : io_(io), strand_(asio::make_strand(io)), timer_(strand_) {
  // Built here so that they are older services than this one: they are shut down after it
  // and outlive the descriptors it releases then.
  { asio::posix::stream_descriptor unused(strand_); }
  static std::once_flag global_init;
  std::call_once(global_init, [] {
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      throw std::runtime_error(fmt::format("Failed to create HTTP client: {}", curl_easy_strerror(rc)));
    }
  });
  multi_ = curl_multi_init();
  share_ = curl_share_init();
  if (multi_ == nullptr || share_ == nullptr) throw std::runtime_error("Failed to create HTTP client: out of memory");
  // Every handle is used on the strand only, so the share needs no locks.
  if (curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
    throw std::runtime_error("Failed to create HTTP client: no TLS session sharing");
  }
  // Transfers beyond this wait inside libcurl for a connection, so that a burst of links
  // cannot take every descriptor of the process.
  check_multi(curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, max_connections),
              "CURLMOPT_MAX_TOTAL_CONNECTIONS");
  check_multi(curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket), "CURLMOPT_SOCKETFUNCTION");
  check_multi(curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this), "CURLMOPT_SOCKETDATA");
  check_multi(curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer), "CURLMOPT_TIMERFUNCTION");
  check_multi(curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this), "CURLMOPT_TIMERDATA");
}

// NOLINTNEXTLINE(bugprone-exception-escape): a timer cancel throws only when the reactor is broken
Engine::~Engine() { shutdown(); }

void Engine::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  for (auto& [id, op] : ops_) curl_multi_remove_handle(multi_, op->easy);
  ops_.clear();
  boost::system::error_code ignored;
  timer_.cancel();
  curl_multi_cleanup(multi_);
  multi_ = nullptr;
  for (auto& [fd, watch] : watches_) {
    watch->live = false;
    watch->descriptor.cancel(ignored);
    watch->descriptor.release();
  }
  watches_.clear();
  touched_.clear();
  curl_share_cleanup(share_);
  share_ = nullptr;
}

void Engine::start(Hop hop, std::unique_ptr<Completion> completion, asio::cancellation_slot slot) {
  auto op = std::make_unique<Op>();
  op->id = next_id_.fetch_add(1);
  op->hop = std::move(hop);
  op->completion = std::move(completion);
  if (op->hop.request->body_budget) op->result.body_lease = op->hop.request->body_budget->lease();
  // Cancellation only asks the strand; a request for a finished hop finds nothing.
  if (slot.is_connected()) {
    slot.assign([this, id = op->id](asio::cancellation_type) { asio::post(strand_, [this, id] { cancel(id); }); });
  }
  asio::post(strand_, [this, op = std::move(op)]() mutable { begin(std::move(op)); });
}

void Engine::begin(std::unique_ptr<Op> op) {
  op->easy = curl_easy_init();
  try {
    if (op->easy == nullptr) throw std::runtime_error("Failed to create HTTP client: no transfer handle");
    set_up(*op, share_);
    check_multi(curl_multi_add_handle(multi_, op->easy), "curl_multi_add_handle");
  } catch (const std::exception& e) {
    op->result.code = CURLE_FAILED_INIT;
    op->result.error_detail = e.what();
    complete(std::move(op));
    return;
  }
  const std::uint64_t id = op->id;
  // libcurl times a transfer out only once it has a connection; one still queued for a
  // connection at the deadline ends here.
  if (op->hop.deadline) {
    op->deadline.emplace(strand_, *op->hop.deadline);
    op->deadline->async_wait([this, id](const boost::system::error_code& ec) {
      if (!ec) expire(id);
    });
  }
  ops_.emplace(id, std::move(op));
}

// The hop, out of the engine and of libcurl; nothing when it has already ended.
std::unique_ptr<Engine::Op> Engine::take(std::uint64_t id) {
  auto it = ops_.find(id);
  if (it == ops_.end()) return nullptr;
  std::unique_ptr<Op> op = std::move(it->second);
  ops_.erase(it);
  curl_multi_remove_handle(multi_, op->easy);
  return op;
}

void Engine::cancel(std::uint64_t id) {
  std::unique_ptr<Op> op = take(id);
  if (!op) return;
  op->result = HopResult{};
  op->result.cancelled = true;
  complete(std::move(op));
  after_action(nullptr);
}

void Engine::expire(std::uint64_t id) {
  std::unique_ptr<Op> op = take(id);
  if (!op) return;
  const auto written = fmt::format_to_n(op->error, sizeof op->error - 1, "Operation timed out after {} milliseconds",
                                        op->hop.request->total_timeout.count());
  *written.out = '\0';
  finish(std::move(op), CURLE_OPERATION_TIMEDOUT);
  after_action(nullptr);
}

// Completes a hop that libcurl has let go of with its outcome.
void Engine::finish(std::unique_ptr<Op> op, CURLcode code) {
  HopResult& r = op->result;
  r.code = code;
  r.error_detail = op->error[0] != '\0' ? op->error : curl_easy_strerror(code);
  const char* effective = nullptr;
  if (curl_easy_getinfo(op->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    r.effective_url = effective;
  }
  complete(std::move(op));
}

// Hands the result to the awaiting task on its own executor, never inline: the task may
// go on to parse a page, which must not hold the strand.
void Engine::complete(std::unique_ptr<Op> op) {
  std::unique_ptr<Completion> completion = std::move(op->completion);
  HopResult result = std::move(op->result);
  result.url = std::move(op->hop.url);
  op.reset();
  completion->post(std::move(result));
}

void Engine::collect_done() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    void* user = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    const CURLcode code = message->data.result;  // the message is gone once the handle is removed
    std::unique_ptr<Op> op = take(static_cast<Op*>(user)->id);
    if (op) finish(std::move(op), code);
  }
}

void Engine::on_ready(const std::shared_ptr<Watch>& watch, int flags) {
  if (!watch->live) return;
  int running = 0;
  curl_multi_socket_action(multi_, watch->fd, flags, &running);
  after_action(watch);
}

void Engine::on_timeout() {
  int running = 0;
  curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  after_action(nullptr);
}

void Engine::after_action(const std::shared_ptr<Watch>& acted) {
  collect_done();
  if (acted && acted->live) touched_.push_back(acted);
  auto touched = std::move(touched_);
  touched_.clear();
  for (const auto& w : touched) {
    if (w->live) arm(w);
  }
}

void Engine::arm(const std::shared_ptr<Watch>& w) {
  auto wait = [this, w](asio::posix::descriptor_base::wait_type type, bool& waiting, int flag) {
    waiting = true;
    w->descriptor.async_wait(type, [this, w, &waiting, flag](const boost::system::error_code& ec) {
      waiting = false;
      if (!w->live) return;
      if (ec == asio::error::operation_aborted) {
        arm(w);  // cancelled because libcurl changed its interest: wait for what it wants now
        return;
      }
      on_ready(w, ec ? CURL_CSELECT_ERR : flag);
    });
  };
  if ((w->wanted & CURL_POLL_IN) && !w->waiting_in)
    wait(asio::posix::descriptor_base::wait_read, w->waiting_in, CURL_CSELECT_IN);
  if ((w->wanted & CURL_POLL_OUT) && !w->waiting_out)
    wait(asio::posix::descriptor_base::wait_write, w->waiting_out, CURL_CSELECT_OUT);

  // The reactor reports edges: readiness that was there before a wait was armed, or that
  // libcurl left unconsumed, would go unseen. Look once now.
  if (w->action_posted) return;
  pollfd p{w->fd, 0, 0};
  if (w->wanted & CURL_POLL_IN) p.events |= POLLIN;
  if (w->wanted & CURL_POLL_OUT) p.events |= POLLOUT;
  if (p.events == 0 || ::poll(&p, 1, 0) <= 0) return;
  int flags = 0;
  if (p.revents & (POLLIN | POLLHUP)) flags |= CURL_CSELECT_IN;
  if (p.revents & POLLOUT) flags |= CURL_CSELECT_OUT;
  if (p.revents & (POLLERR | POLLNVAL)) flags |= CURL_CSELECT_ERR;
  if (flags == 0) return;
  w->action_posted = true;
  asio::post(strand_, [this, w, flags] {
    w->action_posted = false;
    on_ready(w, flags);
  });
}

void Engine::watch_socket(curl_socket_t fd, int what) {
  auto& w = watches_[fd];
  if (!w) {
    try {
      w = std::make_shared<Watch>(strand_, fd);
    } catch (const boost::system::system_error&) {
      watches_.erase(fd);
      return;
    }
  }
  const int dropped = w->wanted & ~what;
  w->wanted = what;
  if (dropped != 0) {
    // Waits for a direction libcurl no longer wants end as aborted and are re-armed below.
    boost::system::error_code ignored;
    w->descriptor.cancel(ignored);
  }
  touched_.push_back(w);
}

// libcurl calls this before it closes the socket, so the descriptor leaves the reactor
// while its number still names it.
void Engine::forget_socket(curl_socket_t fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  std::shared_ptr<Watch> w = std::move(it->second);
  watches_.erase(it);
  w->live = false;
  boost::system::error_code ignored;
  w->descriptor.cancel(ignored);
  w->descriptor.release();
}

int Engine::on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
  auto& engine = *static_cast<Engine*>(user);
  if (what == CURL_POLL_REMOVE) {
    engine.forget_socket(fd);
  } else if (!engine.shut_down_) {
    engine.watch_socket(fd, what);
  }
  return 0;
}

int Engine::on_timer(CURLM*, long timeout_ms, void* user) {
  auto& engine = *static_cast<Engine*>(user);
  if (engine.shut_down_) return 0;
  if (timeout_ms < 0) {
    engine.timer_.cancel();
    return 0;
  }
  engine.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  engine.timer_.async_wait([&engine](const boost::system::error_code& ec) {
    if (!ec) engine.on_timeout();
  });
  return 0;
}

Pools::Pools(asio::io_context& io)
    : asio::execution_context::service(io), others_(io, kOthersConnections), user_(io, kUserConnections) {}

void Pools::shutdown() {
  user_.shutdown();
  others_.shutdown();
}

}  // namespace platform::http::detail
