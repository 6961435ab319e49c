// Links and redirects that name the portal to one URL reading and another host to another,
// shared by the desktop fetch's and the phone link's tests. Every row must end in the
// domain rejection naming `final` (a phone's link with a line break inside fails before
// that), and the forged page behind them is never parsed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hostile {

inline constexpr const char* kForgedPage =
    "<html><body><div class=\"col-sm-6 text-sm-right\"><h3>EVIL CORP</h3></div>"
    "<p><strong>Invoice Number:</strong></p><strong>Invoice Number: FAKE-1</strong></body></html>";

struct Row {
  std::string location;   // served as a redirect from the portal; empty: `link` is sent as is
  std::string link;       // for rows without a redirect
  std::string final_url;  // the address the rejection names
};

inline std::string with_port(std::string text, int port) {
  for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}")) {
    text.replace(at, 6, std::to_string(port));
  }
  return text;
}

// {port} stands for the loopback portal's port; every name resolves to it.
inline std::vector<Row> rows() {
  const std::string evil = "evil.example:{port}/forged";
  return {
      {"http://portal.zra.org.zm:{port}\\@" + evil, "", "http://portal.zra.org.zm:{port}\\@" + evil},
      {"http://portal.zra.org.zm:{port}%5C@" + evil, "", "http://portal.zra.org.zm:{port}%5C@" + evil},
      {"http://portal.zra.org.zm:{port}@" + evil, "", "http://portal.zra.org.zm:{port}@" + evil},
      {"http://portal.zra.org.zm:{port}\t@" + evil, "", "http://portal.zra.org.zm:{port}%09@" + evil},
      {"http://portal.zra.org.zm:{port}\r@" + evil, "", "http://portal.zra.org.zm:{port}%0D@" + evil},
      {"http:\\\\evil.example:{port}\\forged", "", "http:\\\\evil.example:{port}\\forged"},
      {"http://portal.zra.org.zm.evil.example:{port}/forged", "",
       "http://portal.zra.org.zm.evil.example:{port}/forged"},
      {"http://portal.zra.org.zm.:{port}/forged", "", "http://portal.zra.org.zm.:{port}/forged"},
      // A link with a line break inside: the break is dropped and the rest names evil.example.
      {"", "http://portal.zra.org.zm:{port}\n@" + evil, "http://portal.zra.org.zm:{port}@" + evil},
  };
}

// The portal's routes: "/hostile/N" redirects as row N says; "/forged" is the forged page.
inline nlohmann::json routes() {
  nlohmann::json r = {{"/forged", {{"body", kForgedPage}}}};
  const auto all = rows();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].location.empty()) r["/hostile/" + std::to_string(i)] = {{"redirect", all[i].location}};
  }
  return r;
}

inline std::vector<std::string> resolve(int port) {
  std::vector<std::string> out;
  for (const char* host :
       {"portal.zra.org.zm", "portal.zra.org.zm.", "evil.example", "portal.zra.org.zm.evil.example"}) {
    out.push_back(std::string(host) + ":" + std::to_string(port) + ":127.0.0.1");
  }
  return out;
}

// The link a row sends.
inline std::string link(const Row& row, std::size_t index, int port) {
  if (row.location.empty()) return with_port(row.link, port);
  return "http://portal.zra.org.zm:" + std::to_string(port) + "/hostile/" + std::to_string(index);
}

}  // namespace hostile
