#include "app/register_commands.h"

#include <gtest/gtest.h>

#include "ipc/command_table.h"

namespace tovrell {
namespace {

// Every module binds only names of the table, each once.
TEST(RegisterCommands, BindsWithoutFaults) {
  ipc::CommandRegistry registry;
  register_all_commands(registry);
  for (const std::string& fault : registry.faults()) ADD_FAILURE() << fault;
  EXPECT_NE(registry.body("get_unsynced_ops"), nullptr);
  EXPECT_NE(registry.body("sync_force_resync"), nullptr);
}

}  // namespace
}  // namespace tovrell
