// Fuzzes what the phone server does with a text message before the fetch: trim it, write
// the processing event, count and parse it as a URL. The event must be JSON that holds the
// link unchanged; the counted length must be the parsed URL's.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/phone/mobile_events.h"
#include "app/portal/zra_domain.h"
#include "fuzz/fault.h"
#include "platform/text/utf8.h"
#include "platform/text/white_space.h"
#include "platform/url/url.h"

using vorlane::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  // A WebSocket text message is valid UTF-8 (the server refuses any other).
  if (!platform::text::is_valid_utf8(message)) return 0;
  const std::string_view link = platform::text::trim_white_space(message);
  if (link.empty()) return 0;

  const std::string payload = vorlane::phone::processing_payload(link);
  const auto event = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded() || !event.is_object() || event.size() != 1 || !event.contains("url")) {
    fault("the processing event is not {\"url\":...}", payload);
  }
  if (event["url"] != link) fault("the processing event changes the link", payload);

  const auto counted = platform::url::serialized_size(link);
  const auto url = platform::url::parse(link);
  if (counted.ok() != url.ok()) fault("counting and parsing disagree on success", link);
  if (!url) return 0;
  const std::string text = url->serialize();
  if (*counted != text.size()) fault("the counted length is not the serialised length", link);
  (void)vorlane::is_zra_domain(text);
  return 0;
}
