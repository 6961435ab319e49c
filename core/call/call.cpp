/*
 * Sends a command's reply once: an ok reply resolves the responder with its JSON text, and a
 * failure rejects it with its JSON string.
 */
#include "core/call/call.h"

#include "core/json/json_writer.h"

namespace core {

CommandReply CommandReply::failure(std::string_view text) { return {false, json_string(text)}; }

void CommandReply::send_to(Responder& responder) && {
  if (ok) {
    responder.resolve(std::move(json));
  } else {
    responder.reject(std::move(json));
  }
}

}  // namespace core
