/*
 * Tracks which devices still have to be sent this database's whole state and reads that state in
 * pages. A newly listed device is given a starting point in the change log and, where the log
 * alone is not enough, a cursor in sync_catch_up. The cursor walks through the records of each
 * replicated table and then the tombstones of each entity type, and its row is deleted when the
 * device has everything. Forgetting a departed or re-enrolled peer removes its rows, so that it
 * counts as new when it is next queued.
 */
#include "storage/catch_up_state.h"

#include <algorithm>
#include <iterator>

#include "db/transaction.h"
#include "storage/change_tracker.h"
#include "storage/row_writers.h"
#include "util/timestamp.h"

namespace tovrell::storage {
namespace {

// One row per device still owed state; made where first needed, like the peer tables.
constexpr const char* kCatchUpTable =
    "CREATE TABLE IF NOT EXISTS sync_catch_up (device_id TEXT PRIMARY KEY, "
    "part INTEGER NOT NULL DEFAULT 0, after_id TEXT NOT NULL DEFAULT '')";

// Cursors store a part as an index based on this count and on the order of kReplicatedTables. With
// five tables, parts 0 to 4 would be records and 5 to 9 tombstones; adding or reordering tables
// changes what a stored cursor points to.
constexpr int kTableCount = static_cast<int>(std::size(kReplicatedTables));
// The records of each table, then the tombstones of each entity type.
constexpr int kPartCount = 2 * kTableCount;

// Called before the writes that need these tables; preparing a statement on a missing table would
// fail.
Status ensure_tables(db::Connection& conn) {
  TOVRELL_TRY(ensure_peer_tables(conn));
  return conn.exec(kCatchUpTable);
}

// Lets the functions that only read answer "nothing owed" without creating the table.
Result<bool> catch_up_table_exists(db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sync_catch_up'"));
  return stmt.step();
}

// The listed devices not yet in `sync_peers`, each once.
Result<std::vector<std::string>> unknown_devices(db::Connection& conn, const std::vector<PeerListing>& devices) {
  std::vector<std::string> unknown;
  TOVRELL_ASSIGN(auto known, db::Statement::prepare(conn, "SELECT 1 FROM sync_peers WHERE device_id = ?1"));
  for (const PeerListing& device : devices) {
    // The one statement serves all devices, so it is reset before each new binding.
    known.reset();
    TOVRELL_TRY(known.bind_text(1, device.device_id));
    TOVRELL_ASSIGN(bool found, known.step());
    // The search in the result drops an id that is listed twice; a second one would break the
    // insert into sync_peers later on.
    if (!found && std::find(unknown.begin(), unknown.end(), device.device_id) == unknown.end())
      unknown.push_back(device.device_id);
  }
  return unknown;
}

// MAX over an empty log is NULL, which COALESCE turns into 0, a point before the first row.
Result<std::int64_t> last_sequence_id(db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT COALESCE(MAX(sequence_id), 0) FROM sync_oplog"));
  return db::query_one<std::int64_t>(stmt, [](const db::Statement& row) { return row.int64(0); });
}

// The three deletes belong together, so the caller wraps them in a transaction. A leftover
// sync_peers row would keep the device from ever counting as new again.
Status delete_peer(db::Connection& conn, const std::string& device_id) {
  for (const char* sql : {"DELETE FROM sync_peers WHERE device_id = ?1",
                          "DELETE FROM sync_peer_progress WHERE device_id = ?1",
                          "DELETE FROM sync_catch_up WHERE device_id = ?1"}) {
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, sql));
    TOVRELL_TRY(stmt.bind_text(1, device_id));
    TOVRELL_TRY(stmt.run());
  }
  return {};
}

// The records of one table after `after_id`, at most `limit`, each with the peer that wrote its
// values: passing them on is no change of the record, and a tie of equal update times has to go to
// the device that wrote them, on the receiving device as here.
Status read_records(db::Connection& conn, int part, const std::string& after_id, std::int64_t limit,
                    std::vector<CatchUpItem>& items) {
  const ReplicatedTable& table = kReplicatedTables[part];
  // A table name cannot be a bound parameter, so it is joined in from the constant list. Reading
  // by "id > ?1" in id order lets each page resume at a key, so rows added or deleted between
  // pages do not shift it, as they would an offset.
  TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn, std::string("SELECT * FROM ") + table.table +
                                                               " WHERE id > ?1 ORDER BY id LIMIT ?2"));
  TOVRELL_TRY(select.bind_text(1, after_id));
  TOVRELL_TRY(select.bind_int64(2, limit));
  // The lookup below reads this table, so it has to exist before that statement is prepared.
  TOVRELL_TRY(conn.exec(kRowWritersTable));
  TOVRELL_ASSIGN(auto writer_lookup, db::Statement::prepare(conn, kPeerWriterSql));
  std::vector<std::string> names;
  // The columns come from SELECT *, so the position of updated_at is searched for; -1 means the
  // table has none.
  int stamp_column = -1;
  for (int i = 0; i < select.column_count(); ++i) {
    names.push_back(select.column_name(i));
    if (names.back() == "updated_at") stamp_column = i;
  }
  while (true) {
    TOVRELL_ASSIGN(bool row, select.step());
    if (!row) break;
    TOVRELL_ASSIGN(auto record, field_values_from_row(select, names));
    CatchUpItem item;
    item.entity_type = table.entity_type;
    item.entity_id = record.first;
    item.op_type = std::string(kOpInsert);
    item.field_values = std::move(record.second);
    // The writer is looked up with the stamp exactly as stored, before a bad one is replaced
    // below. Without a text stamp the item names no writer.
    if (stamp_column >= 0 && select.column_type(stamp_column) == SQLITE_TEXT) {
      TOVRELL_ASSIGN(item.timestamp, select.text(stamp_column));
      TOVRELL_ASSIGN(item.writer, peer_writer(writer_lookup, table.entity_type, item.entity_id, item.timestamp));
    }
    // Covers a missing stamp as well as a malformed one, so every item goes out with a valid time.
    if (!is_timestamp(item.timestamp)) item.timestamp = now_timestamp();
    // The cursor names the item itself, not the one after it, because reading resumes strictly
    // after this id.
    item.next = CatchUpCursor{part, item.entity_id};
    items.push_back(std::move(item));
  }
  return {};
}

// The tombstones of one entity type after `after_id`, at most `limit`: a device that joins after a
// delete must not keep the record from a peer that still had it.
Status read_tombstones(db::Connection& conn, int part, const std::string& after_id, std::int64_t limit,
                       std::vector<CatchUpItem>& items) {
  // Tombstone parts follow the record parts in the same table order, so taking off the table count
  // gives the entity type.
  const ReplicatedTable& table = kReplicatedTables[part - kTableCount];
  TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn,
                                                     "SELECT entity_id, deleted_at FROM sync_tombstones WHERE "
                                                     "entity_type = ?1 AND entity_id > ?2 ORDER BY entity_id LIMIT ?3"));
  TOVRELL_TRY(select.bind_text(1, table.entity_type));
  TOVRELL_TRY(select.bind_text(2, after_id));
  TOVRELL_TRY(select.bind_int64(3, limit));
  while (true) {
    TOVRELL_ASSIGN(bool row, select.step());
    if (!row) break;
    CatchUpItem item;
    item.entity_type = table.entity_type;
    TOVRELL_ASSIGN(item.entity_id, select.text(0));
    item.op_type = std::string(kOpDelete);
    // A delete time that cannot be read does not fail the page, as an unreadable id does; the
    // current time stands in for it.
    auto deleted_at = select.text(1);
    item.timestamp = deleted_at.ok() && is_timestamp(*deleted_at) ? *deleted_at : now_timestamp();
    item.next = CatchUpCursor{part, item.entity_id};
    items.push_back(std::move(item));
  }
  return {};
}

// Counts with the same conditions the two readers use, so the number matches what they would still
// return from this cursor.
Result<std::int64_t> count_part_after(db::Connection& conn, int part, const std::string& after_id) {
  db::Statement stmt;
  if (part < kTableCount) {
    TOVRELL_ASSIGN(stmt, db::Statement::prepare(conn, std::string("SELECT COUNT(*) FROM ") +
                                                          kReplicatedTables[part].table + " WHERE id > ?1"));
    TOVRELL_TRY(stmt.bind_text(1, after_id));
  } else {
    TOVRELL_ASSIGN(stmt, db::Statement::prepare(conn, "SELECT COUNT(*) FROM sync_tombstones WHERE entity_type = ?1 "
                                                      "AND entity_id > ?2"));
    TOVRELL_TRY(stmt.bind_text(1, kReplicatedTables[part - kTableCount].entity_type));
    TOVRELL_TRY(stmt.bind_text(2, after_id));
  }
  return db::query_one<std::int64_t>(stmt, [](const db::Statement& row) { return row.int64(0); });
}

// Whether the unsent change log already is this device's whole state: nothing was ever sent, and every
// record and tombstone it holds has an unsent row (so none came from a peer). A device that has only
// made changes of its own then sends a new device those rows, as it sends them to every other.
Result<bool> log_is_whole_state(db::Connection& conn) {
  {
    TOVRELL_ASSIGN(auto sent, db::Statement::prepare(conn, "SELECT 1 FROM sync_oplog WHERE synced = 1 LIMIT 1"));
    TOVRELL_ASSIGN(bool any_sent, sent.step());
    if (any_sent) return false;
  }
  // Looks in each table for one record without an unsent log row; the first one found settles the
  // answer, so nothing is counted.
  for (const ReplicatedTable& table : kReplicatedTables) {
    TOVRELL_ASSIGN(auto unlogged, db::Statement::prepare(conn, std::string("SELECT 1 FROM ") + table.table +
                                                                   " t WHERE NOT EXISTS (SELECT 1 FROM sync_oplog o "
                                                                   "WHERE o.entity_type = ?1 AND o.entity_id = t.id "
                                                                   "AND o.synced = 0) LIMIT 1"));
    TOVRELL_TRY(unlogged.bind_text(1, table.entity_type));
    TOVRELL_ASSIGN(bool found, unlogged.step());
    if (found) return false;
  }
  // Tombstones of all types share one table, so a single query is enough here. An empty database
  // passes both checks and counts as whole.
  TOVRELL_ASSIGN(auto unlogged, db::Statement::prepare(conn, "SELECT 1 FROM sync_tombstones t WHERE NOT EXISTS "
                                                             "(SELECT 1 FROM sync_oplog o WHERE o.entity_type = "
                                                             "t.entity_type AND o.entity_id = t.entity_id AND "
                                                             "o.synced = 0) LIMIT 1"));
  TOVRELL_ASSIGN(bool found, unlogged.step());
  return !found;
}

Result<std::vector<std::pair<std::string, CatchUpCursor>>> all_cursors(db::Connection& conn) {
  std::vector<std::pair<std::string, CatchUpCursor>> cursors;
  TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn, "SELECT device_id, part, after_id FROM sync_catch_up"));
  while (true) {
    TOVRELL_ASSIGN(bool row, select.step());
    if (!row) break;
    std::pair<std::string, CatchUpCursor> entry;
    TOVRELL_ASSIGN(entry.first, select.text(0));
    TOVRELL_ASSIGN(std::int64_t part, select.int64(1));
    TOVRELL_ASSIGN(entry.second.after_id, select.text(2));
    // Clamped before narrowing to int, so a stored value can never index outside the table list.
    // kPartCount itself is allowed and means the end: nothing is read or counted from there.
    entry.second.part = static_cast<int>(std::clamp<std::int64_t>(part, 0, kPartCount));
    cursors.push_back(std::move(entry));
  }
  return cursors;
}

}  // namespace

// Registers the listed devices that are not known yet and returns how many items the state holds,
// counted once and not per device. The result is 0 when no device is new or when the log alone
// will bring them up to date.
Result<std::int64_t> queue_state_for_new_devices(db::Connection& conn, const std::vector<PeerListing>& devices) {
  if (devices.empty()) return 0;
  TOVRELL_TRY(ensure_tables(conn));
  // Read first: the usual answer is "none", which needs no write lock.
  {
    TOVRELL_ASSIGN(std::vector<std::string> unknown, unknown_devices(conn, devices));
    if (unknown.empty()) return 0;
  }
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  // Asked again inside the transaction, since another connection may have added the same devices
  // after the first look.
  TOVRELL_ASSIGN(std::vector<std::string> new_devices, unknown_devices(conn, devices));
  if (new_devices.empty()) return 0;  // nothing written: the transaction rolls back

  // Every row logged so far is in the state (the tables hold what each change made), so the device's
  // share of the log starts after them; unless those rows are the state.
  TOVRELL_ASSIGN(bool log_is_state, log_is_whole_state(conn));
  std::int64_t starts_after = 0;
  // If the log ends at sequence 40 and is not the whole state, the device gets the state plus rows
  // from 41 on. If it is the whole state, the start stays 0 and the device gets every row.
  if (!log_is_state) {
    TOVRELL_ASSIGN(starts_after, last_sequence_id(conn));
  }
  TOVRELL_ASSIGN(auto remember, db::Statement::prepare(conn, "INSERT INTO sync_peers (device_id) VALUES (?1)"));
  TOVRELL_ASSIGN(auto progress, db::Statement::prepare(conn,
                                                       "INSERT OR REPLACE INTO sync_peer_progress (device_id, "
                                                       "registered_at, sent_through) VALUES (?1, ?2, ?3)"));
  TOVRELL_ASSIGN(auto owed, db::Statement::prepare(conn, "INSERT OR REPLACE INTO sync_catch_up (device_id, part, "
                                                         "after_id) VALUES (?1, 0, '')"));
  for (const std::string& id : new_devices) {
    remember.reset();
    TOVRELL_TRY(remember.bind_text(1, id));
    TOVRELL_TRY(remember.run());
    // Where a device is listed twice, the time of its last listing is kept. forget_departed_peers
    // compares this value later to notice a new enrolment.
    std::string registered_at;
    for (const PeerListing& device : devices)
      if (device.device_id == id) registered_at = device.registered_at;
    progress.reset();
    TOVRELL_TRY(progress.bind_text(1, id));
    TOVRELL_TRY(progress.bind_text(2, registered_at));
    TOVRELL_TRY(progress.bind_int64(3, starts_after));
    TOVRELL_TRY(progress.run());
    // The log rows already carry everything to this device, so a catch-up row would send the same
    // records twice.
    if (log_is_state) continue;
    owed.reset();
    TOVRELL_TRY(owed.bind_text(1, id));
    TOVRELL_TRY(owed.run());
  }
  std::int64_t held = 0;
  if (!log_is_state) {
    // Counted before the commit, so the figure belongs to the same state the new rows were written
    // against.
    TOVRELL_ASSIGN(held, count_catch_up_after(conn, CatchUpCursor{}));
  }
  TOVRELL_TRY(tx.commit());
  return held;
}

// Removes peers that are no longer listed or have enrolled again, fills in missing enrolment
// times, and returns only the number removed.
Result<std::int64_t> forget_departed_peers(db::Connection& conn, const std::vector<PeerListing>& devices) {
  TOVRELL_TRY(ensure_tables(conn));
  // (device id, enrolment time remembered) of every peer; the time is empty where none was kept.
  std::vector<std::pair<std::string, std::string>> known;
  {
    TOVRELL_ASSIGN(auto select, db::Statement::prepare(conn,
                                                       "SELECT p.device_id, COALESCE(g.registered_at, '') FROM "
                                                       "sync_peers p LEFT JOIN sync_peer_progress g USING (device_id)"));
    while (true) {
      TOVRELL_ASSIGN(bool row, select.step());
      if (!row) break;
      TOVRELL_ASSIGN(std::string id, select.text(0));
      TOVRELL_ASSIGN(std::string registered_at, select.text(1));
      known.emplace_back(std::move(id), std::move(registered_at));
    }
  }
  std::vector<std::string> departed;
  std::vector<const PeerListing*> unstamped;  // peers remembered by an earlier version, without the time
  for (const auto& peer : known) {
    // Named copies: clang cannot capture a structured binding in a lambda.
    const std::string& id = peer.first;
    const std::string& registered_at = peer.second;
    auto listed = std::find_if(devices.begin(), devices.end(),
                               [&](const PeerListing& device) { return device.device_id == id; });
    // A peer remembered with time A and now listed with time B has enrolled afresh, so what it was
    // sent before no longer counts. Dropping it lets queue_state_for_new_devices treat it as new.
    // An empty remembered time proves nothing, so that peer is kept.
    if (listed == devices.end() || (!registered_at.empty() && listed->registered_at != registered_at))
      departed.push_back(id);
    else if (registered_at.empty())
      unstamped.push_back(&*listed);
  }
  // The usual case ends here, before a transaction is opened.
  if (departed.empty() && unstamped.empty()) return 0;
  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  for (const std::string& id : departed) TOVRELL_TRY(delete_peer(conn, id));
  // On conflict only the time is changed, so a peer that already has a progress row keeps its
  // sent_through.
  TOVRELL_ASSIGN(auto stamp, db::Statement::prepare(conn,
                                                    "INSERT INTO sync_peer_progress (device_id, registered_at) "
                                                    "VALUES (?1, ?2) ON CONFLICT (device_id) DO UPDATE SET "
                                                    "registered_at = excluded.registered_at"));
  for (const PeerListing* device : unstamped) {
    stamp.reset();
    TOVRELL_TRY(stamp.bind_text(1, device->device_id));
    TOVRELL_TRY(stamp.bind_text(2, device->registered_at));
    TOVRELL_TRY(stamp.run());
  }
  TOVRELL_TRY(tx.commit());
  // Peers that only had their time filled in are not counted, so 0 can also follow a call that
  // wrote something.
  return static_cast<std::int64_t>(departed.size());
}

Result<std::vector<std::optional<CatchUpCursor>>> load_catch_up(db::Connection& conn,
                                                                const std::vector<std::string>& device_ids) {
  // The result runs parallel to device_ids: entry i belongs to device i, and an empty entry means
  // that no state is owed to it.
  std::vector<std::optional<CatchUpCursor>> cursors(device_ids.size());
  TOVRELL_ASSIGN(bool exists, catch_up_table_exists(conn));
  if (!exists) return cursors;
  TOVRELL_ASSIGN(auto owed, all_cursors(conn));
  for (std::size_t i = 0; i < device_ids.size(); ++i)
    for (const auto& [id, cursor] : owed)
      if (id == device_ids[i]) cursors[i] = cursor;
  return cursors;
}

// Fills one page of at most `limit` items, going on into later parts when one runs out. An empty
// page for a limit above zero means that the cursor has reached the end.
Result<std::vector<CatchUpItem>> read_catch_up(db::Connection& conn, const CatchUpCursor& from, std::int64_t limit) {
  std::vector<CatchUpItem> items;
  CatchUpCursor cursor = from;
  while (static_cast<std::int64_t>(items.size()) < limit && cursor.part < kPartCount) {
    // With a limit of 100 and 60 items from part 0, part 1 is asked for the other 40.
    const std::int64_t wanted = limit - static_cast<std::int64_t>(items.size());
    const std::size_t before = items.size();
    if (cursor.part < kTableCount) TOVRELL_TRY(read_records(conn, cursor.part, cursor.after_id, wanted, items));
    else TOVRELL_TRY(read_tombstones(conn, cursor.part, cursor.after_id, wanted, items));
    // The part filled the page and may hold more, so the cursor must not move past it. The caller
    // goes on from the `next` of the last item.
    if (static_cast<std::int64_t>(items.size() - before) == wanted) break;
    // Fewer rows than wanted means this part is used up; the next one starts before its first id.
    cursor = CatchUpCursor{cursor.part + 1, ""};
  }
  return items;
}

// Moves or ends a device's cursor only if it still stands at `from`. When `finished` is set, the
// row is deleted and `to` is ignored.
Result<bool> advance_catch_up(db::Connection& conn, const std::string& device_id, const CatchUpCursor& from,
                              const CatchUpCursor& to, bool finished) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn, finished ? "DELETE FROM sync_catch_up WHERE device_id = ?1 AND part = ?2 AND "
                                                 "after_id = ?3"
                                               : "UPDATE sync_catch_up SET part = ?4, after_id = ?5 WHERE device_id = "
                                                 "?1 AND part = ?2 AND after_id = ?3"));
  TOVRELL_TRY(stmt.bind_text(1, device_id));
  TOVRELL_TRY(stmt.bind_int64(2, from.part));
  TOVRELL_TRY(stmt.bind_text(3, from.after_id));
  if (!finished) {
    TOVRELL_TRY(stmt.bind_int64(4, to.part));
    TOVRELL_TRY(stmt.bind_text(5, to.after_id));
  }
  TOVRELL_TRY(stmt.run());
  // The device id is the primary key, so at most one row changes. False means that the cursor was
  // moved or removed in the meantime and nothing was written.
  return conn.changes() > 0;
}

Result<std::int64_t> count_catch_up_after(db::Connection& conn, const CatchUpCursor& from) {
  std::int64_t total = 0;
  for (int part = from.part; part < kPartCount; ++part) {
    // The id limits only the part the cursor is in; later parts are counted whole. From part 2
    // after "k", part 2 counts ids above "k" and part 3 all of its ids.
    TOVRELL_ASSIGN(std::int64_t n, count_part_after(conn, part, part == from.part ? from.after_id : std::string()));
    total += n;
  }
  return total;
}

// Stops at the first row, which makes it much cheaper than count_catch_up_waiting when only yes or
// no is needed.
Result<bool> any_state_owed(db::Connection& conn) {
  TOVRELL_ASSIGN(bool exists, catch_up_table_exists(conn));
  if (!exists) return false;
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT 1 FROM sync_catch_up LIMIT 1"));
  return stmt.step();
}

// Adds up what is left for each device, so a record owed to two devices counts twice: 30 items for
// one and 10 for another give 40.
Result<std::int64_t> count_catch_up_waiting(db::Connection& conn) {
  TOVRELL_ASSIGN(bool exists, catch_up_table_exists(conn));
  if (!exists) return 0;
  TOVRELL_ASSIGN(auto owed, all_cursors(conn));
  std::int64_t total = 0;
  for (const auto& entry : owed) {
    TOVRELL_ASSIGN(std::int64_t n, count_catch_up_after(conn, entry.second));
    total += n;
  }
  return total;
}

}  // namespace tovrell::storage
