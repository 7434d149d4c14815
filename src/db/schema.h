#pragma once
namespace tovrell::db {
// The CRM database layout, run as one batch at every start; every statement creates only what is missing.
extern const char* const kCrmSchema;
// Indexes the schema above leaves out, run after it; none changes a result.
// - Deleting a company cascades to its contact links, whose key starts with the contact: without an
//   index on the company column every company delete scans all links.
// - Every order a list command accepts is served by one index per sort column: lists end their ORDER
//   BY with the rowid, so the order that index holds (ties by rowid ascending) is the list's order in
//   the index's direction; the other direction reads the index backwards and sorts each run of equal
//   keys by rowid alone. Creation times are indexed descending (the newest-first lists the screens
//   show), the other columns ascending; each column has one index, not two, to keep writes cheap.
// - The pipeline summary reads stage and amount from one index; the calendar reads events that start
//   before a range and end in or after it from the end time.
extern const char* const kCrmExtraIndexes;

}  // namespace tovrell::db
