// plugin:event|listen, |unlisten, |emit. The shell delivers every event to every page, whose
// bridge calls the handlers registered for it; the native side hands out listener ids and
// passes emitted events on to all windows, the caller's included.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/call/call.h"
#include "shell/api/app_handle.h"

namespace shell::plugins {

class EventPlugin {
 public:
  // Arguments `event`, `target`, `handler`; answers the listener's id.
  core::CommandReply listen(const core::Payload& args);
  // Arguments `event`, `eventId`.
  core::CommandReply unlisten(const core::Payload& args);
  // Arguments `event` and an optional `payload` (null when absent).
  core::CommandReply emit(const core::Payload& args, vorlane::AppHandle& app);

 private:
  std::atomic<std::uint32_t> next_id_{1};
};

}  // namespace shell::plugins
