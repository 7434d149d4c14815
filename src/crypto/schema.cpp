/*
 * Holds the SQL for the device's keys, sessions and settings and runs it on a connection; running
 * it again leaves existing tables and their rows untouched.
 */
#include "crypto/schema.h"

namespace tovrell::crypto {

// An edited column does not reach a table that already exists, because IF NOT EXISTS skips the
// whole statement. The slot names in secret_store.h repeat some of these table and column names,
// and the slot is authenticated with each sealed value, so changing a slot along with a rename
// makes values sealed earlier fail to open.
const char* const kCryptoSchema = R"SQL(
CREATE TABLE IF NOT EXISTS device_info (
    device_id       TEXT PRIMARY KEY,
    user_id         TEXT,
    device_name     TEXT NOT NULL,
    created_at      TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS identity_keys (
    id              INTEGER PRIMARY KEY,
    public_key      BLOB NOT NULL,
    private_key     BLOB NOT NULL,
    registration_id INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS signed_pre_keys (
    id              INTEGER PRIMARY KEY,
    key_pair        BLOB NOT NULL,
    signature       BLOB NOT NULL,
    timestamp       INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS pre_keys (
    id              INTEGER PRIMARY KEY,
    key_pair        BLOB NOT NULL
);

CREATE TABLE IF NOT EXISTS sessions (
    address         TEXT NOT NULL,
    device_id       INTEGER NOT NULL,
    record          BLOB NOT NULL,
    PRIMARY KEY (address, device_id)
);

CREATE TABLE IF NOT EXISTS sender_keys (
    group_id        TEXT NOT NULL,
    sender_address  TEXT NOT NULL,
    sender_device   INTEGER NOT NULL,
    record          BLOB NOT NULL,
    PRIMARY KEY (group_id, sender_address, sender_device)
);

CREATE TABLE IF NOT EXISTS known_identities (
    address         TEXT PRIMARY KEY,
    identity_key    BLOB NOT NULL,
    trusted         INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS relay_config (
    key             TEXT PRIMARY KEY,
    value           TEXT NOT NULL
);
)SQL";

Status init_crypto_schema(db::Connection& conn) { return conn.exec(kCryptoSchema); }

}  // namespace tovrell::crypto
