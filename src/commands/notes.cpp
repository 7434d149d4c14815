#include "commands/notes.h"

#include <string_view>
#include <utility>

#include "commands/activity_writer.h"
#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "commands/search_entries.h"
#include "sync/change_tracker.h"
#include "sync/field_values.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

constexpr std::string_view kSelectColumns =
    "SELECT id, title, body, entity_type, entity_id, created_by, created_at, updated_at FROM notes";
constexpr const char* kUpdateChangedFields = R"(["title","body","entity_type","entity_id"])";

Status insert_note(db::Connection& conn, const std::string& id, const NoteInput& data, const std::string& user_id,
                   const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, "
                                "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  TOVRELL_TRY(stmt.bind_optional_text(2, data.title));
  TOVRELL_TRY(stmt.bind_text(3, data.body));
  TOVRELL_TRY(stmt.bind_optional_text(4, data.entity_type));
  TOVRELL_TRY(stmt.bind_optional_text(5, data.entity_id));
  TOVRELL_TRY(stmt.bind_text(6, user_id));
  TOVRELL_TRY(stmt.bind_text(7, now));
  return stmt.run();
}

Status overwrite_note(db::Connection& conn, const std::string& id, const NoteInput& data, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "UPDATE notes SET title=?1, body=?2, entity_type=?3, "
                                                   "entity_id=?4, updated_at=?5 WHERE id=?6"));
  TOVRELL_TRY(stmt.bind_optional_text(1, data.title));
  TOVRELL_TRY(stmt.bind_text(2, data.body));
  TOVRELL_TRY(stmt.bind_optional_text(3, data.entity_type));
  TOVRELL_TRY(stmt.bind_optional_text(4, data.entity_id));
  TOVRELL_TRY(stmt.bind_text(5, now));
  TOVRELL_TRY(stmt.bind_text(6, id));
  return stmt.run();
}

Status delete_note_row(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "DELETE FROM notes WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// The stored title, null when absent: the display title never reaches the change log.
void put_input_fields(sync::FieldValues& fields, const NoteInput& data) {
  fields.optional_text("title", data.title)
      .text("body", data.body)
      .optional_text("entity_type", data.entity_type)
      .optional_text("entity_id", data.entity_id);
}

}  // namespace

std::string note_display_title(const std::optional<std::string>& title) {
  return title.value_or(kUntitledNoteName);
}

Result<ipc::Note> note_from_row(const db::Statement& row) {
  ipc::Note n;
  TOVRELL_ASSIGN(n.id, row.text(0));
  TOVRELL_ASSIGN(n.title, row.optional_text(1));
  TOVRELL_ASSIGN(n.body, row.text(2));
  TOVRELL_ASSIGN(n.entity_type, row.optional_text(3));
  TOVRELL_ASSIGN(n.entity_id, row.optional_text(4));
  TOVRELL_ASSIGN(n.created_by, row.text(5));
  TOVRELL_ASSIGN(n.created_at, row.text(6));
  TOVRELL_ASSIGN(n.updated_at, row.text(7));
  return n;
}

Result<ipc::Note> fetch_note(db::Connection& conn, const std::string& id) {
  std::string sql(kSelectColumns);
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<ipc::Note>(stmt, [](db::Statement& s) { return note_from_row(s); });
}

Result<std::vector<ipc::Note>> list_notes(DbState& state, const std::optional<std::string>& entity_type,
                                          const std::optional<std::string>& entity_id,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  using List = std::vector<ipc::Note>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const bool filtered = entity_type && entity_id;
    std::string sql(kSelectColumns);
    sql += filtered ? " WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC, rowid ASC "
                      "LIMIT ?3 OFFSET ?4"
                    : " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    int next = 1;
    if (filtered) {
      TOVRELL_TRY(stmt.bind_text(next++, *entity_type));
      TOVRELL_TRY(stmt.bind_text(next++, *entity_id));
    }
    TOVRELL_TRY(stmt.bind_int64(next++, limit.value_or(kDefaultListLimit)));
    TOVRELL_TRY(stmt.bind_int64(next, offset.value_or(0)));
    return read_rows<ipc::Note>(stmt, [](db::Statement& s) { return note_from_row(s); });
  });
}

Result<ipc::Note> get_note(DbState& state, const std::string& id) {
  return with_db<ipc::Note>(state, [&](db::Connection& conn) { return fetch_note(conn, id); });
}

Result<ipc::Note> create_note(DbState& state, NoteInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const std::string display_title = note_display_title(data.title);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_note(c, id, data, user_id, now); };
  write.activity = [&](db::Connection& c) {
    return log_note_activity(c, kActionCreated, id, display_title, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return insert_search_entry(c, kNoteType, id, display_title, data.body);
  };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("created_by", user_id).text("created_at", now).text("updated_at", now);
    return sync::record_change(c, kNoteType, id, sync::kOpInsert, std::nullopt, fields.to_json());
  };
  return run_record_command<ipc::Note>(state, write, [&](db::Connection& c) { return fetch_note(c, id); });
}

Result<ipc::Note> update_note(DbState& state, const std::string& id, NoteInput data, const std::string& user_id) {
  const std::string now = now_timestamp();
  const std::string display_title = note_display_title(data.title);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return overwrite_note(c, id, data, now); };
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_note_activity(c, kActionUpdated, id, display_title, user_id);
  };
  write.search_entry = [&](db::Connection& c) { return reindex_record(c, kNoteType, id, display_title, data.body); };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("updated_at", now);
    return sync::record_change(c, kNoteType, id, sync::kOpUpdate, std::string(kUpdateChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::Note>(state, write, [&](db::Connection& c) { return fetch_note(c, id); });
}

Status delete_note(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  RecordWrite write;
  // The feed names a deleted note without title "Untitled", unlike its create and update rows.
  write.prepare = [&](db::Connection& c) -> Status {
    name = name_before_delete(c, "SELECT COALESCE(title, 'Untitled') FROM notes WHERE id = ?1", id);
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_note_row(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kNoteType, id); };
  write.activity = [&](db::Connection& c) { return log_note_activity(c, kActionDeleted, id, name, user_id); };
  write.change_log = [&](db::Connection& c) { return sync::record_delete(c, kNoteType, id, std::nullopt); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
