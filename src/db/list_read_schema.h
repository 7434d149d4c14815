#pragma once
// What set-up adds after the schema for the list reads: the extra indexes, and the trigram tables that
// give the contact and company search boxes their candidates. Each trigram table indexes the columns
// its list searches, reads them from the record table (external content), and is kept current by
// triggers on that table, so that every writer (the record commands and the sync engine's apply alike)
// keeps it in the same transaction as the record. A table made for a database that already has
// records is filled once from them. Beside each, a covering index of the same columns, which a search
// too short for trigrams scans instead of the rows.
#include <string_view>

#include "db/connection.h"

namespace tovrell::db {

inline constexpr const char* kContactTrigrams = "contact_trigrams";
inline constexpr const char* kCompanyTrigrams = "company_trigrams";

inline constexpr const char* kContactSearchedColumns = "idx_contacts_searched";
inline constexpr const char* kCompanySearchedColumns = "idx_companies_searched";

// A list whose search box has a trigram table and a covering index of its searched columns.
struct SearchedList {
  const char* records;
  const char* trigrams;
  const char* covering_index;
  const char* columns;  // the searched columns, as "a, b, c"
};

// The list whose trigram table is `trigrams`, or none.
const SearchedList* searched_list(std::string_view trigrams);

Status create_list_read_schema(Connection& conn);

}  // namespace tovrell::db
