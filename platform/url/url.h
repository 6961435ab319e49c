// Parsing and serialising absolute http and https URLs the way the WHATWG URL Standard
// does for special schemes: what the fetch sends, reports as its final address and what
// the portal-domain test looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace platform::url {

struct Url {
  std::string scheme;                 // "http" or "https"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::string host;                   // lower-case domain, dotted IPv4, or bracketed IPv6
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  std::string path;                   // begins with "/"
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialize() const;
  std::size_t serialized_size() const;  // serialize().size(), without building it
};

// Fails for relative references, schemes other than http and https, and invalid hosts
// or ports; the error says why. Hosts outside ASCII are refused rather than converted.
core::Result<Url> parse(std::string_view text);

// `reference` (a redirect's Location, say) resolved against `base`.
core::Result<Url> parse(std::string_view reference, const Url& base);

// parse(text)->serialized_size(), or parse's error, found without building the path, query
// or fragment: a link too long to request costs no copy of it.
core::Result<std::size_t> serialized_size(std::string_view text);

// Whether another URL parser (libcurl's) could read `reference` differently from this one:
// it holds a backslash, a control character, or user info ("@" in the authority).
bool is_ambiguous(std::string_view reference);

}  // namespace platform::url
