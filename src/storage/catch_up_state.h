#pragma once
// The state owed to a device seen for the first time: every record and every tombstone of the
// replicated tables this device holds, whoever wrote them, whether or not this device ever sent a
// change of its own. It goes to that device alone, ahead of the change log, and is read from the
// tables as the push goes: a device owed state has a cursor in `sync_catch_up`, so nothing is copied
// when it is seen, and no peer that is up to date receives any of it.
//
// The cursor walks the six record tables in id order, then the tombstones of each entity type in id
// order. A record written after the cursor passed it reaches the device through the change log (its
// push progress starts at the log's end when it is seen), or from the peer that wrote it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace tovrell::storage {

// A device of the account as the relay lists it: its id and when it was enrolled there.
struct PeerListing {
  std::string device_id;
  std::string registered_at;
};

// Where a device's state has got to: the part of the walk (the records of a table, then the
// tombstones of an entity type) and the last id sent in it.
struct CatchUpCursor {
  int part = 0;
  std::string after_id;
  bool operator==(const CatchUpCursor&) const = default;
};

// One operation of the state: an INSERT carrying the whole record as stored, or a DELETE for a
// tombstone. `writer` names the peer whose values it passes on (none: this device wrote them).
struct CatchUpItem {
  std::string entity_type;
  std::string entity_id;
  std::string op_type;
  std::optional<std::string> field_values;
  std::string timestamp;  // the record's update time, or when it was deleted
  std::optional<std::string> writer;
  CatchUpCursor next;  // the cursor once this item has been stored for the device
};

// The first time `devices` names a device this one does not know, it is remembered in `sync_peers`,
// its push progress is set at the end of the change log (the state stands for every row before it)
// and its cursor at the start of the state; all in one transaction. When the unsent log already is
// the whole state (nothing was ever sent, and nothing came from a peer), the device is sent the log
// from its start instead, as every other device. Returns the records and tombstones queued (0 when no
// device was new, or the log is the state).
Result<std::int64_t> queue_state_for_new_devices(db::Connection& conn, const std::vector<PeerListing>& devices);

// Forgets every remembered peer that `devices` no longer lists, or lists with another enrolment time
// (it was removed at the relay and enrolled again): its entry, its push progress and any state still
// owed to it go, so it is a new device to this one when it appears again. Returns how many went.
Result<std::int64_t> forget_departed_peers(db::Connection& conn, const std::vector<PeerListing>& devices);

// The cursor of each of `device_ids` that is still owed state, none for the others; in their order.
Result<std::vector<std::optional<CatchUpCursor>>> load_catch_up(db::Connection& conn,
                                                                const std::vector<std::string>& device_ids);

// At most `limit` items of the state after `from`, in walk order. Fewer than `limit` means the state
// ends with the last one.
Result<std::vector<CatchUpItem>> read_catch_up(db::Connection& conn, const CatchUpCursor& from, std::int64_t limit);

// Moves a device's cursor from `from` to `to`, or, when `finished`, ends what it is owed. Nothing
// changes when the cursor is no longer at `from` (the device was forgotten meanwhile): false.
Result<bool> advance_catch_up(db::Connection& conn, const std::string& device_id, const CatchUpCursor& from,
                              const CatchUpCursor& to, bool finished);

// How many items of the state come after `from`.
Result<std::int64_t> count_catch_up_after(db::Connection& conn, const CatchUpCursor& from);

// Whether any device is still owed state (its cursor has not reached the end of the walk).
Result<bool> any_state_owed(db::Connection& conn);

// Items of state still owed, summed over the devices owed it (0 when none is).
Result<std::int64_t> count_catch_up_waiting(db::Connection& conn);

}  // namespace tovrell::storage
