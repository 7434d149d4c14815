/*
 * Builds the std::logic_error for a failed CallArgs::take; both functions must throw, because take
 * has no value to return after calling them.
 */
#include "ipc/call_args.h"

#include <stdexcept>

namespace tovrell::ipc {

void CallArgs::throw_kind_mismatch(std::string_view key) const {
  throw std::logic_error("command " + std::string(command_) + " reads argument " + std::string(key) +
                         " as another kind than its table entry");
}

void CallArgs::throw_unknown_key(std::string_view key) const {
  throw std::logic_error("command " + std::string(command_) + " has no argument " + std::string(key));
}

}  // namespace tovrell::ipc
