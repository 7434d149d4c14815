// Links between contacts and companies: no activity row, search entry or change-log row, so they stay
// on the device that made them.
#include "commands/contacts.h"
#include "commands/record_frame.h"

namespace tovrell::commands {

Status link_contact_company(DbState& state, const std::string& contact_id, const std::string& company_id,
                            const std::optional<std::string>& role) {
  RecordWrite write;
  // REPLACE drops an existing row of the pair, so its role and is_primary come back to the new values.
  write.statement = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(auto stmt, db::Statement::prepare(
                                  c, "INSERT OR REPLACE INTO contact_company (contact_id, company_id, role) "
                                     "VALUES (?1, ?2, ?3)"));
    TOVRELL_TRY(stmt.bind_text(1, contact_id));
    TOVRELL_TRY(stmt.bind_text(2, company_id));
    TOVRELL_TRY(stmt.bind_optional_text(3, role));
    return stmt.run();
  };
  return run_record_command(state, write);
}

Status unlink_contact_company(DbState& state, const std::string& contact_id, const std::string& company_id) {
  RecordWrite write;
  write.statement = [&](db::Connection& c) -> Status {
    TOVRELL_ASSIGN(auto stmt,
                   db::Statement::prepare(c, "DELETE FROM contact_company WHERE contact_id = ?1 AND company_id = ?2"));
    TOVRELL_TRY(stmt.bind_text(1, contact_id));
    TOVRELL_TRY(stmt.bind_text(2, company_id));
    return stmt.run();
  };
  return run_record_command(state, write);
}

}  // namespace tovrell::commands
