/*
 * Adds no screen commands: the table it is given is left unchanged.
 */
#include "src/lib/command_table.h"

namespace vorlane {

void register_screen_commands(CommandTable&) {}

}  // namespace vorlane
