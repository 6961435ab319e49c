/*
 * Finds the desktop's IPv4 address in three steps. The text of /proc/net/route gives the names of
 * interfaces with a default route, and getifaddrs gives every interface with its IPv4 addresses.
 * select_local_ipv4 then picks one address, which dotted turns into text. Parsing and selection
 * take plain values, so they run without touching the system. Every failure ends in one of the two
 * error texts from the header.
 */
#include "platform/netinfo/local_ipv4.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace platform::netinfo {

namespace {

std::string strategy_error(int error_number) {
  return std::string(kStrategyErrorText) + "\n" + std::strerror(error_number);
}

core::Result<std::string> read_route_table() {
  std::ifstream file("/proc/net/route");
  if (!file) {
    // A system without the route file is reported as having no address, not as a failure.
    if (errno == ENOENT) return core::err(std::string(kNoAddressText));
    return core::err(strategy_error(errno));
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

core::Result<std::vector<Interface>> read_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return core::err(strategy_error(errno));
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<Interface> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    auto it = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const Interface& i) { return i.name == entry->ifa_name; });
    // An interface is recorded on its first entry of any family, so one with no IPv4 address still
    // appears, with an empty list.
    if (it == interfaces.end()) it = interfaces.insert(interfaces.end(), Interface{entry->ifa_name, {}});
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in v4;
    std::memcpy(&v4, entry->ifa_addr, sizeof v4);
    Ipv4 address;
    std::memcpy(address.data(), &v4.sin_addr.s_addr, 4);
    it->addresses.push_back(address);
  }
  return interfaces;
}

}  // namespace

std::vector<std::string> parse_default_routes(std::string_view route_table) {
  std::vector<std::string> names;
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // column headings
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string name, destination;
    if (!(fields >> name >> destination)) continue;
    // The destination column is compared as text; the default route's is all zeros.
    if (destination == "00000000") names.push_back(name);
  }
  return names;
}

std::optional<Ipv4> select_local_ipv4(const std::vector<std::string>& default_route_interfaces,
                                      const std::vector<Interface>& interfaces) {
  // Interfaces are tried in getifaddrs order, not route table order. With routes for wlan0 then
  // eth0, and eth0 listed first by the system, eth0's first address wins.
  for (const Interface& i : interfaces) {
    const bool routed = std::find(default_route_interfaces.begin(), default_route_interfaces.end(), i.name) !=
                        default_route_interfaces.end();
    if (routed && !i.addresses.empty()) return i.addresses.front();
  }
  return std::nullopt;
}

std::string dotted(const Ipv4& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

core::Result<std::string> local_ipv4_address() {
  auto table = read_route_table();
  if (!table) return core::err(std::move(table).error());
  const std::vector<std::string> routes = parse_default_routes(*table);
  // With no default route, the interface list is never read.
  if (routes.empty()) return core::err(std::string(kNoAddressText));
  auto interfaces = read_interfaces();
  if (!interfaces) return core::err(std::move(interfaces).error());
  if (auto address = select_local_ipv4(routes, *interfaces)) return dotted(*address);
  return core::err(std::string(kNoAddressText));
}

}  // namespace platform::netinfo
