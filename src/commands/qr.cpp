// The decode_qr command: reads `imageData` and runs the ladder with the ZXing attempt. The
// whole body runs on the blocking pool: a large image keeps the ladder busy for seconds,
// and neither the window loop nor a runtime worker may wait for it.
#include "core/call/args.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "src/commands/qr_ladder.h"
#include "src/lib/command_table.h"

namespace vorlane {

namespace {

CommandReply decode_qr_body(Payload& payload) {
  auto bytes = take_byte_array_arg(payload, "decode_qr", "imageData");
  if (!bytes) return CommandReply::failure(bytes.error());
  auto text = qr::decode_qr(*bytes, qr::try_decode_qr, vorlane::log::stdout_line);
  if (!text) return CommandReply::error(text.error());
  return CommandReply::value(json_string(*text));
}

boost::asio::awaitable<CommandReply> decode_qr_command(Payload payload, CommandContext ctx) {
  auto body = [payload = std::move(payload)]() mutable { return decode_qr_body(payload); };
  co_return co_await ctx.runtime->blocking(std::move(body));
}

}  // namespace

void register_qr_commands(CommandTable& table) { table.add_task("decode_qr", decode_qr_command); }

}  // namespace vorlane
