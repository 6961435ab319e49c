// The task of one accepted link: fetch, check the final host, parse, report one result.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "app/phone/server_state.h"

namespace vorlane::phone {

boost::asio::awaitable<void> process_mobile_url(LinkJob job);

// The steps of one link, which report their own outcome.
using LinkSteps = boost::asio::awaitable<void> (*)(LinkJob& job);

// Runs `steps` for the job's link. An exception escaping them (memory running out
// included) still ends the link as a failure: an error line, the link out of the in-flight
// set, then its error event.
boost::asio::awaitable<void> run_link_steps(LinkJob job, LinkSteps steps);

}  // namespace vorlane::phone
