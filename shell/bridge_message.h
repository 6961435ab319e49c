// The text forms of the page bridge: the message a page posts and the envelope it gets
// back. Pure functions, GTK-free.
#pragma once

#include <string>
#include <string_view>

#include "core/call/call.h"
#include "core/result.h"

namespace shell {

// The name a page posts once the bridge script has run; the shell then sends it events.
inline constexpr std::string_view kReadyCommand = "__ready__";
// The name a page posts once it can take input; a window waiting for it is shown then.
inline constexpr std::string_view kMountedCommand = "__mounted__";

struct BridgeMessage {
  std::string cmd;
  core::Payload payload;
};

// text: {"cmd":name,"args":value} (no args: an empty object) or {"cmd":name,"bytes":"<base64>"}.
// A member of args that is an array of integers 0..255 arrives as a binary value of its
// bytes (see core/json/json_value.h).
core::Result<BridgeMessage> parse_bridge_message(std::string_view text);

// {"ok":true,"value":<value_json>} and {"ok":false,"error":<error_json>}.
std::string ok_envelope(std::string value_json);
std::string error_envelope(std::string_view error_json);

// True for addresses of our own pages: scheme app, host localhost, no port or user.
bool is_app_origin(std::string_view uri);

// The address a window's url opens: "index.html" and "" give the root, "/x" and "x" give
// app://localhost/x.
std::string app_url(std::string_view url);

}  // namespace shell
