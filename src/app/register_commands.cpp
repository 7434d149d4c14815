#include "app/register_commands.h"

// One include and one call per module, in the order of the command table.
#include "commands/contacts.h"
#include "commands/companies.h"
#include "commands/activities.h"

namespace tovrell {

void register_all_commands(ipc::CommandRegistry& registry) {
  commands::register_contacts_commands(registry);
  commands::register_companies_commands(registry);
  commands::register_activities_commands(registry);
}

}  // namespace tovrell
