#include "src/lib/command_table.h"

namespace vorlane {

void register_invoice_commands(CommandTable&) {}

}  // namespace vorlane
