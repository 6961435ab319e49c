// The three screen commands as task commands: their arguments, the real monitor source,
// the runtime's timer and stdout progress lines.
#include "app/calls/command_table.h"
#include "app/commands/screen_flow.h"
#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"

namespace vorlane {

namespace {

// Each call builds a new ScreenEnv by value, but every one shares the single static source and the
// app behind the context; waits go through the runtime's steady_timer and progress lines go to
// stdout.
screen::ScreenEnv real_env(const CommandContext& ctx) {
  // Its one X connection serves every call, one at a time. Never destroyed: a task may
  // still capture while the process ends.
  static auto* source = new platform::capture::X11MonitorSource;
  return screen::ScreenEnv{*ctx.app, *source, screen::timer_wait, core::log::stdout_line};
}

boost::asio::awaitable<core::CommandReply> start_region_select_command(core::Payload, CommandContext ctx) {
  screen::ScreenEnv env = real_env(ctx);
  // start_region_select already shows and focuses main again on failure, so this command only
  // turns the result into a reply: the AppError on failure, null on success.
  auto opened = co_await screen::start_region_select(env);
  if (!opened) co_return core::CommandReply::error(opened.error());
  co_return core::CommandReply::null();
}

// Cancelling has no failure path of its own, so this command always answers null.
boost::asio::awaitable<core::CommandReply> cancel_region_select_command(core::Payload, CommandContext ctx) {
  screen::ScreenEnv env = real_env(ctx);
  co_await screen::cancel_region_select(env);
  co_return core::CommandReply::null();
}

// Arguments are read in the order x, y, width and height, and the first one that fails is the
// error returned. x and y are signed 32-bit, while width and height are unsigned.
core::Result<screen::Region> read_region(const core::Payload& payload) {
  constexpr const char* cmd = "capture_region";
  auto x = core::read_arg(payload, cmd, "x", core::read_i32);
  if (!x) return core::err(x.error());
  auto y = core::read_arg(payload, cmd, "y", core::read_i32);
  if (!y) return core::err(y.error());
  auto width = core::read_arg(payload, cmd, "width", core::read_u32);
  if (!width) return core::err(width.error());
  auto height = core::read_arg(payload, cmd, "height", core::read_u32);
  if (!height) return core::err(height.error());
  return screen::Region{*x, *y, *width, *height};
}

boost::asio::awaitable<core::CommandReply> capture_region_command(core::Payload payload, CommandContext ctx) {
  auto region = read_region(payload);
  // A malformed argument is answered with failure before any environment or X connection is used;
  // a capture that fails further down is answered with error instead.
  if (!region) co_return core::CommandReply::failure(region.error());
  screen::ScreenEnv env = real_env(ctx);
  auto png = co_await screen::capture_region(env, *region);
  if (!png) co_return core::CommandReply::error(png.error());
  // The PNG bytes go back to the caller as a JSON byte array.
  co_return core::CommandReply::value(core::byte_array_json(*png));
}

}  // namespace

void register_screen_commands(CommandTable& table) {
  // Each screen command runs as a task and is registered with the ScreenCapture kind and a fixed
  // text for that command.
  table.add_task("start_region_select", start_region_select_command,
                 {AppError::ScreenCapture, "Failed to open region selector"});
  table.add_task("cancel_region_select", cancel_region_select_command,
                 {AppError::ScreenCapture, "Failed to close region selector"});
  table.add_task("capture_region", capture_region_command, {AppError::ScreenCapture, "Failed to capture region"});
}

}  // namespace vorlane
