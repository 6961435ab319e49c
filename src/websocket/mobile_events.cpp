/*
 * Builds the JSON payloads of the mobile-link events with JsonWriter: a bare unsigned number for
 * client counts, and objects keyed by "url" that add an error string or raw invoice JSON.
 */
#include "src/websocket/mobile_events.h"

#include "src/lib/json_writer.h"

namespace vorlane::websocket {

std::string count_payload(std::uint64_t count) { return JsonWriter().unsigned_number(count).take(); }

std::string processing_payload(std::string_view url) {
  return JsonWriter().begin_object().key("url").string(url).end_object().take();
}

std::string received_payload(std::string_view url, std::string_view invoice_json) {
  // invoice_json is inserted through raw without escaping, so it must already be a JSON value.
  return JsonWriter().begin_object().key("url").string(url).key("invoice").raw(invoice_json).end_object().take();
}

std::string error_payload(std::string_view url, std::string_view error) {
  return JsonWriter().begin_object().key("url").string(url).key("error").string(error).end_object().take();
}

}  // namespace vorlane::websocket
