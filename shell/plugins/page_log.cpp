// Page log records into the one logging facility.
#include "shell/plugins/page_log.h"

#include "core/json/json_value.h"
#include "core/log/log.h"

namespace shell::plugins {

namespace {

// Accepts 1 through 5; for example, 0 or 6 is refused as out of range.
core::Result<int> read_level(const nlohmann::json& value) {
  auto n = core::read_u32(value);
  if (!n) return core::err(std::move(n).error());
  if (*n < 1 || *n > 5) return core::err(core::invalid_value(value, "a log level from 1 to 5"));
  return static_cast<int>(*n);
}

}  // namespace

std::string page_log_target(std::string_view window_label, std::string_view location) {
  std::string target = "webview:" + std::string(window_label);
  if (!location.empty()) target += "@" + std::string(location);
  return target;
}

// Reads level, then message, then the optional location; the first failure is answered. An absent
// or null location gives the bare target. read_level bounds the value, so the default branch is
// reached only for 5.
core::CommandReply log_from_page(const core::Payload& args, std::string_view window_label) {
  auto level = core::read_arg(args, "log", "level", read_level);
  if (!level) return core::CommandReply::failure(level.error());
  auto message = core::read_arg(args, "log", "message", core::read_string);
  if (!message) return core::CommandReply::failure(message.error());

  auto location = read_optional_arg(args, "log", "location", core::read_string);
  if (!location) return core::CommandReply::failure(location.error());

  std::string target = page_log_target(window_label, location->value_or(""));
  switch (*level) {
    case 1: core::log::trace(target, *message); break;
    case 2: core::log::debug(target, *message); break;
    case 3: core::log::info(target, *message); break;
    case 4: core::log::warn(target, *message); break;
    default: core::log::error(target, *message); break;
  }
  return core::CommandReply::null();
}

}  // namespace shell::plugins
