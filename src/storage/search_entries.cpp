#include "storage/search_entries.h"

#include <string>
#include <vector>

namespace tovrell::storage {
namespace {

// The title and body each kind's command writes, as SQL over the record's own row: a contact's
// "first last" and email, a company's name and domain, a deal's name and description, a task's title
// and description, a note's title ("Untitled note" when it has none) and body. Names are fixed here.
struct EntrySource {
  std::string_view entity_type;
  std::string_view table;
  std::string_view title_sql;
  std::string_view body_sql;
};

constexpr EntrySource kEntrySources[] = {
    {kContactType, "contacts", "first_name || ' ' || last_name", "COALESCE(email, '')"},
    {kCompanyType, "companies", "name", "COALESCE(domain, '')"},
    {kDealType, "deals", "name", "COALESCE(description, '')"},
    {kTaskType, "tasks", "title", "COALESCE(description, '')"},
    {kNoteType, "notes", "COALESCE(title, 'Untitled note')", "body"},
};

const EntrySource* entry_source(std::string_view entity_type) {
  for (const EntrySource& source : kEntrySources)
    if (source.entity_type == entity_type) return &source;
  return nullptr;
}

std::string entry_select(const EntrySource& source) {
  return "SELECT '" + std::string(source.entity_type) + "', id, " + std::string(source.title_sql) + ", " +
         std::string(source.body_sql) + " FROM " + std::string(source.table);
}

// True when the id holds an ASCII letter or digit, which the tokenizer always keeps as a token. Other
// non-ASCII characters may be separators (a dash, a non-breaking space): a phrase made only of those
// would be empty and match nothing, so such ids take the scan.
bool has_token(std::string_view id) {
  for (unsigned char c : id)
    if ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return true;
  return false;
}

// The full-text query that finds the entries of an id. An id made only of ASCII letters, digits and
// dashes (every id this system makes) is looked up by its longest dash-separated part alone: the
// tokenizer keeps exactly those parts as tokens, and one distinctive token is much cheaper to find than
// the whole phrase, whose common parts ("4000" in every id of a generated set) match nearly every
// entry. Other ids are looked up by the whole phrase. Either way the candidates are then compared on
// both columns exactly.
std::string phrase_query(std::string_view id) {
  std::string_view term = id;
  bool plain = true;
  for (unsigned char c : id)
    if (!((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-')) plain = false;
  if (plain) {
    std::string_view longest;
    std::size_t start = 0;
    while (start <= id.size()) {
      std::size_t end = id.find('-', start);
      if (end == std::string_view::npos) end = id.size();
      if (end - start > longest.size()) longest = id.substr(start, end - start);
      start = end + 1;
    }
    term = longest;
  }
  std::string q = "entity_id : \"";
  for (char c : term) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

Status remove_by_scan(db::StatementCache& statements, std::string_view entity_type, std::string_view entity_id) {
  TOVRELL_ASSIGN(db::Statement * stmt,
                 statements.get("DELETE FROM search_index WHERE entity_type = ?1 AND entity_id = ?2"));
  TOVRELL_TRY(stmt->bind_text(1, entity_type));
  TOVRELL_TRY(stmt->bind_text(2, entity_id));
  return stmt->run();
}

}  // namespace

bool has_search_entries(std::string_view entity_type) { return entry_source(entity_type) != nullptr; }

Status remove_search_entry(db::StatementCache& statements, std::string_view entity_type, std::string_view entity_id) {
  if (!has_token(entity_id)) return remove_by_scan(statements, entity_type, entity_id);
  TOVRELL_ASSIGN(db::Statement * find, statements.get("SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND "
                                                      "entity_type = ?2 AND entity_id = ?3"));
  TOVRELL_TRY(find->bind_text(1, phrase_query(entity_id)));
  TOVRELL_TRY(find->bind_text(2, entity_type));
  TOVRELL_TRY(find->bind_text(3, entity_id));
  std::vector<std::int64_t> rowids;
  while (true) {
    auto row = find->step();
    if (!row) return row.take_error();
    if (!*row) break;
    rowids.push_back(sqlite3_column_int64(find->raw(), 0));
  }
  if (rowids.empty()) return {};
  TOVRELL_ASSIGN(db::Statement * del, statements.get("DELETE FROM search_index WHERE rowid = ?1"));
  for (auto rowid : rowids) {
    del->reset();
    TOVRELL_TRY(del->bind_int64(1, rowid));
    TOVRELL_TRY(del->run());
  }
  return {};
}

Status remove_search_entry(db::Connection& conn, std::string_view entity_type, std::string_view entity_id) {
  db::StatementCache statements(conn);
  return remove_search_entry(statements, entity_type, entity_id);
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

Status reindex_record(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                      std::string_view title, std::string_view body) {
  TOVRELL_TRY(remove_search_entry(conn, entity_type, entity_id));
  return insert_search_entry(conn, entity_type, entity_id, title, body);
}

Status reindex_stored_record(db::StatementCache& statements, std::string_view entity_type, std::string_view entity_id,
                             bool replace) {
  const EntrySource* source = entry_source(entity_type);
  if (source == nullptr) return {};
  if (replace) TOVRELL_TRY(remove_search_entry(statements, entity_type, entity_id));
  // Read, then insert the values: an INSERT ... SELECT into the full-text table would run under a
  // statement journal, and at each one the full-text tables of the transaction write out the entries
  // they hold in memory as a segment of their own, which then costs merges.
  TOVRELL_ASSIGN(db::Statement * read,
                 statements.get("SELECT " + std::string(source->title_sql) + ", " + std::string(source->body_sql) +
                                " FROM " + std::string(source->table) + " WHERE id = ?1"));
  TOVRELL_TRY(read->bind_text(1, entity_id));
  TOVRELL_ASSIGN(const bool found, read->step());
  if (!found) return {};
  TOVRELL_ASSIGN(db::Statement * insert,
                 statements.get("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)"));
  TOVRELL_TRY(insert->bind_text(1, entity_type));
  TOVRELL_TRY(insert->bind_text(2, entity_id));
  // The values as stored, whatever their type (a title may be NULL as the SELECT form wrote it).
  for (int column = 0; column < 2; ++column) {
    if (sqlite3_bind_value(insert->raw(), column + 3, sqlite3_column_value(read->raw(), column)) != SQLITE_OK)
      return make_error(sqlite3_errmsg(statements.connection().raw()));
  }
  read->reset();
  return insert->run();
}

Status reindex_stored_record(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                             bool replace) {
  db::StatementCache statements(conn);
  return reindex_stored_record(statements, entity_type, entity_id, replace);
}

Status rebuild_search_entries(db::Connection& conn) {
  // What the entries should be, beside what they are; only the difference is written, since deleting
  // and writing full-text rows is what costs (an earlier version's file has most entries right).
  TOVRELL_TRY(conn.exec("DROP TABLE IF EXISTS temp.wanted_entries; DROP TABLE IF EXISTS temp.stored_entries;"
                        "CREATE TEMP TABLE wanted_entries (entity_type TEXT, entity_id TEXT, title TEXT, body TEXT);"
                        "CREATE TEMP TABLE stored_entries AS "
                        "SELECT rowid AS entry, entity_type, entity_id, title, body FROM search_index;"));
  for (const EntrySource& source : kEntrySources) {
    auto stmt = db::Statement::prepare(conn, "INSERT INTO temp.wanted_entries " + entry_select(source));
    if (!stmt) return stmt.take_error();
    TOVRELL_TRY(stmt->run());
  }
  TOVRELL_TRY(conn.exec(
      "CREATE INDEX temp.wanted_key ON wanted_entries (entity_type, entity_id);"
      "CREATE INDEX temp.stored_key ON stored_entries (entity_type, entity_id);"
      // Entries that match no record's wanted entry exactly, and second copies of one that does.
      "DELETE FROM search_index WHERE rowid IN (SELECT s.entry FROM stored_entries s WHERE NOT EXISTS ("
      "  SELECT 1 FROM wanted_entries w WHERE w.entity_type = s.entity_type AND w.entity_id = s.entity_id"
      "  AND w.title IS s.title AND w.body IS s.body) OR s.entry > (SELECT MIN(t.entry) FROM stored_entries t"
      "  WHERE t.entity_type = s.entity_type AND t.entity_id = s.entity_id AND t.title IS s.title"
      "  AND t.body IS s.body));"
      "INSERT INTO search_index (entity_type, entity_id, title, body) SELECT w.entity_type, w.entity_id, w.title, "
      "w.body FROM wanted_entries w WHERE NOT EXISTS (SELECT 1 FROM stored_entries s WHERE "
      "s.entity_type = w.entity_type AND s.entity_id = w.entity_id AND s.title IS w.title AND s.body IS w.body);"
      "DROP TABLE temp.wanted_entries; DROP TABLE temp.stored_entries;"));
  return {};
}

}  // namespace tovrell::storage
