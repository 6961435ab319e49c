#include "src/lib/command_table.h"

namespace vorlane {

void register_qr_commands(CommandTable&) {}

}  // namespace vorlane
