#pragma once
namespace tovrell::db {
// The CRM database layout, run as one batch at every start; every statement creates only what is missing.
extern const char* const kCrmSchema;
// Indexes the schema above leaves out that keep a write's time flat as the tables grow. Deleting a
// company cascades to its contact links, whose key starts with the contact: without an index on the
// company column every company delete scans all links. Run after kCrmSchema; changes no result.
extern const char* const kCrmExtraIndexes;

}  // namespace tovrell::db
