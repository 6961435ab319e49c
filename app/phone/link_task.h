// The task of one accepted link: fetch, check the final host, parse, report one result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/phone/server_state.h"

namespace vorlane::phone {

boost::asio::awaitable<void> process_mobile_url(LinkJob job);

}  // namespace vorlane::phone
