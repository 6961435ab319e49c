// The update plug-in's own HTTPS GET: https only, certificates verified, optional extra CA
// file (tests), progress per received piece.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/lib/result.h"

namespace shell::updater {

struct FeedClientSettings {
  std::optional<std::string> ca_file;  // trusted in addition to nothing else when set (tests)
  long connect_timeout_ms = 10000;
  std::string user_agent = "vorlane-updater/0.2.1";
};

struct FeedResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;
};

// Called with the response's Content-Length (or none) once the head has arrived.
using OnHead = std::function<void(std::optional<std::uint64_t>)>;
using OnChunk = std::function<void(std::size_t)>;

// Error: the request's failure text.
vorlane::Result<FeedResponse> feed_get(const std::string& url, const std::string& accept,
                                       const FeedClientSettings& settings, OnHead on_head = {},
                                       OnChunk on_chunk = {});

// "404 Not Found"; "<unknown status code>" for codes without a standard phrase.
std::string status_text(long status);

}  // namespace shell::updater
