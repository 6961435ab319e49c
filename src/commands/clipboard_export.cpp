#include "src/lib/command_table.h"

namespace vorlane {

void register_clipboard_commands(CommandTable&) {}

}  // namespace vorlane
