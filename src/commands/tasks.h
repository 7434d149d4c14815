#pragma once
// The to-do items of the CRM: read, list, create, update, complete and delete tasks, optionally
// attached to another record by free-text entity type and id.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "ipc/command_registry.h"
#include "model/input_records.h"
#include "model/records.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::commands {

// Status and priority left out of the input are stored as the task table's fallbacks ("todo",
// "medium"; model/record_shapes.h), on create and on every update.
inline constexpr const char* kDoneTaskStatus = "done";

// The thirteen task columns in record order; required texts must be text, optional ones text or NULL.
Result<model::Task> task_from_row(const db::Statement& row);
// One task by id, or "Query returned no rows".
Result<model::Task> fetch_task(db::Connection& conn, const std::string& id);

// Filters are exact matches combined with AND. Tasks with a due date come first by date, then those
// without; equal dates newest first.
Result<std::vector<model::Task>> list_tasks(DbState& state, const std::optional<std::string>& status,
                                          const std::optional<std::string>& entity_type,
                                          const std::optional<std::string>& entity_id,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
Result<model::Task> get_task(DbState& state, const std::string& id);
Result<model::Task> create_task(DbState& state, TaskInput data, const std::string& user_id);
Result<model::Task> update_task(DbState& state, const std::string& id, TaskInput data, const std::string& user_id);
// Sets status "done" and stamps completed_at, again on every call; an id without a task fails before
// anything is written.
Result<model::Task> complete_task(DbState& state, const std::string& id, const std::string& user_id);
Status delete_task(DbState& state, const std::string& id, const std::string& user_id);

// Binds the six task commands (tasks_commands.cpp).
void register_tasks_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
