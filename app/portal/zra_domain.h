// The portal-domain test applied to the address a fetch finally reached.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

inline constexpr std::string_view kPortalDomain = "zra.org.zm";

// Yes when the URL's host is `portal_domain` or a subdomain of it. Texts that do not
// parse as http(s) URLs, and IP-address hosts, give no.
bool is_zra_domain(std::string_view url, std::string_view portal_domain = kPortalDomain);
// The same test on a host as the URL parser normalised it.
bool is_zra_host(std::string_view host, std::string_view portal_domain = kPortalDomain);

// The refusal of a page that is not the portal's: "URL does not resolve to a valid ZRA
// domain (final: {final_url})".
std::string domain_rejection(std::string_view final_url);

}  // namespace vorlane
