// Page log records into the one logging facility.
#include "shell/plugins/page_log.h"

#include "core/json/json_value.h"
#include "core/log/log.h"

namespace shell::plugins {

namespace {

vorlane::Result<int> read_level(const nlohmann::json& value) {
  auto n = vorlane::read_u32(value);
  if (!n) return vorlane::err(std::move(n).error());
  if (*n < 1 || *n > 5) return vorlane::err(vorlane::invalid_value(value, "a log level from 1 to 5"));
  return static_cast<int>(*n);
}

}  // namespace

std::string page_log_target(std::string_view window_label, std::string_view location) {
  std::string target = "webview:" + std::string(window_label);
  if (!location.empty()) target += "@" + std::string(location);
  return target;
}

vorlane::CommandReply log_from_page(const vorlane::Payload& args, std::string_view window_label) {
  auto level = vorlane::read_arg(args, "log", "level", read_level);
  if (!level) return vorlane::CommandReply::failure(level.error());
  auto message = vorlane::read_arg(args, "log", "message", vorlane::read_string);
  if (!message) return vorlane::CommandReply::failure(message.error());

  auto location = read_optional_arg(args, "log", "location", vorlane::read_string);
  if (!location) return vorlane::CommandReply::failure(location.error());

  std::string target = page_log_target(window_label, location->value_or(""));
  switch (*level) {
    case 1: vorlane::log::trace(target, *message); break;
    case 2: vorlane::log::debug(target, *message); break;
    case 3: vorlane::log::info(target, *message); break;
    case 4: vorlane::log::warn(target, *message); break;
    default: vorlane::log::error(target, *message); break;
  }
  return vorlane::CommandReply::null();
}

}  // namespace shell::plugins
