// The decode_qr command: reads `imageData` and runs the ladder with the ZXing attempt.
#include "shell/log/log.h"
#include "src/commands/qr_ladder.h"
#include "src/lib/args.h"
#include "src/lib/command_table.h"
#include "src/lib/json_value.h"
#include "src/lib/json_writer.h"

namespace vorlane {

namespace {

CommandReply decode_qr_command(const Payload& payload, const CommandContext&) {
  auto bytes = read_arg(payload, "decode_qr", "imageData", read_byte_array);
  if (!bytes) return CommandReply::failure(bytes.error());
  auto text = qr::decode_qr(*bytes, qr::try_decode_qr, shell::log::stdout_line);
  if (!text) return CommandReply::error(text.error());
  return CommandReply::value(json_string(*text));
}

}  // namespace

void register_qr_commands(CommandTable& table) { table.add_inline("decode_qr", decode_qr_command); }

}  // namespace vorlane
