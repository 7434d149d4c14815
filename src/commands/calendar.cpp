#include "commands/calendar.h"

#include <string>
#include <string_view>
#include <utility>

#include "commands/list_rows.h"
#include "commands/record_frame.h"
#include "sync/change_tracker.h"
#include "sync/field_values.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

constexpr std::string_view kSelectColumns =
    "SELECT id, title, description, start_time, end_time, all_day, location, entity_type, entity_id, "
    "created_by, created_at, updated_at FROM calendar_events";
constexpr const char* kUpdateChangedFields =
    R"(["title","description","start_time","end_time","all_day","location","entity_type","entity_id"])";
constexpr std::int64_t kUnrangedLimit = 100;

// A range's events (starting by its end, ending from its start) are those that start in it and those
// that start before it and end in or after it. The first part is one range of the start-time index,
// already in order. The second splits by whether an event starts and ends on the same day (its first
// ten characters): such an event can only span the range's start when that start begins with the same
// ten characters, so it starts between the start's first ten characters and the start itself (an empty
// range for a start that is a bare date); the events that cross a day are few and have indexes of their
// own (`idx_calendar_long_*`), read from the start times before the range or from the end times from its
// start, whichever a capped count says is shorter. `+` keeps SQLite on the index the plan names; the few
// rows found are sorted.
constexpr std::int64_t kEarlierProbeCap = 2000;
constexpr const char* kStartsInRange =
    " WHERE start_time >= ?1 AND start_time <= ?2 AND end_time >= ?1 ORDER BY start_time ASC, rowid ASC";
constexpr const char* kSameDayStartedBefore =
    "SELECT rowid FROM calendar_events WHERE start_time >= substr(?1, 1, 10) AND start_time < ?1 "
    "AND start_time <= ?2 AND +end_time >= ?1 AND substr(start_time, 1, 10) = substr(end_time, 1, 10)";
constexpr const char* kLongStartedBeforeByStart =
    "SELECT rowid FROM calendar_events WHERE start_time < ?1 AND start_time <= ?2 AND +end_time >= ?1 "
    "AND substr(start_time, 1, 10) <> substr(end_time, 1, 10)";
constexpr const char* kLongStartedBeforeByEnd =
    "SELECT rowid FROM calendar_events WHERE end_time >= ?1 AND +start_time < ?1 AND +start_time <= ?2 "
    "AND substr(start_time, 1, 10) <> substr(end_time, 1, 10)";
constexpr const char* kCountLongStartingBefore =
    "SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE start_time < ?1 "
    "AND substr(start_time, 1, 10) <> substr(end_time, 1, 10) LIMIT ?2)";
constexpr const char* kCountLongEndingFrom =
    "SELECT count(*) FROM (SELECT 1 FROM calendar_events WHERE end_time >= ?1 "
    "AND substr(start_time, 1, 10) <> substr(end_time, 1, 10) LIMIT ?2)";

std::string started_before(bool long_by_start) {
  return std::string(" WHERE rowid IN (") + kSameDayStartedBefore + " UNION ALL " +
         (long_by_start ? kLongStartedBeforeByStart : kLongStartedBeforeByEnd) +
         ") ORDER BY +start_time ASC, rowid ASC";
}

// Binds the eight input values from `first` on, in input order; an absent flag is stored as 0.
Status bind_input(db::Statement& stmt, int first, const CalendarEventInput& data) {
  TOVRELL_TRY(stmt.bind_text(first, data.title));
  TOVRELL_TRY(stmt.bind_optional_text(first + 1, data.description));
  TOVRELL_TRY(stmt.bind_text(first + 2, data.start_time));
  TOVRELL_TRY(stmt.bind_text(first + 3, data.end_time));
  TOVRELL_TRY(stmt.bind_int64(first + 4, data.all_day.value_or(false) ? 1 : 0));
  TOVRELL_TRY(stmt.bind_optional_text(first + 5, data.location));
  TOVRELL_TRY(stmt.bind_optional_text(first + 6, data.entity_type));
  return stmt.bind_optional_text(first + 7, data.entity_id);
}

Status insert_event(db::Connection& conn, const std::string& id, const CalendarEventInput& data,
                    const std::string& user_id, const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "INSERT INTO calendar_events (id, title, description, start_time, end_time, "
                                "all_day, location, entity_type, entity_id, created_by, created_at, updated_at) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  TOVRELL_TRY(bind_input(stmt, 2, data));
  TOVRELL_TRY(stmt.bind_text(10, user_id));
  TOVRELL_TRY(stmt.bind_text(11, now));
  return stmt.run();
}

Status overwrite_event(db::Connection& conn, const std::string& id, const CalendarEventInput& data,
                       const std::string& now) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "UPDATE calendar_events SET title=?1, description=?2, start_time=?3, end_time=?4, "
                                "all_day=?5, location=?6, entity_type=?7, entity_id=?8, updated_at=?9 WHERE id=?10"));
  TOVRELL_TRY(bind_input(stmt, 1, data));
  TOVRELL_TRY(stmt.bind_text(9, now));
  TOVRELL_TRY(stmt.bind_text(10, id));
  return stmt.run();
}

Status delete_event_row(db::Connection& conn, const std::string& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "DELETE FROM calendar_events WHERE id = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return stmt.run();
}

// `all_day` as stored: false, never null, when the input left it out.
void put_input_fields(sync::FieldValues& fields, const CalendarEventInput& data) {
  fields.text("title", data.title)
      .optional_text("description", data.description)
      .text("start_time", data.start_time)
      .text("end_time", data.end_time)
      .boolean("all_day", data.all_day.value_or(false))
      .optional_text("location", data.location)
      .optional_text("entity_type", data.entity_type)
      .optional_text("entity_id", data.entity_id);
}

Result<std::int64_t> capped_count(db::Connection& conn, const char* sql, const std::string& start) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, start));
  TOVRELL_TRY(stmt.bind_int64(2, kEarlierProbeCap));
  return db::query_one<std::int64_t>(stmt, [](db::Statement& s) { return s.int64(0); });
}

}  // namespace

Result<ipc::CalendarEvent> event_from_row(const db::Statement& row) {
  ipc::CalendarEvent e;
  TOVRELL_ASSIGN(e.id, row.text(0));
  TOVRELL_ASSIGN(e.title, row.text(1));
  TOVRELL_ASSIGN(e.description, row.optional_text(2));
  TOVRELL_ASSIGN(e.start_time, row.text(3));
  TOVRELL_ASSIGN(e.end_time, row.text(4));
  TOVRELL_ASSIGN(e.all_day, row.boolean(5));
  TOVRELL_ASSIGN(e.location, row.optional_text(6));
  TOVRELL_ASSIGN(e.entity_type, row.optional_text(7));
  TOVRELL_ASSIGN(e.entity_id, row.optional_text(8));
  TOVRELL_ASSIGN(e.created_by, row.text(9));
  TOVRELL_ASSIGN(e.created_at, row.text(10));
  TOVRELL_ASSIGN(e.updated_at, row.text(11));
  return e;
}

Result<ipc::CalendarEvent> fetch_event(db::Connection& conn, const std::string& id) {
  std::string sql(kSelectColumns);
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<ipc::CalendarEvent>(stmt, [](db::Statement& s) { return event_from_row(s); });
}

Result<std::vector<ipc::CalendarEvent>> list_events(DbState& state, const std::optional<std::string>& start,
                                                    const std::optional<std::string>& end) {
  using List = std::vector<ipc::CalendarEvent>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    auto read = [&](const std::string& where) -> Result<List> {
      TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, std::string(kSelectColumns) + where));
      if (start && end) {
        TOVRELL_TRY(stmt.bind_text(1, *start));
        TOVRELL_TRY(stmt.bind_text(2, *end));
      }
      return read_rows<ipc::CalendarEvent>(stmt, [](db::Statement& s) { return event_from_row(s); });
    };
    if (!(start && end)) return read(" ORDER BY start_time ASC, rowid ASC LIMIT " + std::to_string(kUnrangedLimit));
    // Every event of the second part starts before every event of the first, so the two answers
    // follow each other in the order of the whole.
    TOVRELL_ASSIGN(const std::int64_t starting_before, capped_count(conn, kCountLongStartingBefore, *start));
    TOVRELL_ASSIGN(const std::int64_t ending_from, capped_count(conn, kCountLongEndingFrom, *start));
    TOVRELL_ASSIGN(List events, read(started_before(starting_before <= ending_from)));
    TOVRELL_ASSIGN(List in_range, read(kStartsInRange));
    events.insert(events.end(), std::make_move_iterator(in_range.begin()), std::make_move_iterator(in_range.end()));
    return events;
  });
}

Result<ipc::CalendarEvent> get_event(DbState& state, const std::string& id) {
  return with_db<ipc::CalendarEvent>(state, [&](db::Connection& conn) { return fetch_event(conn, id); });
}

Result<ipc::CalendarEvent> create_event(DbState& state, CalendarEventInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_event(c, id, data, user_id, now); };
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("created_by", user_id).text("created_at", now).text("updated_at", now);
    return sync::record_change(c, kCalendarEventType, id, sync::kOpInsert, std::nullopt, fields.to_json());
  };
  return run_record_command<ipc::CalendarEvent>(state, write,
                                                [&](db::Connection& c) { return fetch_event(c, id); });
}

Result<ipc::CalendarEvent> update_event(DbState& state, const std::string& id, CalendarEventInput data) {
  const std::string now = now_timestamp();

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return overwrite_event(c, id, data, now); };
  write.require_row = true;
  write.change_log = [&](db::Connection& c) {
    sync::FieldValues fields;
    put_input_fields(fields, data);
    fields.text("id", id).text("updated_at", now);
    return sync::record_change(c, kCalendarEventType, id, sync::kOpUpdate, std::string(kUpdateChangedFields),
                               fields.to_json());
  };
  return run_record_command<ipc::CalendarEvent>(state, write,
                                                [&](db::Connection& c) { return fetch_event(c, id); });
}

Status delete_event(DbState& state, const std::string& id) {
  RecordWrite write;
  write.statement = [&](db::Connection& c) { return delete_event_row(c, id); };
  write.change_log = [&](db::Connection& c) { return sync::record_delete(c, kCalendarEventType, id, std::nullopt); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
