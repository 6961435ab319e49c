#include "shell/updater/feed_client.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace shell::updater {

namespace {

struct Transfer {
  FeedResponse response;
  OnHead on_head;
  OnChunk on_chunk;
  CURL* curl = nullptr;
  bool head_seen = false;
};

void announce_head(Transfer& t) {
  if (t.head_seen) return;
  t.head_seen = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.response.content_length = static_cast<std::uint64_t>(length);
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (t.on_head && status >= 200 && status < 300) t.on_head(t.response.content_length);
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  announce_head(t);
  t.response.body.insert(t.response.body.end(), data, data + n);
  if (t.on_chunk) t.on_chunk(n);
  return n;
}

}  // namespace

vorlane::Result<FeedResponse> feed_get(const std::string& url, const std::string& accept,
                                       const FeedClientSettings& settings, OnHead on_head, OnChunk on_chunk) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return vorlane::err(std::string("failed to create the HTTP client"));
  Transfer t{{}, std::move(on_head), std::move(on_chunk), curl.get()};
  const std::string accept_header = "Accept: " + accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, accept_header.c_str()),
                                                                      curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, settings.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    return vorlane::err(fmt::format("error sending request for url ({}): {}", url,
                                    error[0] ? error : curl_easy_strerror(rc)));
  }
  announce_head(t);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

std::string status_text(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"}, {206, "Partial Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {410, "Gone"}, {429, "Too Many Requests"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}};
  for (const auto& [code, phrase] : phrases) {
    if (code == status) return fmt::format("{} {}", status, phrase);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace shell::updater
