/*
 * Makes a device's key material and stores it together with the device row. create_device_identity
 * draws and seals the identity key and the signed pre-key in memory, then opens a transaction,
 * inserts them, generates and inserts the one-time pre-keys, and adds the device_info row before
 * committing. Each step passes its error up, so a failure returns before the commit. Secrets go
 * through the SecretStore, and only their sealed form is bound to a statement.
 */
#include "crypto/device.h"

#include <sodium.h>

#include <array>

#include "crypto/secret_bytes.h"
#include "crypto/sodium.h"
#include "db/transaction.h"
#include "util/base64.h"
#include "util/random.h"
#include "util/timestamp.h"
#include "util/uuid.h"
#include "wire/json_writer.h"

namespace tovrell::crypto {
namespace {

// Accepted low halves number 0xFFEC0000, which is 16379 * 2^18. A span of that length holds
// exactly 2^18 multiples of 16379, so each id is reached by the same number of words. The limit
// must change together with kRegistrationIdCount.
constexpr std::uint32_t kLowHalfLimit = 0xFFEBFFFF;  // (16379 << 18) - 1

using X25519Secret = SecretArray<crypto_scalarmult_SCALARBYTES>;
using X25519Public = std::array<std::uint8_t, crypto_scalarmult_BYTES>;

// A new X25519 key: 32 random bytes kept as drawn (the multiplication clamps its own copy).
Status new_x25519_key(X25519Secret& secret, X25519Public& public_key) {
  TOVRELL_TRY(fill_random(secret.data(), secret.size()));
  if (crypto_scalarmult_base(public_key.data(), secret.data()) != 0)
    return make_error("X25519 public key could not be computed");
  return {};
}

// The stored pre-key: {"public":...,"secret":...}, the secret in sealed form.
std::string pre_key_json(const X25519Public& public_key, const std::string& sealed_secret) {
  wire::Writer out;
  out.begin_object();
  out.field("public", base64_encode(std::span<const std::uint8_t>(public_key.data(), public_key.size())));
  out.field("secret", base64_encode(sealed_secret));
  out.end_object();
  return out.take();
}

// The rows exist once device_info has one; a failing count is taken as none, as the caller's inserts
// will then report the real trouble.
bool device_row_exists(const db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "SELECT COUNT(*) FROM device_info");
  if (!stmt.ok()) return false;
  auto count = db::query_one<std::int64_t>(*stmt, [](db::Statement& s) { return s.int64(0); });
  return count.ok() && *count > 0;
}

// The signature covers the raw bytes of public_key, not their Base64 text; timestamp is in Unix
// seconds.
struct SignedPreKey {
  X25519Public public_key{};
  std::string sealed_secret;
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::int64_t timestamp = 0;
};

// Everything insert_identity and insert_signed_pre_key need, with the private parts already
// sealed.
struct Identity {
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::string sealed_seed;
  std::uint32_t registration_id = 0;
  SignedPreKey signed_pre_key;
};

Result<Identity> new_identity(SecretStore& secrets) {
  Identity id;
  // The seed is what gets sealed and stored. The signing key is derived from it deterministically,
  // so it can be rebuilt and is needed here only to sign the pre-key.
  SecretArray<crypto_sign_SEEDBYTES> seed;
  SecretArray<crypto_sign_SECRETKEYBYTES> signing_key;
  TOVRELL_TRY(fill_random(seed.data(), seed.size()));
  crypto_sign_seed_keypair(id.public_key.data(), signing_key.data(), seed.data());
  TOVRELL_ASSIGN(id.sealed_seed, secrets.seal(kIdentitySeedSlot, seed.view()));
  TOVRELL_ASSIGN(id.registration_id, random_registration_id());

  X25519Secret spk_secret;
  SignedPreKey& spk = id.signed_pre_key;
  TOVRELL_TRY(new_x25519_key(spk_secret, spk.public_key));
  // The length output is null because a detached Ed25519 signature has the fixed size
  // crypto_sign_BYTES.
  crypto_sign_detached(spk.signature.data(), nullptr, spk.public_key.data(), spk.public_key.size(),
                       signing_key.data());
  spk.timestamp = now_unix_seconds();
  TOVRELL_ASSIGN(spk.sealed_secret, secrets.seal(kSignedPreKeySlot, spk_secret.view()));
  return id;
}

// The id is fixed at 1, the row that the queries in the read side join on. The private_key column
// receives the sealed seed.
Status insert_identity(db::Connection& conn, const Identity& id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "INSERT INTO identity_keys (id, public_key, private_key, "
                                                         "registration_id) VALUES (1, ?1, ?2, ?3)"));
  TOVRELL_TRY(stmt.bind_blob(1, id.public_key.data(), id.public_key.size()));
  TOVRELL_TRY(stmt.bind_blob(2, id.sealed_seed.data(), id.sealed_seed.size()));
  TOVRELL_TRY(stmt.bind_int64(3, id.registration_id));
  return stmt.run();
}

// Despite its name, key_pair holds only the sealed secret here. The public half goes to
// relay_config as Base64 under 'spk_public', where load_pre_key_bundle looks for it, so both
// writes belong in the same transaction.
Status insert_signed_pre_key(db::Connection& conn, const SignedPreKey& spk) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "INSERT INTO signed_pre_keys (id, key_pair, signature, "
                                                         "timestamp) VALUES (1, ?1, ?2, ?3)"));
  TOVRELL_TRY(stmt.bind_blob(1, spk.sealed_secret.data(), spk.sealed_secret.size()));
  TOVRELL_TRY(stmt.bind_blob(2, spk.signature.data(), spk.signature.size()));
  TOVRELL_TRY(stmt.bind_int64(3, spk.timestamp));
  TOVRELL_TRY(stmt.run());

  TOVRELL_ASSIGN(auto config, db::Statement::prepare(
                                  conn, "INSERT OR REPLACE INTO relay_config (key, value) VALUES ('spk_public', ?1)"));
  TOVRELL_TRY(config.bind_text(1, base64_encode(std::span<const std::uint8_t>(spk.public_key.data(), spk.public_key.size()))));
  return config.run();
}

// Ids run from 1 to kOneTimePreKeyCount, and the id also picks the slot under which the secret is
// sealed, so row and slot must keep the same number. Unlike the signed pre-key, key_pair is JSON
// text holding both halves.
Status insert_one_time_pre_keys(db::Connection& conn, SecretStore& secrets) {
  for (std::uint32_t i = 1; i <= kOneTimePreKeyCount; ++i) {
    X25519Secret secret;
    X25519Public public_key{};
    TOVRELL_TRY(new_x25519_key(secret, public_key));
    TOVRELL_ASSIGN(std::string sealed, secrets.seal(pre_key_slot(i), secret.view()));
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "INSERT INTO pre_keys (id, key_pair) VALUES (?1, ?2)"));
    TOVRELL_TRY(stmt.bind_int64(1, i));
    TOVRELL_TRY(stmt.bind_text(2, pre_key_json(public_key, sealed)));
    TOVRELL_TRY(stmt.run());
  }
  return {};
}

Status insert_device_row(db::Connection& conn, const DeviceInfo& info, const std::optional<std::string>& user_id) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "INSERT INTO device_info (device_id, user_id, device_name, "
                                                         "created_at) VALUES (?1, ?2, ?3, ?4)"));
  TOVRELL_TRY(stmt.bind_text(1, info.device_id));
  TOVRELL_TRY(stmt.bind_optional_text(2, user_id));
  TOVRELL_TRY(stmt.bind_text(3, info.device_name));
  TOVRELL_TRY(stmt.bind_text(4, info.created_at));
  return stmt.run();
}

}  // namespace

// The high half of word * 16379 lies in 0..16378, and adding 1 gives the id. Word 0 gives id 1;
// word 0x80000000 gives high half 8189, hence id 8190; word 0xFFFFFFFF leaves low half 0xFFFFC005,
// above the limit, and is drawn again. An error from the source ends the loop.
Result<std::uint32_t> draw_registration_id(const WordSource& next_word) {
  while (true) {
    TOVRELL_ASSIGN(std::uint32_t word, next_word());
    std::uint64_t product = static_cast<std::uint64_t>(word) * kRegistrationIdCount;
    if (static_cast<std::uint32_t>(product) <= kLowHalfLimit) return static_cast<std::uint32_t>(product >> 32) + 1;
  }
}

Result<std::uint32_t> random_registration_id() {
  return draw_registration_id([]() -> Result<std::uint32_t> {
    std::uint8_t bytes[4];
    TOVRELL_TRY(fill_random(bytes, sizeof bytes));
    // Each byte is widened before its shift, so a high bit in the last one cannot overflow a
    // signed int.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  });
}

Result<DeviceInfo> create_device_identity(db::Connection& conn, SecretStore& secrets, std::string_view device_name,
                                          const std::optional<std::string>& user_id) {
  // Checked before any key is made, so an initialised device never asks the key store for anything.
  if (device_row_exists(conn)) return make_error(kDeviceAlreadyInitialized);
  // libsodium has to be initialised before the key functions in new_identity are used.
  TOVRELL_TRY(ensure_sodium());
  TOVRELL_ASSIGN(Identity identity, new_identity(secrets));

  TOVRELL_ASSIGN(auto tx, db::Transaction::begin(conn));
  // Checked again because another connection may have created the identity between the first check
  // and the start of the transaction.
  if (device_row_exists(conn)) return make_error(kDeviceAlreadyInitialized);
  TOVRELL_TRY(insert_identity(conn, identity));
  TOVRELL_TRY(insert_signed_pre_key(conn, identity.signed_pre_key));
  TOVRELL_TRY(insert_one_time_pre_keys(conn, secrets));

  DeviceInfo info;
  TOVRELL_ASSIGN(info.device_id, new_record_id());
  info.device_name = std::string(device_name);
  info.identity_public_key = base64_encode(std::span<const std::uint8_t>(identity.public_key.data(), identity.public_key.size()));
  info.registration_id = identity.registration_id;
  info.created_at = now_timestamp();
  // Later calls take this row as proof of a complete identity, so it must follow the key inserts.
  TOVRELL_TRY(insert_device_row(conn, info, user_id));
  TOVRELL_TRY(tx.commit());
  return info;
}

}  // namespace tovrell::crypto
