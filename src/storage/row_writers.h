#pragma once
// Who wrote the values a record holds, when that was a peer. Ties of equal update times go to the
// greater id of the device that wrote each value, so every device has to know the writer of what it
// holds: its own commands, or the peer whose operation it applied last. The latter is remembered here
// with the update time it wrote and how far this device's change log for the record had come. A local
// change of the record since then makes this device the writer again; a log row that only sends the
// stored values on (state queued for a new device) is no change, and names the writer it passes on.
#include <optional>
#include <string>
#include <string_view>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::storage {

// The sync engine's own table, made where first needed.
inline constexpr const char* kRowWritersTable =
    "CREATE TABLE IF NOT EXISTS sync_row_writers (entity_type TEXT NOT NULL, entity_id TEXT NOT NULL, "
    "device_id TEXT NOT NULL, updated_at TEXT NOT NULL, local_sequence_id INTEGER NOT NULL, "
    "PRIMARY KEY (entity_type, entity_id))";

// ?1 entity type, ?2 entity id, ?3 the record's stored update time: one row naming the peer that wrote
// those values, or none when this device did. Log rows with a device id pass a peer's values on.
inline constexpr const char* kPeerWriterSql =
    "SELECT w.device_id FROM sync_row_writers w WHERE w.entity_type = ?1 AND w.entity_id = ?2 "
    "AND w.updated_at = ?3 AND NOT EXISTS (SELECT 1 FROM sync_oplog o WHERE o.entity_type = ?1 "
    "AND o.entity_id = ?2 AND o.sequence_id > w.local_sequence_id AND o.device_id IS NULL)";

// The peer that wrote the values of the record stored with `updated_at`, or none (this device, or a
// writer not known). `lookup` is a statement of kPeerWriterSql.
Result<std::optional<std::string>> peer_writer(db::Statement& lookup, std::string_view entity_type,
                                               std::string_view entity_id, std::string_view updated_at);

}  // namespace tovrell::storage
