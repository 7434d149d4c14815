#pragma once
// What set-up adds after the schema for the list reads: the extra indexes, and the trigram tables that
// give the contact and company search boxes their candidates. Each trigram table indexes the columns
// its list searches, reads them from the record table (external content), and is kept current by
// triggers on that table, so that every writer (the record commands and the sync engine's apply alike)
// keeps it in the same transaction as the record. A table made for a database that already has
// records is filled once from them.
#include "db/connection.h"

namespace tovrell::db {

inline constexpr const char* kContactTrigrams = "contact_trigrams";
inline constexpr const char* kCompanyTrigrams = "company_trigrams";

Status create_list_read_schema(Connection& conn);

}  // namespace tovrell::db
