#include "app/phone/mobile_events.h"

#include "core/json/json_writer.h"

namespace vorlane::phone {

namespace {

// {"url":… with room for the rest: the text is sized once, so a long link is not copied
// again while the payload grows.
std::string opened_with_url(std::string_view url, std::size_t rest) {
  std::string out;
  out.reserve(url.size() + rest + 16);
  out += "{\"url\":";
  core::append_json_string(out, url);
  return out;
}

}  // namespace

std::string count_payload(std::uint64_t count) { return core::JsonWriter().unsigned_number(count).take(); }

std::string processing_payload(std::string_view url) { return opened_with_url(url, 0) + '}'; }

std::string received_payload(std::string_view url, std::string_view invoice_json) {
  std::string out = opened_with_url(url, invoice_json.size() + 12);
  out += ",\"invoice\":";
  out += invoice_json;
  out += '}';
  return out;
}

std::string error_payload(std::string_view url, std::string_view error) {
  std::string out = opened_with_url(url, error.size() + 12);
  out += ",\"error\":";
  core::append_json_string(out, error);
  out += '}';
  return out;
}

}  // namespace vorlane::phone
