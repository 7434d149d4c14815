// Binds the note commands to the command table.
#include "commands/command_answer.h"
#include "commands/notes.h"

namespace tovrell::commands {

// The handlers capture nothing and reach the database through the state passed with each call, so
// s.db must be set before a note command runs.
void register_notes_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_notes", [](ipc::CallArgs& a, AppState& s) {
    // Values left out stay empty here; list_notes chooses the default window and decides whether
    // the filter applies.
    auto entity_type = a.optional_text("entityType");
    auto entity_id = a.optional_text("entityId");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    return answer(list_notes(*s.db, entity_type, entity_id, limit, offset));
  });
  registry.bind("get_note", [](ipc::CallArgs& a, AppState& s) { return answer(get_note(*s.db, a.text("id"))); });
  registry.bind("create_note", [](ipc::CallArgs& a, AppState& s) {
    // Arguments are read into locals first because C++ does not fix the order in which a call's
    // arguments are evaluated.
    auto data = a.input<NoteInput>("data");
    auto user_id = a.text("userId");
    return answer(create_note(*s.db, std::move(data), user_id));
  });
  registry.bind("update_note", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    // The input is the complete note, not a patch, as update_note overwrites every input column.
    auto data = a.input<NoteInput>("data");
    auto user_id = a.text("userId");
    return answer(update_note(*s.db, id, std::move(data), user_id));
  });
  registry.bind("delete_note", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(delete_note(*s.db, id, user_id));
  });
}

}  // namespace tovrell::commands
