#include "commands/calendar.h"

#include <string>
#include <string_view>
#include <utility>

#include "commands/list_rows.h"
#include "commands/record_columns.h"
#include "commands/record_frame.h"
#include "storage/causal_stamp.h"
#include "storage/change_tracker.h"
#include "util/timestamp.h"
#include "util/uuid.h"

namespace tovrell::commands {
namespace {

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

Result<std::int64_t> capped_count(db::Connection& conn, const char* sql, const std::string& start) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, start));
  TOVRELL_TRY(stmt.bind_int64(2, kEarlierProbeCap));
  return db::query_one<std::int64_t>(stmt, [](db::Statement& s) { return s.int64(0); });
}

}  // namespace

Result<model::CalendarEvent> event_from_row(const db::Statement& row) {
  return record_from_row<model::CalendarEvent>(row);
}

Result<model::CalendarEvent> fetch_event(db::Connection& conn, const std::string& id) {
  std::string sql = select_sql<model::CalendarEvent>();
  sql += " WHERE id = ?1";
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
  TOVRELL_TRY(stmt.bind_text(1, id));
  return db::query_one<model::CalendarEvent>(stmt, [](db::Statement& s) { return event_from_row(s); });
}

Result<std::vector<model::CalendarEvent>> list_events(DbState& state, const std::optional<std::string>& start,
                                                    const std::optional<std::string>& end) {
  using List = std::vector<model::CalendarEvent>;
  return with_db<List>(state, [&](db::Connection& conn) -> Result<List> {
    auto read = [&](const std::string& where) -> Result<List> {
      TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, select_sql<model::CalendarEvent>() + where));
      if (start && end) {
        TOVRELL_TRY(stmt.bind_text(1, *start));
        TOVRELL_TRY(stmt.bind_text(2, *end));
      }
      return read_rows<model::CalendarEvent>(stmt, [](db::Statement& s) { return event_from_row(s); });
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

Result<model::CalendarEvent> get_event(DbState& state, const std::string& id) {
  return with_db<model::CalendarEvent>(state, [&](db::Connection& conn) { return fetch_event(conn, id); });
}

Result<model::CalendarEvent> create_event(DbState& state, CalendarEventInput data, const std::string& user_id) {
  TOVRELL_ASSIGN(std::string id, new_record_id());
  const std::string now = now_timestamp();
  const model::CalendarEvent event = stored_record<model::CalendarEvent>(data, id, user_id, now);

  RecordWrite write;
  write.statement = [&](db::Connection& c) { return insert_record(c, event); };
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kCalendarEventType, id, storage::kOpInsert, std::nullopt, created_field_values(event));
  };
  return run_record_command<model::CalendarEvent>(state, write,
                                                [&](db::Connection& c) { return fetch_event(c, id); });
}

Result<model::CalendarEvent> update_event(DbState& state, const std::string& id, CalendarEventInput data) {
  const std::string now = now_timestamp();
  model::CalendarEvent stored = stored_record<model::CalendarEvent>(data, id, std::string(), now);

  RecordWrite write;
  // Strictly after the time it replaces, whatever this device's clock says.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stored.updated_at, storage::stamp_for_write(c, kCalendarEventType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return overwrite_record(c, stored); };
  write.require_row = true;
  write.change_log = [&](db::Connection& c) {
    return storage::record_change(c, kCalendarEventType, id, storage::kOpUpdate, update_changed_fields<model::CalendarEvent>(),
                               updated_field_values(stored), stored.updated_at);
  };
  return run_record_command<model::CalendarEvent>(state, write,
                                                [&](db::Connection& c) { return fetch_event(c, id); });
}

Status delete_event(DbState& state, const std::string& id) {
  std::string stamp;
  RecordWrite write;
  // After the last update it removes, so the log reads in causal order.
  write.prepare = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(stamp, storage::stamp_for_write(c, kCalendarEventType, id));
    return {};
  };
  write.statement = [&](db::Connection& c) { return delete_record_row<model::CalendarEvent>(c, id); };
  write.change_log = [&](db::Connection& c) { return storage::record_delete(c, kCalendarEventType, id, std::nullopt, stamp); };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
