#pragma once
// The free-text notes of the CRM: read, list, create, update and delete notes, optionally attached to
// another record by free-text entity type and id.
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

// The eight note columns in record order; required texts must be text, optional ones text or NULL.
Result<model::Note> note_from_row(const db::Statement& row);
// One note by id, or "Query returned no rows".
Result<model::Note> fetch_note(db::Connection& conn, const std::string& id);

// The name a note shows in the feed and the search: its title, an empty one included, or
// "Untitled note" when it has none. Never stored in the note itself.
std::string note_display_title(const std::optional<std::string>& title);

// Newest first. The attachment filter applies only when both entity type and id are given.
Result<std::vector<model::Note>> list_notes(DbState& state, const std::optional<std::string>& entity_type,
                                          const std::optional<std::string>& entity_id,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);
Result<model::Note> get_note(DbState& state, const std::string& id);
Result<model::Note> create_note(DbState& state, NoteInput data, const std::string& user_id);
Result<model::Note> update_note(DbState& state, const std::string& id, NoteInput data, const std::string& user_id);
Status delete_note(DbState& state, const std::string& id, const std::string& user_id);

// Binds the five note commands (notes_commands.cpp).
void register_notes_commands(ipc::CommandRegistry& registry);

}  // namespace tovrell::commands
