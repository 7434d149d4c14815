#pragma once
// Binding command bodies to the command table.
//
// Each module registers its bodies in one function, `register_<module>_commands(CommandRegistry&)`,
// called from register_all_commands (src/app/register_commands.cpp). A body receives the call's
// arguments already read and checked in table order (state first, first failure wins, exact error
// texts) and pulls them by key:
//
//   registry.bind("create_contact", [](ipc::CallArgs& a, AppState& s) -> Result<std::string> {
//     auto data = a.input<ContactInput>("data");
//     auto user_id = a.text("userId");
//     TOVRELL_ASSIGN(Contact c, create_contact(*s.db, std::move(data), user_id));
//     return write_contact(c);  // the value as JSON text; "null" for a body without a value
//   });
//
// The body returns the JSON text of its value, or an error text that rejects the call unchanged.
// A command whose body is not bound answers "Command {} not found", as an unknown name does. Task
// commands (sync_now and the other sync_* tasks) are bound the same way; the dispatcher runs them on
// a thread of their own.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/call_args.h"
#include "model/state.h"
#include "util/result.h"

namespace tovrell::ipc {

using CommandBody = std::function<Result<std::string>(CallArgs&, AppState&)>;

class CommandRegistry {
 public:
  // Attaches the body of a command of the table. A name outside the table or a second binding of
  // the same name is recorded as a fault (see faults()) and changes nothing.
  void bind(std::string_view name, CommandBody body);

  // The bound body, or null.
  const CommandBody* body(std::string_view name) const;

  // Binding mistakes, one text each; set-up refuses to start when there is any.
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
  std::vector<std::string> faults_;
};

}  // namespace tovrell::ipc
