#pragma once
// The update time a local write of an existing record stores: the wall clock, unless the record
// already carries a time at or after it (written by a peer whose clock runs ahead, or earlier within
// the same second). Then the write takes one second past the stored time, so the change made after
// seeing a value always sorts after it on every device, whatever this device's clock says.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::storage {

// max(now, stored + 1 s) in "YYYY-MM-DD HH:MM:SS"; `now` alone when `stored` is absent or not such a
// time (a malformed stored time never pushes the clock).
std::string next_stamp(const std::string& now, const std::optional<std::string>& stored);

// The stamp for a write of the record `entity_id` of `entity_type` ("contact", "deal", ...), from its
// stored `updated_at` and this device's clock. Run inside the write's transaction, so that no other
// write comes between the read and the write. A record that is not there gets the wall clock.
Result<std::string> stamp_for_write(db::Connection& conn, std::string_view entity_type, std::string_view entity_id);

}  // namespace tovrell::storage
