// Binds the account and session commands to the command table.
#include "commands/auth.h"
#include "commands/command_answer.h"

namespace tovrell::commands {

// Each handler unpacks its named arguments, calls one account or session function on the shared
// database state, and leaves the JSON or error text to answer().
void register_auth_commands(ipc::CommandRegistry& registry) {
  // Written out by hand: the explicit return type lets one lambda return either an error or a
  // string. Both words are valid JSON as they stand.
  registry.bind("check_has_user", [](ipc::CallArgs&, AppState& s) -> Result<std::string> {
    auto has_user = check_has_user(*s.db);
    if (!has_user.ok()) return has_user.take_error();
    return std::string(*has_user ? "true" : "false");
  });
  // Reading into locals first fixes the order in which arguments are read; inside one call's
  // argument list C++ leaves that order open.
  registry.bind("signup", [](ipc::CallArgs& a, AppState& s) {
    auto username = a.text("username");
    auto password = a.text("password");
    auto display_name = a.text("displayName");
    return answer(signup(*s.db, username, password, display_name));
  });
  registry.bind("login", [](ipc::CallArgs& a, AppState& s) {
    auto username = a.text("username");
    auto password = a.text("password");
    return answer(login(*s.db, username, password));
  });
  registry.bind("create_local_user_from_existing", [](ipc::CallArgs& a, AppState& s) {
    auto username = a.text("username");
    auto password = a.text("password");
    auto display_name = a.text("displayName");
    return answer(create_local_user_from_existing(*s.db, username, password, display_name));
  });
  registry.bind("validate_session",
                [](ipc::CallArgs& a, AppState& s) { return answer(validate_session(*s.db, a.text("sessionId"))); });
  registry.bind("logout", [](ipc::CallArgs& a, AppState& s) { return answer(logout(*s.db, a.text("sessionId"))); });
}

}  // namespace tovrell::commands
