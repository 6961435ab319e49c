// The texts of the phone link's failures in log lines: a kind prefix and a detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "app/phone/frame_watch.h"

namespace vorlane::phone {

inline constexpr std::string_view kProtocolPrefix = "WebSocket protocol error: ";
inline constexpr std::string_view kAttackText = "Attack attempt detected";
inline constexpr std::uint64_t kMaxMessageBytes = 64ull << 20;

std::string protocol_error(std::string_view detail);
// An error of the operating system: its message and " (os error {n})".
std::string os_error_text(const boost::system::error_code& ec);
// "IO error: " + os_error_text for system errors and time-outs; other categories keep
// their message.
std::string io_error_text(const boost::system::error_code& ec);

enum class ReadEnd { close_message, error };
struct ReadOutcome {
  ReadEnd end;
  std::string text;  // for ReadEnd::error
};
// "Message too long: {size} > {max}".
std::string message_too_long(const LimitBreach& breach);
// What a failed read of the next message means for the connection; `breach` is the limit
// the phone passed, when the read failed because of one.
ReadOutcome classify_read_failure(const boost::system::error_code& ec, const std::optional<LimitBreach>& breach = {});

}  // namespace vorlane::phone
