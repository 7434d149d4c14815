#pragma once
// Full-text search entries of records: one entry per contact, company, deal, task and note.
#include <string_view>

#include "db/connection.h"
#include "db/statement_cache.h"

namespace tovrell::storage {

// Entity-type words of the kinds that have entries.
inline constexpr const char* kContactType = "contact";
inline constexpr const char* kCompanyType = "company";
inline constexpr const char* kDealType = "deal";
inline constexpr const char* kTaskType = "task";
inline constexpr const char* kNoteType = "note";

// Whether records of the kind have entries.
bool has_search_entries(std::string_view entity_type);

// Removes every entry of the record. Entries are found through the full-text index on the id
// (a phrase query) rather than by scanning the whole table, then checked on both columns.
Status remove_search_entry(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);
// The same with its statements kept in `statements`, for many records in a row.
Status remove_search_entry(db::StatementCache& statements, std::string_view entity_type, std::string_view entity_id);

// Inserts one entry (no removal).
Status insert_search_entry(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                           std::string_view title, std::string_view body);

// Removal then insert, the entry of a create or update. The first failure is returned: the record
// frame runs this inside a savepoint, so a failure leaves the record's previous entry as it was.
Status reindex_record(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                      std::string_view title, std::string_view body);

// The entry of a record as it is stored now, with the title and body its own command writes: used
// where a record was written by other means (a change from another device). Kinds without entries
// do nothing; a record that is not there loses its entry.
// `replace` false skips the removal, for a record that has just been created and so has no entry yet.
Status reindex_stored_record(db::Connection& conn, std::string_view entity_type, std::string_view entity_id,
                             bool replace = true);
Status reindex_stored_record(db::StatementCache& statements, std::string_view entity_type, std::string_view entity_id,
                             bool replace = true);

// Makes the entries exactly one per stored record as its command writes it: missing ones are added,
// stale ones (a record changed elsewhere), orphans and second copies removed, right ones left alone.
// One pass over each table and over the entries; runs inside the caller's transaction.
Status rebuild_search_entries(db::Connection& conn);

}  // namespace tovrell::storage
