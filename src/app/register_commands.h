#pragma once
// Attaches every module's command bodies to the registry. Each module adds one call to its own
// `register_<module>_commands(ipc::CommandRegistry&)` in register_commands.cpp and declares that
// function in its own header (see ipc/command_registry.h for the binding form).
#include "ipc/command_registry.h"

namespace tovrell {

void register_all_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell
