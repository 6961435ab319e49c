// The decode_qr command: reads `imageData` and runs the ladder with the ZXing attempt. The
// whole body runs on the blocking pool: a large image keeps the ladder busy for seconds,
// and neither the window loop nor a runtime worker may wait for it.
#include "app/calls/command_table.h"
#include "app/commands/qr_ladder.h"
#include "core/call/args.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

core::CommandReply decode_qr_body(core::Payload& payload) {
  auto bytes = core::take_byte_array_arg(payload, "decode_qr", "imageData");
  if (!bytes) return core::CommandReply::failure(bytes.error());
  auto text = qr::decode_qr(*bytes, qr::try_decode_qr, core::log::stdout_line);
  if (!text) return core::CommandReply::error(text.error());
  return core::CommandReply::value(core::json_string(*text));
}

boost::asio::awaitable<core::CommandReply> decode_qr_command(core::Payload payload, CommandContext ctx) {
  auto body = [payload = std::move(payload)]() mutable { return decode_qr_body(payload); };
  co_return co_await ctx.runtime->blocking(body);
}

}  // namespace

void register_qr_commands(CommandTable& table) {
  table.add_task("decode_qr", decode_qr_command, {AppError::ScreenCapture, "Failed to decode QR code"});
}

}  // namespace vorlane
