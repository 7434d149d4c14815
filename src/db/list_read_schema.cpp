/*
 * Builds the SQL for the trigram tables, their triggers and the covering indexes from two constant
 * tables, then runs it on an open connection. The indexes of `kCrmExtraIndexes` go first, so the
 * record tables must already exist. Existing objects are recognised by name alone: editing a
 * column list here leaves a database that already has them as it was.
 */
#include "db/list_read_schema.h"

#include <string>

#include "db/schema.h"

namespace tovrell::db {
namespace {

struct TrigramTable {
  const char* name;
  const char* records;
  const char* columns;  // the searched columns, as "a, b, c"
  const char* old_values;
  const char* new_values;
  // IS NOT compares NULLs as plain values, so an email going from NULL to text counts as changed,
  // while an update of the city alone leaves the trigram table untouched.
  const char* changed;  // true when an update changes a searched column or the rowid
};

const TrigramTable kTrigramTables[] = {
    {kContactTrigrams, "contacts", "first_name, last_name, email, phone",
     "old.first_name, old.last_name, old.email, old.phone", "new.first_name, new.last_name, new.email, new.phone",
     "old.rowid IS NOT new.rowid OR old.first_name IS NOT new.first_name OR old.last_name IS NOT new.last_name "
     "OR old.email IS NOT new.email OR old.phone IS NOT new.phone"},
    {kCompanyTrigrams, "companies", "name, domain, industry", "old.name, old.domain, old.industry",
     "new.name, new.domain, new.industry",
     "old.rowid IS NOT new.rowid OR old.name IS NOT new.name OR old.domain IS NOT new.domain "
     "OR old.industry IS NOT new.industry"},
};

std::string trigram_script(const TrigramTable& t) {
  const std::string name = t.name;
  const std::string cols = t.columns;
  const std::string add = "INSERT INTO " + name + "(rowid, " + cols + ") VALUES (new.rowid, " + t.new_values + ");";
  // FTS5 finds the entries to delete from the values given, not from the record, so these must be
  // the old ones, in the order of `columns`.
  const std::string remove =
      "INSERT INTO " + name + "(" + name + ", rowid, " + cols + ") VALUES ('delete', old.rowid, " + t.old_values + ");";
  return "CREATE VIRTUAL TABLE " + name + " USING fts5(" + cols + ", content='" + t.records +
         "', content_rowid='rowid', tokenize='trigram', columnsize=0);\n"
         "CREATE TRIGGER " + name + "_insert AFTER INSERT ON " + t.records + " BEGIN " + add + " END;\n"
         "CREATE TRIGGER " + name + "_delete AFTER DELETE ON " + t.records + " BEGIN " + remove + " END;\n"
         "CREATE TRIGGER " + name + "_update AFTER UPDATE ON " + t.records + " WHEN " + t.changed + " BEGIN " +
         remove + " " + add + " END;\n"
         "INSERT INTO " + name + "(" + name + ") VALUES ('rebuild');\n";
}

const SearchedList kSearchedLists[] = {
    {"contacts", kContactTrigrams, kContactSearchedColumns, "first_name, last_name, email, phone"},
    {"companies", kCompanyTrigrams, kCompanySearchedColumns, "name, domain, industry"},
};

Result<bool> table_exists(Connection& conn, const char* name) {
  TOVRELL_ASSIGN(auto stmt, Statement::prepare(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  TOVRELL_TRY(stmt.bind_text(1, name));
  return stmt.step();
}

}  // namespace

const SearchedList* searched_list(std::string_view trigrams) {
  for (const auto& list : kSearchedLists)
    if (trigrams == list.trigrams) return &list;
  return nullptr;
}

// Call it outside a transaction: when a trigram table is missing, BEGIN would fail inside one and
// the ROLLBACK below would end the caller's.
Status create_list_read_schema(Connection& conn) {
  TOVRELL_TRY(conn.exec_detailed(kCrmExtraIndexes));
  for (const auto& list : kSearchedLists) {
    const std::string index = std::string("CREATE INDEX IF NOT EXISTS ") + list.covering_index + " ON " + list.records +
                              "(" + list.columns + ");";
    TOVRELL_TRY(conn.exec_detailed(index.c_str()));
  }
  for (const auto& table : kTrigramTables) {
    TOVRELL_ASSIGN(const bool exists, table_exists(conn, table.name));
    if (exists) continue;
    // The table, its triggers and its first filling appear together or not at all.
    const std::string script = "BEGIN IMMEDIATE;\n" + trigram_script(table) + "COMMIT;";
    Status made = conn.exec_detailed(script.c_str());
    if (!made.ok()) {
      // A failing script stops where it is, with its transaction perhaps still open; if BEGIN
      // itself failed there is nothing to roll back.
      if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
      return made;
    }
  }
  return {};
}

}  // namespace tovrell::db
