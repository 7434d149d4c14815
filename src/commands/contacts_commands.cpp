// Binds the contact and link commands to the command table.
#include "commands/command_answer.h"
#include "commands/contacts.h"

namespace tovrell::commands {

// Registers seven handlers: five for contacts and two for their links to companies. Each one reads
// its arguments by camelCase key, calls the function of the same name on the database state and
// passes the result to answer(). No handler holds state or checks values itself, so rules about
// the data belong in the called functions.
void register_contacts_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_contacts", [](ipc::CallArgs& a, AppState& s) {
    auto search = a.optional_text("search");
    auto sort_by = a.optional_text("sortBy");
    auto sort_dir = a.optional_text("sortDir");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    // Absent options are forwarded as empty optionals; the defaults of 100 rows and offset 0 are
    // applied in list_contacts.
    return answer(list_contacts(*s.db, search, sort_by, sort_dir, limit, offset));
  });
  registry.bind("get_contact", [](ipc::CallArgs& a, AppState& s) { return answer(get_contact(*s.db, a.text("id"))); });
  registry.bind("create_contact", [](ipc::CallArgs& a, AppState& s) {
    auto data = a.input<ContactInput>("data");
    auto user_id = a.text("userId");
    return answer(create_contact(*s.db, std::move(data), user_id));
  });
  registry.bind("update_contact", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto data = a.input<ContactInput>("data");
    auto user_id = a.text("userId");
    return answer(update_contact(*s.db, id, std::move(data), user_id));
  });
  registry.bind("delete_contact", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(delete_contact(*s.db, id, user_id));
  });
  registry.bind("link_contact_company", [](ipc::CallArgs& a, AppState& s) {
    auto contact_id = a.text("contactId");
    auto company_id = a.text("companyId");
    auto role = a.optional_text("role");
    // The role may be absent, but both ids are read as required texts because together they
    // identify the link.
    return answer(link_contact_company(*s.db, contact_id, company_id, role));
  });
  registry.bind("unlink_contact_company", [](ipc::CallArgs& a, AppState& s) {
    auto contact_id = a.text("contactId");
    auto company_id = a.text("companyId");
    return answer(unlink_contact_company(*s.db, contact_id, company_id));
  });
}

}  // namespace tovrell::commands
