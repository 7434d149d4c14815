/*
 * Checks each binding against the command table and records a mistake as text instead of throwing,
 * so later bindings still go ahead.
 */
#include "ipc/command_registry.h"

#include "ipc/command_table.h"

namespace tovrell::ipc {

void CommandRegistry::bind(std::string_view name, CommandBody body) {
  if (find_command(name) == nullptr) {
    faults_.push_back("no command named " + std::string(name) + " in the command table");
    return;
  }
  if (!body) {
    faults_.push_back("empty body bound for command " + std::string(name));
    return;
  }
  if (bodies_.find(name) != bodies_.end()) {
    faults_.push_back("command " + std::string(name) + " bound twice");
    return;
  }
  bodies_.emplace(std::string(name), std::move(body));
}

// The pointer goes into a std::map node, so adding further bindings does not move the body.
const CommandBody* CommandRegistry::body(std::string_view name) const {
  auto it = bodies_.find(name);
  return it == bodies_.end() ? nullptr : &it->second;
}

}  // namespace tovrell::ipc
