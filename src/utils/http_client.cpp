/*
 * Runs single HTTP GETs through one process-wide libcurl share handle that pools connections, DNS
 * answers and TLS sessions across threads, with one mutex per kind of shared data. perform takes a
 * snapshot of the current settings, configures a fresh easy handle and points every callback at a
 * Progress record on its stack; the callbacks write into the TransferOutcome that perform returns.
 * The header callback decides which response head is final and stops the transfer on a non-2xx
 * status. The body callback caps the size, and the progress callback polls Transfer::cancelled.
 * The socket-open and pre-request callbacks ask the allow_peer policy about each address,
 * including reused connections. Option failures come back as CURLE_FAILED_INIT outcomes, not
 * exceptions.
 */
#include "src/utils/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace vorlane::http {

// curl names the kind of shared data it is about to touch, and each kind has its own mutex, so
// pool and DNS-cache access from different threads don't block each other; the access mode is
// ignored, so readers also wait for each other.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Client*>(user)->locks_[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) { static_cast<Client*>(user)->locks_[data].unlock(); }

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string peer_key(const char* ip, int port) { return fmt::format("{}:{}", ip, port); }

// Families other than IPv4 and IPv6 leave the address empty and the port 0, giving the key ":0".
std::string peer_key(const sockaddr* address) {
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
  return peer_key(ip, port);
}

// The callbacks' view of one running transfer.
struct Progress {
  const Transfer& transfer;
  TransferOutcome& out;
  CURL* easy;
  // True while the head being received has named a non-empty Location; each status line resets it.
  bool location_seen = false;
  std::vector<std::string> vetted_peers;  // addresses the policy allowed in this transfer

  // Calls allow_peer at most once per address and port per transfer: the open-socket and
  // pre-request callbacks both reach here for a new connection, and a redirect back to the same
  // peer is not asked again. A refusal keeps the key so the failure can name it.
  bool ask_policy(const sockaddr* address, socklen_t length) {
    const auto& allow = transfer.options().allow_peer;
    if (!allow) return true;
    std::string key = peer_key(address);
    for (const auto& k : vetted_peers) {
      if (k == key) return true;
    }
    if (!allow(address, length)) {
      out.peer_refused = true;
      out.refused_peer = std::move(key);
      return false;
    }
    vetted_peers.push_back(std::move(key));
    return true;
  }
};

// Lowers only `text`, so `prefix` must already be lower case: "Location: /a" matches "location:",
// but a prefix written "Location:" would never match.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Decides at the end of each response head whether it is the final one.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // curl passes each header line on its own, the status line first and a bare line break last, so
  // a status line starts a new head and an earlier head's Location never carries over.
  if (line.starts_with("HTTP/")) {
    p.location_seen = false;
    return length;
  }
  if (starts_with_ignoring_case(line, "location:")) {
    // 9 is the length of "location:"; a value made only of blanks counts as no Location.
    const auto value = line.substr(9);
    p.location_seen = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    return length;
  }
  // Every other header line is accepted unread; only the blank line that ends a head reaches the
  // decision below.
  if (line != "\r\n" && line != "\n") return length;

  long code = 0;
  curl_easy_getinfo(p.easy, CURLINFO_RESPONSE_CODE, &code);
  // A 1xx head is interim; the real head follows on the same connection.
  if (code >= 100 && code <= 199) return length;
  // curl follows every 3xx that names a non-empty Location; the next hop connects anew.
  if (code >= 300 && code <= 399 && p.location_seen) {
    p.out.connection_open = false;
    return length;
  }
  // Example: a 404 head sets head_received and status 404 and returns 0, a length curl did not
  // pass, so curl ends the transfer with a write error and the status stays recorded.
  p.out.head_received = true;
  p.out.status = code;
  // A failed status ends the transfer here: its body is never read.
  return (code >= 200 && code <= 299) ? length : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  const std::size_t length = size * count;
  // Checked before appending, so the body never exceeds 64 MiB (67,108,864 bytes): with 67,100,000
  // bytes held, a 16,384-byte chunk would reach 67,116,384, so the transfer fails with the partial
  // body kept and body_too_large set.
  if (p.out.body.size() + length > kMaxBodyBytes) {
    p.out.body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  p.out.body.append(data, length);
  return length;
}

// curl calls this periodically even when no data moves; a non-zero return aborts the transfer,
// which is how Transfer::cancel takes effect. It runs only because perform turns
// CURLOPT_NOPROGRESS off.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Progress*>(user)->transfer.cancelled() ? 1 : 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& p = *static_cast<Progress*>(user);
  // Only ordinary connection sockets go through the policy; CURL_SOCKET_BAD makes this address
  // fail, so curl can go on to another address of the same name. SOCK_CLOEXEC keeps the socket out
  // of child processes.
  if (purpose == CURLSOCKTYPE_IPCXN && !p.ask_policy(&address->addr, address->addrlen)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Also runs for pooled connections, which the policy of this transfer has not seen yet.
int on_request_ready(void* user, char* primary_ip, char*, int primary_port, int) {
  auto& p = *static_cast<Progress*>(user);
  // Rebuilds a socket address from the text address curl reports, so the policy sees the same form
  // as in on_open_socket and also judges reused connections.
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
  if (length != 0 && !p.ask_policy(reinterpret_cast<const sockaddr*>(&storage), length)) {
    return CURL_PREREQFUNC_ABORT;
  }
  // Set on each hop that reaches a connected peer; on_header clears it again when that hop's head
  // is followed.
  p.out.connection_open = true;
  p.out.peer_refused = false;  // an earlier refused address of this hop was passed over
  return CURL_PREREQFUNC_OK;
}

void check(CURLcode code, const char* what) {
  if (code != CURLE_OK) throw std::runtime_error(fmt::format("{}: {}", what, curl_easy_strerror(code)));
}

// Only the constructor uses this overload, so its failures propagate out of Client::shared.
void check(CURLSHcode code) {
  if (code != CURLSHE_OK) {
    throw std::runtime_error(fmt::format("Failed to create HTTP client: {}", curl_share_strerror(code)));
  }
}

}  // namespace

Client::Client() : settings_(std::make_shared<const ClientSettings>()) {
  if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    throw std::runtime_error(fmt::format("Failed to create HTTP client: {}", curl_easy_strerror(rc)));
  }
  share_ = curl_share_init();
  if (share_ == nullptr) throw std::runtime_error("Failed to create HTTP client: no share handle");
  check(curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_share));
  check(curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_share));
  check(curl_share_setopt(share_, CURLSHOPT_USERDATA, this));
  // Connections, DNS answers and TLS sessions are shared by all transfers, so repeated fetches to
  // one host can skip lookup and handshake.
  check(curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT));
  check(curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
  check(curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
}

Client::~Client() { curl_share_cleanup(share_); }

Client& Client::shared() {
  // Never destroyed: transfers on the blocking pool may still run during static destruction.
  static Client* const client = new Client();
  return *client;
}

// Builds the new settings outside the lock and only swaps the pointer inside it; a transfer that
// already took its snapshot finishes with the old settings.
void Client::set_settings(ClientSettings settings) {
  auto next = std::make_shared<const ClientSettings>(std::move(settings));
  std::lock_guard lock(settings_mutex_);
  settings_ = std::move(next);
}

std::shared_ptr<const ClientSettings> Client::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

TransferOutcome Client::perform(const Transfer& transfer) {
  TransferOutcome out;
  const auto settings = this->settings();
  std::unique_ptr<CURL, EasyDeleter> owner(curl_easy_init());
  CURL* easy = owner.get();
  if (easy == nullptr) {
    out.code = CURLE_FAILED_INIT;
    out.error_detail = curl_easy_strerror(out.code);
    return out;
  }
  // Progress and error_buffer live on this frame, so they stay valid for the whole
  // curl_easy_perform call that uses them.
  Progress progress{transfer, out, easy, false, {}};
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> resolve;
  for (const auto& entry : settings->resolve) {
    // The append returns the list head, which still holds the earlier nodes, so the old pointer is
    // released rather than freed before the new one is taken; a failed append stops the loop with
    // the entries added so far.
    curl_slist* next = curl_slist_append(resolve.get(), entry.c_str());
    if (next == nullptr) break;
    resolve.release();
    resolve.reset(next);
  }

  try {
    check(curl_easy_setopt(easy, CURLOPT_URL, transfer.url().c_str()), "CURLOPT_URL");
    check(curl_easy_setopt(easy, CURLOPT_SHARE, share_), "CURLOPT_SHARE");
    // Keeps curl from using signals for time-outs, which a multi-threaded process needs.
    check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "CURLOPT_NOSIGNAL");
    check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer), "CURLOPT_ERRORBUFFER");
    check(curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent), "CURLOPT_USERAGENT");
    check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)), "HTTP_VERSION");
    check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "CURLOPT_PROTOCOLS_STR");
    check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "CURLOPT_REDIR_PROTOCOLS_STR");
    check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), "CURLOPT_FOLLOWLOCATION");
    check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects), "CURLOPT_MAXREDIRS");
    check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings->connect_timeout.count())),
          "CURLOPT_CONNECTTIMEOUT_MS");
    check(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(settings->total_timeout.count())),
          "CURLOPT_TIMEOUT_MS");
    if (!settings->ca_file.empty()) {
      check(curl_easy_setopt(easy, CURLOPT_CAINFO, settings->ca_file.c_str()), "CURLOPT_CAINFO");
    }
    if (resolve) check(curl_easy_setopt(easy, CURLOPT_RESOLVE, resolve.get()), "CURLOPT_RESOLVE");
    // A proxy's CONNECT answer would otherwise look like the final response head.
    check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L), "CURLOPT_SUPPRESS_CONNECT_HEADERS");
    check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header), "CURLOPT_HEADERFUNCTION");
    check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &progress), "CURLOPT_HEADERDATA");
    check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body), "CURLOPT_WRITEFUNCTION");
    check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &progress), "CURLOPT_WRITEDATA");
    check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L), "CURLOPT_NOPROGRESS");
    check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress), "CURLOPT_XFERINFOFUNCTION");
    check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress), "CURLOPT_XFERINFODATA");
    check(curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_request_ready), "CURLOPT_PREREQFUNCTION");
    check(curl_easy_setopt(easy, CURLOPT_PREREQDATA, &progress), "CURLOPT_PREREQDATA");
    if (transfer.options().allow_peer) {
      check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket), "CURLOPT_OPENSOCKETFUNCTION");
      check(curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &progress), "CURLOPT_OPENSOCKETDATA");
    }
  } catch (const std::runtime_error& e) {
    // Any option failure becomes an outcome carrying the thrown text, and nothing is sent.
    out.code = CURLE_FAILED_INIT;
    out.error_detail = e.what();
    return out;
  }

  const auto started = std::chrono::steady_clock::now();
  out.code = curl_easy_perform(easy);
  const auto spent = std::chrono::steady_clock::now() - started;
  // Marks runs that lasted at least total_timeout, e.g. 30 s with the default, so a time-out can
  // be told apart from the connect one.
  out.total_time_spent = spent >= settings->total_timeout;
  // Prefers curl's specific message from the error buffer over the generic text for the code.
  out.error_detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(out.code);
  curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &out.redirects);
  const char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    out.effective_url = effective;
  }
  return out;
}

}  // namespace vorlane::http
