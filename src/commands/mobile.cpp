#include "src/lib/command_table.h"

namespace vorlane {

void register_mobile_commands(CommandTable&) {}

}  // namespace vorlane
