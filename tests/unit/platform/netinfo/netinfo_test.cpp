// The local address: default routes from the routing table and the selection rule.
#include <gtest/gtest.h>

#include "platform/netinfo/local_ipv4.h"

namespace {

using namespace platform::netinfo;

// Only rows whose Destination column is 00000000 count, in table order: wlan0 from the first row
// and eth0 from the third. The header, eth0's row with another destination, the one-field "broken"
// row and the blank line add nothing. A header-only or empty table gives no routes.
TEST(DefaultRoutes, TakesRowsWithDestinationZeroInTableOrder) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "broken\n"
      "\n";
  EXPECT_EQ(parse_default_routes(table), (std::vector<std::string>{"wlan0", "eth0"}));
  EXPECT_TRUE(parse_default_routes("Iface\tDestination\n").empty());
  EXPECT_TRUE(parse_default_routes("").empty());
}

TEST(LocalAddressSelection, FirstAddressOfTheFirstListedRoutedInterface) {
  const Ipv4 lo{127, 0, 0, 1}, cable{192, 168, 1, 20}, cable2{192, 168, 1, 21}, wifi{10, 0, 0, 5};
  const std::vector<Interface> system_order = {
      {"lo", {lo}}, {"eth0", {cable, cable2}}, {"docker0", {}}, {"wlan0", {wifi}}};
  struct Case {
    const char* name;
    std::vector<std::string> routes;
    std::vector<Interface> interfaces;
    std::optional<Ipv4> expected;
  };
  const std::vector<Case> cases = {
      {"one route", {"wlan0"}, system_order, wifi},
      // The interface order decides, not the order (or metric) of the routes.
      {"two routes", {"wlan0", "eth0"}, system_order, cable},
      {"no default route", {}, system_order, std::nullopt},
      {"route on an interface without IPv4", {"docker0"}, system_order, std::nullopt},
      {"IPv6-only network", {"eth0"}, {{"eth0", {}}}, std::nullopt},
      {"route through an unknown interface", {"tun9"}, system_order, std::nullopt},
      {"unrouted interfaces are skipped", {"docker0", "wlan0"}, system_order, wifi},
  };
  for (const auto& c : cases) EXPECT_EQ(select_local_ipv4(c.routes, c.interfaces), c.expected) << c.name;
}

TEST(LocalAddressSelection, DottedDecimalWithoutLeadingZeros) {
  EXPECT_EQ(dotted({192, 168, 1, 20}), "192.168.1.20");
  EXPECT_EQ(dotted({10, 0, 0, 5}), "10.0.0.5");
  EXPECT_EQ(dotted({255, 255, 255, 255}), "255.255.255.255");
}

TEST(LocalAddress, AnswersAnAddressOrOneOfTheTwoTexts) {
  auto ip = local_ipv4_address();
  if (ip) {
    EXPECT_EQ(std::count(ip->begin(), ip->end(), '.'), 3);
  } else {
    // The result depends on the machine, so either outcome is accepted. The strategy error text
    // must be followed by a newline, with whatever details come after it.
    const bool known = ip.error() == kNoAddressText || ip.error().starts_with(std::string(kStrategyErrorText) + "\n");
    EXPECT_TRUE(known) << ip.error();
  }
}

}  // namespace
