// The process-wide libcurl client and one blocking transfer through it. fetch_html turns
// a transfer's outcome into its result; nothing else uses this header.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/utils/http.h"

namespace vorlane::http {

inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
inline constexpr long kMaxRedirects = 10;
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// What one transfer ended with, before any classification.
struct TransferOutcome {
  CURLcode code = CURLE_OK;
  std::string error_detail;   // curl's own description of `code`
  bool head_received = false;  // a final response head (one not followed) arrived
  long status = 0;
  long redirects = 0;
  std::string effective_url;
  bool connection_open = false;  // the failing hop had its connection established
  bool total_time_spent = false;  // the total time-out, not the connect one, ran out
  bool peer_refused = false;  // the policy refused every address of the failing hop
  std::string refused_peer;
  bool body_too_large = false;
  std::string body;
};

// One GET. Shared by the awaiting task and the blocking thread that performs it, so that
// either may end first; cancel() makes a running transfer stop within about a second.
class Transfer {
 public:
  Transfer(std::string url, FetchOptions options) : url_(std::move(url)), options_(std::move(options)) {}
  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }
  const std::string& url() const { return url_; }
  const FetchOptions& options() const { return options_; }

 private:
  std::string url_;
  FetchOptions options_;
  std::atomic<bool> cancelled_{false};
};

class Client {
 public:
  // HTTP_CLIENT: built on first use, never replaced; concurrent first users wait for it.
  static Client& shared();

  void set_settings(ClientSettings settings);
  // Blocks until the transfer ends, fails or is cancelled.
  TransferOutcome perform(const Transfer& transfer);

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

 private:
  Client();
  ~Client();
  std::shared_ptr<const ClientSettings> settings() const;

  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
  mutable std::mutex settings_mutex_;
  std::shared_ptr<const ClientSettings> settings_;

  friend void lock_share(CURL*, curl_lock_data, curl_lock_access, void*);
  friend void unlock_share(CURL*, curl_lock_data, void*);
};

}  // namespace vorlane::http
