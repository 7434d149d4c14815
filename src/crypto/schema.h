#pragma once
#include "db/connection.h"

namespace tovrell::crypto {
// The device database layout: eight CREATE TABLE IF NOT EXISTS statements, laid out as stored.
extern const char* const kCryptoSchema;
// Runs the script as one batch; the error is SQLite's text for the failing statement.
Status init_crypto_schema(db::Connection& conn);
}  // namespace tovrell::crypto
