// Binds the task commands to the command table.
#include "commands/command_answer.h"
#include "commands/tasks.h"

namespace tovrell::commands {

// Each handler reads its arguments by their camelCase names, calls the matching function on the
// state's database and lets answer turn the result into the command's reply. The registered names
// and argument keys are what callers use, so changing one breaks them.
void register_tasks_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_tasks", [](ipc::CallArgs& a, AppState& s) {
    auto status = a.optional_text("status");
    auto entity_type = a.optional_text("entityType");
    auto entity_id = a.optional_text("entityId");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    return answer(list_tasks(*s.db, status, entity_type, entity_id, limit, offset));
  });
  registry.bind("get_task", [](ipc::CallArgs& a, AppState& s) { return answer(get_task(*s.db, a.text("id"))); });
  registry.bind("create_task", [](ipc::CallArgs& a, AppState& s) {
    // Arguments are read in separate statements, which fixes their order; C++ leaves the order of
    // evaluation inside a call's argument list unspecified.
    auto data = a.input<TaskInput>("data");
    auto user_id = a.text("userId");
    return answer(create_task(*s.db, std::move(data), user_id));
  });
  registry.bind("update_task", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto data = a.input<TaskInput>("data");
    auto user_id = a.text("userId");
    // The input is moved because update_task takes it by value and the handler has no further use
    // for it.
    return answer(update_task(*s.db, id, std::move(data), user_id));
  });
  registry.bind("delete_task", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(delete_task(*s.db, id, user_id));
  });
  registry.bind("complete_task", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(complete_task(*s.db, id, user_id));
  });
}

}  // namespace tovrell::commands
