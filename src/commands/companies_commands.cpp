// Binds the company commands to the command table.
#include "commands/command_answer.h"
#include "commands/companies.h"

namespace tovrell::commands {

// Registers five handlers that unpack named arguments, call the matching company function on the
// database state and turn its result into a reply through answer(). Command names are snake_case
// while argument keys are camelCase, such as sortBy and userId, so callers must match both
// spellings. Arguments are read into locals first because C++ leaves the evaluation order of call
// arguments unspecified.
void register_companies_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_companies", [](ipc::CallArgs& a, AppState& s) {
    auto search = a.optional_text("search");
    auto sort_by = a.optional_text("sortBy");
    auto sort_dir = a.optional_text("sortDir");
    auto limit = a.optional_i64("limit");
    auto offset = a.optional_i64("offset");
    return answer(list_companies(*s.db, search, sort_by, sort_dir, limit, offset));
  });
  registry.bind("get_company", [](ipc::CallArgs& a, AppState& s) { return answer(get_company(*s.db, a.text("id"))); });
  registry.bind("create_company", [](ipc::CallArgs& a, AppState& s) {
    auto data = a.input<CompanyInput>("data");
    auto user_id = a.text("userId");
    // The input is taken by value, so the move hands it over and data must not be used afterwards.
    return answer(create_company(*s.db, std::move(data), user_id));
  });
  registry.bind("update_company", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto data = a.input<CompanyInput>("data");
    auto user_id = a.text("userId");
    return answer(update_company(*s.db, id, std::move(data), user_id));
  });
  registry.bind("delete_company", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto user_id = a.text("userId");
    return answer(delete_company(*s.db, id, user_id));
  });
}

}  // namespace tovrell::commands
