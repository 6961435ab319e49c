// Reading and checking a phone's opening request under our own limits, so that a request
// that fails gets no HTTP response at all: the connection is simply closed.
#pragma once

#include <cstddef>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include "app/phone/phone_socket.h"
#include "core/result.h"

namespace vorlane::phone {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

struct RequestLimits {
  std::size_t max_bytes = 65536;
  unsigned max_reads = 512;
  unsigned reads_before_average = 64;   // beyond this many reads...
  std::size_t min_average_bytes = 128;  // ...each read must have brought this many on average
  std::size_t max_header_lines = 124;
};

// The checks of an upgrade request; error: the failure text.
core::Result<void> check_upgrade_request(const UpgradeRequest& request);

// Reads the request up to its empty line, then checks it; bytes behind the header block
// fail it. The stream's expiry bounds the wait. Error: the failure text.
boost::asio::awaitable<core::Result<UpgradeRequest>> read_upgrade_request(PhoneSocket& stream,
                                                                          const RequestLimits& limits = {});

}  // namespace vorlane::phone
