// Fuzzes the URL parser, its serialiser and Location resolution. The input is a base URL,
// a newline and a reference. What a parse gives must serialise to a text that parses back
// equal, whose length the counting path predicts, and from which libcurl reads the same
// scheme, host and port (the fetch hands libcurl only such serialised texts).
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fault.h"
#include "platform/url/url.h"

namespace {

using platform::url::Url;
using vorlane::fuzz::fault;

bool same(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.username == b.username && a.password == b.password && a.host == b.host &&
         a.port == b.port && a.path == b.path && a.query == b.query && a.fragment == b.fragment;
}

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char* s) const { curl_free(s); }
};

std::string curl_part(CURLU* handle, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(handle, part, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK) return "(none)";
  std::unique_ptr<char, CurlTextFree> text(raw);
  return text.get();
}

// libcurl may refuse a host that the URL Standard allows (it is stricter about some
// punctuation); the fetch then fails. What it accepts it must read as we do.
void check_curl_reads_alike(const Url& url, const std::string& text) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return;
  const std::string port = std::to_string(url.port.value_or(url.scheme == "https" ? 443 : 80));
  if (curl_part(handle.get(), CURLUPART_SCHEME) != url.scheme) fault("libcurl reads another scheme", text);
  if (curl_part(handle.get(), CURLUPART_HOST) != url.host) fault("libcurl reads another host", text);
  if (curl_part(handle.get(), CURLUPART_PORT) != port) fault("libcurl reads another port", text);
}

void check_parsed(const Url& url) {
  const std::string text = url.serialize();
  if (text.size() != url.serialized_size()) fault("serialized_size differs from the serialised length", text);
  auto again = platform::url::parse(text);
  if (!again) fault("the serialised form does not parse", text);
  if (!same(*again, url)) fault("the serialised form parses to another URL", text);
  check_curl_reads_alike(url, text);
}

// The counting path must agree with the parse: same success, same length.
void check_counted(std::string_view text, const core::Result<Url>& parsed) {
  auto counted = platform::url::serialized_size(text);
  if (counted.ok() != parsed.ok()) fault("serialized_size and parse disagree on success", text);
  if (counted && *counted != parsed->serialized_size()) fault("serialized_size counts another length", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [base_text, reference] = vorlane::fuzz::split_first_line({reinterpret_cast<const char*>(data), size});
  auto base = platform::url::parse(base_text);
  check_counted(base_text, base);
  if (!base) return 0;
  check_parsed(*base);
  (void)platform::url::is_ambiguous(reference);
  if (auto resolved = platform::url::parse(reference, *base)) check_parsed(*resolved);
  return 0;
}
