/*
 * Keeps the search_index rows of records in step by removing, inserting or replacing the entry for
 * a type and id. Removal looks the id up through the full-text index and deletes by rowid, falling
 * back to a scan for ids that the index cannot find. Replacing is removal followed by insertion,
 * on the caller's connection and with no transaction of its own.
 */
#include "commands/search_entries.h"

#include <string>
#include <vector>

namespace tovrell::commands {
namespace {

// True when the id holds an ASCII letter or digit, which the tokenizer always keeps as a token. Other
// non-ASCII characters may be separators (a dash, a non-breaking space): a phrase made only of those
// would be empty and match nothing, so such ids take the scan.
bool has_token(std::string_view id) {
  // Setting bit 0x20 folds ASCII capitals to lower case ('A' 0x41 becomes 'a' 0x61); bytes from
  // 0x80 up stay above 'z' and fail both tests.
  for (unsigned char c : id)
    if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return false;
}

std::string phrase_query(std::string_view id) {
  // The column filter keeps titles and bodies from matching. Inner quotes are doubled, so a"1
  // gives entity_id : "a""1".
  std::string q = "entity_id : \"";
  for (char c : id) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

Status remove_by_scan(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  auto stmt = db::Statement::prepare(conn, "DELETE FROM search_index WHERE entity_type = ?1 AND entity_id = ?2");
  if (!stmt) return stmt.take_error();
  TOVRELL_TRY(stmt->bind_text(1, entity_type));
  TOVRELL_TRY(stmt->bind_text(2, entity_id));
  return stmt->run();
}

}  // namespace

Status remove_search_entry(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  if (!has_token(entity_id)) return remove_by_scan(conn, entity_type, entity_id);
  // The phrase only narrows the candidates, as it can also match inside a longer id; the two
  // equality tests pick the exact record.
  auto find = db::Statement::prepare(
      conn, "SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND entity_type = ?2 AND entity_id = ?3");
  if (!find) return find.take_error();
  TOVRELL_TRY(find->bind_text(1, phrase_query(entity_id)));
  TOVRELL_TRY(find->bind_text(2, entity_type));
  TOVRELL_TRY(find->bind_text(3, entity_id));
  // Rowids are gathered before any delete, so the table doesn't change under the running SELECT.
  std::vector<std::int64_t> rowids;
  while (true) {
    auto row = find->step();
    if (!row) return row.take_error();
    if (!*row) break;
    rowids.push_back(sqlite3_column_int64(find->raw(), 0));
  }
  if (rowids.empty()) return {};
  auto del = db::Statement::prepare(conn, "DELETE FROM search_index WHERE rowid = ?1");
  if (!del) return del.take_error();
  for (auto rowid : rowids) {
    // SQLite refuses new bindings on a stepped statement until it is reset.
    del->reset();
    TOVRELL_TRY(del->bind_int64(1, rowid));
    TOVRELL_TRY(del->run());
  }
  return {};
}

Status insert_search_entry(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                           std::string_view title, std::string_view body) {
  auto stmt = db::Statement::prepare(
      conn, "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)");
  if (!stmt) return stmt.take_error();
  TOVRELL_TRY(stmt->bind_text(1, entity_type));
  TOVRELL_TRY(stmt->bind_text(2, entity_id));
  TOVRELL_TRY(stmt->bind_text(3, title));
  TOVRELL_TRY(stmt->bind_text(4, body));
  return stmt->run();
}

// Removal comes first because an FTS5 table enforces no uniqueness, and a bare insert would leave
// duplicates. If the insert fails, only the caller's savepoint or transaction brings the old entry
// back.
Status reindex_record(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                      std::string_view title, std::string_view body) {
  TOVRELL_TRY(remove_search_entry(conn, entity_type, entity_id));
  return insert_search_entry(conn, entity_type, entity_id, title, body);
}

}  // namespace tovrell::commands
