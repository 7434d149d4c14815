// Binds the activity feed and the global search to the command table.
#include "commands/activities.h"
#include "commands/command_answer.h"

namespace tovrell::commands {

// The quoted names are the keys under which callers pass their arguments, so changing one changes
// the command's interface. Defaults are not filled in here: an absent limit or offset goes on as
// an empty optional, and list_activities turns them into 50 and 0.
void register_activities_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_activities", [](ipc::CallArgs& a, AppState& s) {
    auto entity_type = a.optional_text("entityType");
    auto entity_id = a.optional_text("entityId");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    return answer(list_activities(*s.db, entity_type, entity_id, limit, offset));
  });
  registry.bind("global_search", [](ipc::CallArgs& a, AppState& s) {
    auto query = a.text("query");
    auto limit = a.optional_i64("limit");
    return answer(global_search(*s.db, query, limit));
  });
}

}  // namespace tovrell::commands
