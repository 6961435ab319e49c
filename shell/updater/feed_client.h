// The update plug-in's HTTPS GETs over the process's HTTP client (platform/http), with the
// page fetch's safeguards: https only on every hop, certificates verified, the connect and
// total time-outs, the body cap, progress per received piece.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "core/result.h"
#include "platform/http/client.h"

namespace shell::updater {

struct FeedClientSettings {
  std::optional<std::string> ca_file;  // trusted in place of the system's anchors when set (tests)
  std::chrono::milliseconds connect_timeout{10'000};
  // The manifest must arrive within this; an installer may take longer but may not stall
  // (no byte) for this long.
  std::chrono::milliseconds total_timeout{30'000};
  // The whole installer download, however steadily it trickles: 64 MiB at 110 KB/s.
  std::chrono::milliseconds installer_timeout{600'000};
  std::size_t max_body_bytes = platform::http::kMaxBodyBytes;
  std::string user_agent = "vorlane-updater/0.2.1";
};

enum class FeedTransfer { manifest, installer };

struct FeedResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;  // read for 2xx answers only
};

// Called with the response's Content-Length (or none) once a 2xx head has arrived.
using OnHead = std::function<void(std::optional<std::uint64_t>)>;
using OnChunk = std::function<void(std::size_t)>;

// Error: the request's failure text.
boost::asio::awaitable<core::Result<FeedResponse>> feed_get(boost::asio::io_context& io, std::string url,
                                                            std::string accept, FeedTransfer kind,
                                                            const FeedClientSettings& settings, OnHead on_head = {},
                                                            OnChunk on_chunk = {});

}  // namespace shell::updater
