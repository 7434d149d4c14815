// Any JSON text as the arguments of a command, through the dispatcher with every real command bound,
// over an in-memory CRM database and device database holding a few records. Every call is answered
// exactly once, no answer is empty, a success is valid JSON, and the database stays sound: no
// transaction left open, foreign keys on, the integrity check passes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/register_commands.h"
#include "crypto/schema.h"
#include "crypto/secret_store.h"
#include "db/connection.h"
#include "db/schema.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "model/state.h"

namespace {

using tovrell::db::Connection;

// Commands that hash a password at full cost would spend the fuzzer's time in bcrypt, and task
// commands need the sync manager, which this harness does not build; their arguments go through the
// same readers in the read_arguments target.
bool worth_dispatching(const tovrell::ipc::CommandSpec& spec) {
  if (spec.runs == tovrell::ipc::Runs::kTask || spec.state == tovrell::ipc::StateKey::kSm) return false;
  return spec.name != "signup" && spec.name != "create_local_user_from_existing";
}

Connection open_with(const char* schema) {
  auto conn = Connection::open(":memory:");
  if (!conn.ok() || !conn->exec(schema).ok()) std::abort();
  return std::move(conn).value();
}

// One record of each kind under fixed ids that the corpus uses ("c1", "co1", "d1", "t1", "n1", "e1"),
// made by the same user "u1", with a session "s1".
constexpr const char* kSeed =
    "INSERT INTO users (id, username, password_hash, display_name) VALUES ('u1', 'ann', 'x', 'Ann');"
    "INSERT INTO sessions (id, user_id, expires_at) VALUES ('s1', 'u1', '2999-01-01 00:00:00');"
    "INSERT INTO contacts (id, first_name, last_name, created_by, created_at, updated_at)"
    "  VALUES ('c1', 'Ann', 'Lee', 'u1', '2024-01-01 00:00:00', '2024-01-01 00:00:00');"
    "INSERT INTO companies (id, name, created_by, created_at, updated_at)"
    "  VALUES ('co1', 'Acme', 'u1', '2024-01-01 00:00:00', '2024-01-01 00:00:00');"
    "INSERT INTO contact_company (contact_id, company_id) VALUES ('c1', 'co1');"
    "INSERT INTO deals (id, name, company_id, contact_id, created_by) VALUES ('d1', 'Big', 'co1', 'c1', 'u1');"
    "INSERT INTO tasks (id, title, created_by) VALUES ('t1', 'Call', 'u1');"
    "INSERT INTO notes (id, body, created_by) VALUES ('n1', 'Hello', 'u1');"
    "INSERT INTO calendar_events (id, title, start_time, end_time, created_by)"
    "  VALUES ('e1', 'Meet', '2024-01-02 10:00:00', '2024-01-02 11:00:00', 'u1');"
    "INSERT INTO search_index (entity_type, entity_id, title, body) VALUES ('contact', 'c1', 'Ann Lee', '');";

tovrell::AppState fresh_state() {
  tovrell::AppState state;
  Connection crm = open_with(tovrell::db::kCrmSchema);
  if (!crm.exec(kSeed).ok()) std::abort();
  state.db = std::make_unique<tovrell::DbState>(std::move(crm));
  auto crypto = Connection::open(":memory:");
  if (!crypto.ok() || !tovrell::crypto::init_crypto_schema(*crypto).ok()) std::abort();
  state.crypto_db = std::make_unique<tovrell::CryptoDbState>(std::move(crypto).value());
  state.secrets = tovrell::crypto::make_fixed_key_store(std::string(32, 'k'));
  return state;
}

void check_sound(tovrell::db::Connection& conn) {
  if (conn.in_transaction()) std::abort();
  auto fk = tovrell::db::Statement::prepare(conn, "PRAGMA foreign_keys");
  if (!fk.ok() || !fk->step().ok() || fk->int64(0).value() != 1) std::abort();
  auto check = tovrell::db::Statement::prepare(conn, "PRAGMA integrity_check");
  if (!check.ok() || !check->step().ok() || check->text(0).value() != "ok") std::abort();
}

}  // namespace

// The first byte picks the command among those dispatched here, the rest is the arguments' JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tovrell::ipc::CommandRegistry* registry = [] {
    auto* r = new tovrell::ipc::CommandRegistry();
    tovrell::register_all_commands(*r);
    if (!r->faults().empty()) std::abort();
    return r;
  }();
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& spec : tovrell::ipc::command_table())
      if (worth_dispatching(spec)) out.push_back(spec.name);
    return out;
  }();

  if (size == 0) return 0;
  std::string_view name = names[data[0] % names.size()];
  auto args = tovrell::ipc::parse_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!args.ok()) return 0;

  tovrell::AppState state = fresh_state();
  int answers = 0;
  {
    tovrell::ipc::Dispatcher dispatcher(*registry, state);
    dispatcher.dispatch(name, std::move(*args), [&](tovrell::ipc::Reply reply) {
      ++answers;
      if (reply.ok && !tovrell::ipc::parse_json(reply.value).ok()) {
        std::fprintf(stderr, "%.*s answered with JSON that does not parse\n", static_cast<int>(name.size()),
                     name.data());
        std::abort();
      }
      if (!reply.ok && reply.error.empty()) std::abort();
    });
  }
  if (answers != 1) std::abort();
  auto crm = state.db->conn.lock();
  if (!crm.ok()) std::abort();  // a body that throws is a fault worth seeing here
  check_sound(**crm);
  auto crypto = state.crypto_db->conn.lock();
  if (!crypto.ok()) std::abort();
  check_sound(**crypto);
  return 0;
}
