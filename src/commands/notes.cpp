/*
 * Reads notes with plain SELECT statements and writes them by filling a RecordWrite with callbacks
 * and handing it to run_record_command. Each write supplies the row statement, the activity entry,
 * the search entry change and the change-log row, which share their values through locals captured
 * by reference. Create builds its whole record up front, while update and delete get their time
 * stamp in prepare, so prepare has to run before the callbacks that use the stamp. Create and
 * update answer with the note read back through fetch_note, as get_note does.
 */
#include "commands/notes.h"

#include <string_view>
#include <utility>

#include "commands/list_rows.h"
#include "commands/record_columns.h"
#include "commands/record_frame.h"
#include "storage/activity_writer.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "storage/search_entries.h"
#include "util/timestamp.h"
#include "util/uuid.h"

using tovrell::storage::insert_search_entry;
using tovrell::storage::kActionCreated;
using tovrell::storage::kActionDeleted;
using tovrell::storage::kActionUpdated;
using tovrell::storage::kNoteType;
using tovrell::storage::kUntitledNoteName;
using tovrell::storage::log_activity;
using tovrell::storage::reindex_record;
using tovrell::storage::remove_search_entry;

namespace tovrell::commands {

std::string note_display_title(const std::optional<std::string>& title) {
  return title.value_or(kUntitledNoteName);
}

// Columns are read by position. They line up with select_sql because both walk the same column
// table, so a hand-written SELECT would have to keep that order.
Result<model::Note> note_from_row(const db::Statement& row) { return record_from_row<model::Note>(row); }

Result<model::Note> fetch_note(db::Connection& conn, const std::string& id) {
  // A copy, because select_sql returns one shared static string that the WHERE text must not be
  // added to.
  std::string sql = select_sql<model::Note>();
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::Note>(stmt, [](db::Statement& s) { return note_from_row(s); });
}

Result<std::vector<model::Note>> list_notes(DbState& state, const std::optional<std::string>& entity_type,
                                          const std::optional<std::string>& entity_id,
                                          std::optional<std::int64_t> limit, std::optional<std::int64_t> offset) {
  using List = std::vector<model::Note>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    const bool filtered = entity_type && entity_id;
    std::string sql = select_sql<model::Note>();
    // Notes with the same created_at fall back to rowid order, so the pages of one list neither
    // repeat nor skip a note while the table is unchanged.
    sql += filtered ? " WHERE entity_type = ?1 AND entity_id = ?2 ORDER BY created_at DESC, rowid ASC "
                      "LIMIT ?3 OFFSET ?4"
                    : " ORDER BY created_at DESC, rowid ASC LIMIT ?1 OFFSET ?2";
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    // Follows the numbering of the chosen SQL: with the filter, type and id take 1 and 2 and the
    // window 3 and 4; without it, limit and offset are 1 and 2.
    int next = 1;
    if (filtered) {
      TOVRELL_TRY(stmt.bind_text(next++, *entity_type));
      TOVRELL_TRY(stmt.bind_text(next++, *entity_id));
    }
    TOVRELL_TRY(stmt.bind_int64(next++, limit.value_or(kDefaultListLimit)));
    TOVRELL_TRY(stmt.bind_int64(next, offset.value_or(0)));
    return read_rows<model::Note>(stmt, [](db::Statement& s) { return note_from_row(s); });
  });
}

Result<model::Note> get_note(DbState& state, const std::string& id) {
  return with_db<model::Note>(state, [&](db::Connection& conn) { return fetch_note(conn, id); });
}

Result<model::Note> create_note(DbState& state, NoteInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const std::string display_title = note_display_title(data.title);
  // Takes the input by reference, so data.body is still there for the search entry below.
  const model::Note note = stored_record<model::Note>(data, id, user_id, now);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, note); };
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kNoteType, kActionCreated, id, display_title, user_id);
  };
  write.search_entry = [&](db::Connection& c) {
    return insert_search_entry(c, kNoteType, id, display_title, data.body);
  };
  write.change_log = [&](db::Connection& c) {
    // Logs the same in-memory record that the insert binds, so the row and its log entry agree.
    // There is no list of changed fields, since a create writes the whole row.
    return storage::record_change(c, kNoteType, id, storage::kOpInsert, std::nullopt, created_field_values(note));
  };
  return run_record_command<model::Note>(state, write, [&](db::Connection& c) { return fetch_note(c, id); });
}

Result<model::Note> update_note(DbState& state, const std::string& id, NoteInput data, const std::string& user_id) {
  const std::string now = now_timestamp();
  const std::string display_title = note_display_title(data.title);
  // The time set here is provisional: prepare replaces updated_at before the record is written.
  // The creation columns are filled too, but overwrite_record leaves them out, so the stored
  // creator and creation time survive.
  model::Note stored = stored_record<model::Note>(data, id, user_id, now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kNoteType, id));
    return {};
  };
  // Replaces every input column rather than merging: an optional text left out of the input
  // becomes NULL in the row.
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  // An UPDATE whose id matches nothing is no error in SQLite, so a missing note has to be caught
  // by asking for a changed row.
  write.require_row = true;
  write.activity = [&](db::Connection& c) {
    return log_activity(c, kNoteType, kActionUpdated, id, display_title, user_id);
  };
  write.search_entry = [&](db::Connection& c) { return reindex_record(c, kNoteType, id, display_title, data.body); };
  write.change_log = [&](db::Connection& c) {
    // The field list names every input column, even those whose value stayed the same. Passing
    // stored.updated_at gives the log entry the same time as the row.
    return storage::record_change(c, kNoteType, id, storage::kOpUpdate, update_changed_fields<model::Note>(),
                               updated_field_values(stored), stored.updated_at);
  };
  return run_record_command<model::Note>(state, write, [&](db::Connection& c) { return fetch_note(c, id); });
}

Status delete_note(DbState& state, const std::string& id, const std::string& user_id) {
  std::string name;
  std::string stamp;
  RecordWrite write;
  // The feed names a deleted note without title "Untitled", unlike its create and update rows.
  write.prepare = [&](db::Connection& c) -> Status {
    // The title has to be read while the row still exists, since the activity entry needs it.
    // COALESCE replaces only NULL, so an empty title stays empty.
    name = name_before_delete(c, "SELECT COALESCE(title, 'Untitled') FROM notes WHERE id = ?1", id);
    // After the last update it removes, so the log reads in causal order.
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kNoteType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::Note>(c, id); };
  write.remove_search = [&](db::Connection& c) { return remove_search_entry(c, kNoteType, id); };
  write.activity = [&](db::Connection& c) { return log_activity(c, kNoteType, kActionDeleted, id, name, user_id); };
  // The deleted row can no longer hold an update time, so the stamp taken in prepare is handed to
  // the log directly.
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kNoteType, id, std::nullopt, stamp); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
