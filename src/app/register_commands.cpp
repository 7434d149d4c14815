#include "app/register_commands.h"

// One include and one call per module, in the order of the command table.

namespace tovrell {

void register_all_commands(ipc::CommandRegistry& registry) {
  (void)registry;
}

}  // namespace tovrell
