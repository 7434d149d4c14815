#pragma once
namespace tovrell::db {
// The CRM database layout, run as one batch at every start; every statement creates only what is missing.
extern const char* const kCrmSchema;
// Indexes the schema above leaves out, run after it; none changes a result.
// - Deleting a company cascades to its contact links, whose key starts with the contact: without an
//   index on the company column every company delete scans all links.
// - Every order a list command accepts is served by an index in the order the list returns, ties
//   included: lists end their ORDER BY with the rowid, and where the rowid ties run ascending under a
//   descending sort, a descending index serves it (an ascending one read backwards would reverse them).
// - The pipeline summary reads stage and amount from one index; the calendar reads events that start
//   before a range and end in or after it from the end time.
extern const char* const kCrmExtraIndexes;

}  // namespace tovrell::db
