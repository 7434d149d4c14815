// A payload text as the relay delivers it: Base64, then the batch, then every operation applied to a
// fresh CRM database. Nothing may crash, and applying must leave foreign keys switched on.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "db/connection.h"
#include "db/schema.h"
#include "sync/batch.h"
#include "sync/conflict_resolver.h"
#include "util/base64.h"

namespace {

tovrell::db::Connection fresh_database() {
  auto conn = tovrell::db::Connection::open(":memory:");
  if (!conn.ok() || !conn->exec(tovrell::db::kCrmSchema).ok()) std::abort();
  // Some rows for operations to meet: a user, a contact, a company, a link and a deal.
  const char* seed =
      "INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1', 'u', 'h', 'U');"
      "INSERT INTO contacts (id, first_name, last_name, created_by, updated_at)"
      "  VALUES ('p1', 'A', 'B', 'u1', '2024-01-01 00:00:00');"
      "INSERT INTO companies (id, name, created_by, updated_at) VALUES ('co1', 'Acme', 'u1', '2024-01-01 00:00:00');"
      "INSERT INTO contact_company (contact_id, company_id) VALUES ('p1', 'co1');"
      "INSERT INTO deals (id, name, company_id, contact_id, created_by) VALUES ('d1', 'D', 'co1', 'p1', 'u1');"
      "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', 'p1', 'A B', '');";
  if (!conn->exec(seed).ok()) std::abort();
  return std::move(conn).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bytes = tovrell::base64_decode(text);
  if (!bytes.ok()) return 0;
  if (tovrell::base64_encode(*bytes) != text) std::abort();  // only canonical text is accepted
  auto batch = tovrell::sync::decode_batch(*bytes);
  if (!batch.ok()) return 0;

  tovrell::db::Connection conn = fresh_database();
  for (const auto& op : batch->operations) {
    auto outcome = tovrell::sync::apply_remote_op(conn, op, "device-m", batch->sender_device_id);
    if (outcome.is_error() && outcome.error.empty()) std::abort();
  }
  auto fk = tovrell::db::Statement::prepare(conn, "PRAGMA foreign_keys");
  if (!fk.ok() || !fk->step().ok() || fk->int64(0).value() != 1) std::abort();
  if (conn.in_transaction()) std::abort();
  return 0;
}
