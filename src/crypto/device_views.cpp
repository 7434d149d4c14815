// The read side of the device identity: the device card and the pre-key bundle.
#include <nlohmann/json.hpp>

#include <limits>

#include "crypto/device.h"
#include "crypto/sodium.h"
#include "util/base64.h"

namespace tovrell::crypto {
namespace {

// SQLite integers are signed 64-bit, so the range is checked before narrowing: 4294967295 passes,
// while -1 and 4294967296 give an error instead of wrapping to another number.
Result<std::uint32_t> read_u32(const db::Statement& stmt, int index) {
  TOVRELL_ASSIGN(std::int64_t value, stmt.int64(index));
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
    return make_error("Integer " + std::to_string(value) + " out of range at index " + std::to_string(index));
  return static_cast<std::uint32_t>(value);
}

struct IdentityRow {
  std::string device_id;
  std::string public_key;
  std::uint32_t registration_id = 0;
};

// The join yields a row only if device_info has one and identity_keys has id 1; if either is
// missing, query_one reports that no row was returned. The key is stored as raw bytes and encoded
// to Base64 here.
Result<IdentityRow> read_bundle_identity(const db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn,
                                                   "SELECT d.device_id, i.public_key, i.registration_id\n"
                                                   "             FROM device_info d JOIN identity_keys i ON i.id "
                                                   "= 1 LIMIT 1"));
  return db::query_one<IdentityRow>(stmt, [](db::Statement& s) -> Result<IdentityRow> {
    IdentityRow row;
    TOVRELL_ASSIGN(row.device_id, s.text(0));
    TOVRELL_ASSIGN(std::string key, s.blob(1));
    row.public_key = base64_encode(key);
    TOVRELL_ASSIGN(row.registration_id, read_u32(s, 2));
    return row;
  });
}

// Takes the signed pre-key with the highest id and fills the bundle in place. Its public half
// comes from a separate relay_config row, and a missing row in either table fails the whole
// bundle.
Status read_signed_pre_key(const db::Connection& conn, PreKeyBundle& bundle) {
  TOVRELL_ASSIGN(auto stmt,
                 db::Statement::prepare(conn, "SELECT id, signature FROM signed_pre_keys ORDER BY id DESC LIMIT 1"));
  // The bool carries no information; the callback's real output goes into bundle through the
  // captured reference.
  TOVRELL_TRY(db::query_one<bool>(stmt, [&](db::Statement& s) -> Result<bool> {
    TOVRELL_ASSIGN(bundle.signed_pre_key_id, read_u32(s, 0));
    TOVRELL_ASSIGN(std::string signature, s.blob(1));
    bundle.signed_pre_key_signature = base64_encode(signature);
    return true;
  }));

  TOVRELL_ASSIGN(auto config, db::Statement::prepare(conn, "SELECT value FROM relay_config WHERE key = 'spk_public'"));
  TOVRELL_ASSIGN(bundle.signed_pre_key_public,
                 db::query_one<std::string>(config, [](db::Statement& s) { return s.text(0); }));
  return {};
}

// The "public" member of a stored pre-key, or nothing for a row that does not hold one.
std::optional<std::string> public_member(const std::string& key_pair) {
  // With exceptions off, text that is not valid JSON parses to a discarded value, which is not an
  // object and so is caught by the next check.
  auto parsed = nlohmann::json::parse(key_pair, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  auto found = parsed.find("public");
  // The type is checked first because get<std::string> throws on a member that is not a string.
  if (found == parsed.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Rows that cannot be read are left out; a failing step ends the list with what was read.
Status read_one_time_pre_keys(const db::Connection& conn, std::vector<OneTimePreKey>& out) {
  // A failure to prepare is still returned as an error, unlike a failing step. The query has no
  // ORDER BY, so callers should not count on the order of the keys.
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(conn, "SELECT id, key_pair FROM pre_keys"));
  while (true) {
    auto stepped = stmt.step();
    if (!stepped.ok() || !*stepped) break;
    auto id = read_u32(stmt, 0);
    auto key_pair = stmt.text(1);
    // Skipping is done with continue because the step at the top of the loop moves on to the next
    // row.
    if (!id.ok() || !key_pair.ok()) continue;
    auto public_key = public_member(*key_pair);
    if (!public_key) continue;
    out.push_back(OneTimePreKey{*id, std::move(*public_key)});
  }
  return {};
}

}  // namespace

// Steps the statement itself rather than using query_one, since having no row is a normal answer
// here: it means the device has no identity yet. A failing step or an unreadable column is still
// an error.
Result<std::optional<DeviceInfo>> load_device_info(const db::Connection& conn) {
  TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                conn,
                                "SELECT d.device_id, d.device_name, d.created_at, i.public_key, i.registration_id\n"
                                "         FROM device_info d JOIN identity_keys i ON i.id = 1 LIMIT 1"));
  TOVRELL_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<DeviceInfo>();
  DeviceInfo info;
  TOVRELL_ASSIGN(info.device_id, stmt.text(0));
  TOVRELL_ASSIGN(info.device_name, stmt.text(1));
  TOVRELL_ASSIGN(info.created_at, stmt.text(2));
  TOVRELL_ASSIGN(std::string key, stmt.blob(3));
  info.identity_public_key = base64_encode(key);
  TOVRELL_ASSIGN(info.registration_id, read_u32(stmt, 4));
  return std::optional<DeviceInfo>(std::move(info));
}

// The identity and the signed pre-key are required, and the first one missing ends the load with
// its error. One-time pre-keys are optional: with none readable, the bundle is returned with an
// empty list.
Result<PreKeyBundle> load_pre_key_bundle(const db::Connection& conn) {
  PreKeyBundle bundle;
  TOVRELL_ASSIGN(IdentityRow identity, read_bundle_identity(conn));
  bundle.device_id = std::move(identity.device_id);
  bundle.identity_key = std::move(identity.public_key);
  bundle.registration_id = identity.registration_id;
  TOVRELL_TRY(read_signed_pre_key(conn, bundle));
  TOVRELL_TRY(read_one_time_pre_keys(conn, bundle.one_time_pre_keys));
  return bundle;
}

}  // namespace tovrell::crypto
