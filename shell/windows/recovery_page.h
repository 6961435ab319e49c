// What a window does when the web process behind its page keeps ending: the times of the
// ends within the last minute, and the shell's own page that stands in for a page that
// keeps dying.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

namespace shell::detail {

// Counts the ends of a window's web process over a sliding minute.
class ProcessEnds {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSpan{60};
  static constexpr std::size_t kReloadsAllowed = 3;

  // Notes an end at now; true while the page may be loaded again, false once more than
  // kReloadsAllowed ends fell within kSpan.
  bool note(Clock::time_point now);
  std::size_t recent() const { return ends_.size(); }

 private:
  std::deque<Clock::time_point> ends_;
};

// A self-contained page telling why the page is gone, with a "Reload" button that loads
// the page's own address again. reason is plain text.
std::string recovery_page(std::string_view reason);

}  // namespace shell::detail
