/*
 * Decides whether the address a fetch ended on belongs to the portal: `is_zra_domain` parses the
 * URL and passes its host to `is_zra_host`, which accepts the portal domain itself or any
 * subdomain of it and rejects IP-literal hosts. `domain_rejection` builds the refusal text that
 * names the final URL.
 */
#include "app/portal/zra_domain.h"

#include <string>

#include "platform/url/url.h"

namespace vorlane {

bool is_zra_domain(std::string_view url, std::string_view portal_domain) {
  auto parsed = platform::url::parse(url);
  return parsed && is_zra_host(parsed->host, portal_domain);
}

bool is_zra_host(std::string_view host, std::string_view portal_domain) {
  // The parser turns every host whose last label is numeric into an IPv4 address.
  const bool is_ip = host.starts_with('[') || host.find_first_not_of("0123456789.") == std::string_view::npos;
  if (is_ip) return false;
  if (host == portal_domain) return true;
  return host.size() > portal_domain.size() && host.ends_with(portal_domain) &&
         host[host.size() - portal_domain.size() - 1] == '.';
}

std::string domain_rejection(std::string_view final_url) {
  return "URL does not resolve to a valid ZRA domain (final: " + std::string(final_url) + ")";
}

}  // namespace vorlane
