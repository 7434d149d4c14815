/*
 * Fills the command registry by calling each module's own registration function once, all on the
 * same registry object. The bodies are only attached here; they run later, when a command is
 * called. A module whose call is left out of this list has its commands missing from the registry,
 * even though its code is linked.
 */
#include "app/register_commands.h"

// One include and one call per module, in the order of the command table.
#include "commands/activities.h"
#include "commands/auth.h"
#include "commands/calendar.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "commands/deals.h"
#include "commands/notes.h"
#include "commands/tasks.h"
#include "crypto/device_commands.h"
#include "sync/change_log_commands.h"
#include "sync/sync_commands.h"

namespace tovrell {

void register_all_commands(ipc::CommandRegistry& registry) {
  commands::register_auth_commands(registry);
  commands::register_contacts_commands(registry);
  commands::register_companies_commands(registry);
  commands::register_deals_commands(registry);
  commands::register_tasks_commands(registry);
  commands::register_notes_commands(registry);
  commands::register_calendar_commands(registry);
  commands::register_activities_commands(registry);
  sync::register_change_log_commands(registry);
  sync::register_sync_commands(registry);
  crypto::register_device_commands(registry);
}

}  // namespace tovrell
