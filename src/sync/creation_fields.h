#pragma once
// An update leaves out the record's two creation columns, so a device that first gets the record from
// an update (its insert was held back for its size, or came from a device it never heard from) would
// make them up. Each update therefore goes out with the creation columns as the sending device holds
// them: every device ends with the creator and creation time the record was made with. Peers of an
// earlier version write the two columns as any other, and the values are the same everywhere.
#include "db/connection.h"
#include "sync/batch.h"
#include "util/result.h"

namespace tovrell::sync {

// Adds `created_at` and `created_by` from the stored record to an UPDATE whose values lack them. Left
// as it is: any other operation, a record no longer stored, and a record that holds stand-ins itself
// (no creator: it was made here from an update that did not carry them).
Status add_creation_fields(const db::Connection& conn, SyncOp& op);

}  // namespace tovrell::sync
