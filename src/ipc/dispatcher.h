#pragma once
// The one entry through which a caller (the window's page bridge, the test driver) reaches the
// commands. Every call is answered exactly once through its responder:
// - an unknown name, or a command whose body is not bound: "Command {name} not found", at once;
// - a synchronous command: state and arguments read in table order, the body run, the answer given
//   before dispatch() returns;
// - a task command: dispatch() returns at once; a thread of its own reads the arguments, runs the
//   body and answers from that thread, so answers can come out of order.
// A body that throws is answered with the exception's text (a lock it held stays poisoned); a task
// command that throws is answered with the task failure text.
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "ipc/command_registry.h"
#include "ipc/command_table.h"
#include "ipc/task_runtime.h"
#include "model/state.h"

namespace tovrell::ipc {

struct Reply {
  bool ok = false;
  std::string value;  // the JSON text of the value when ok
  std::string error;  // the error text otherwise

  static Reply success(std::string json_text) { return Reply{true, std::move(json_text), {}}; }
  static Reply failure(std::string text) { return Reply{false, {}, std::move(text)}; }
};

using Responder = std::function<void(Reply)>;

std::string command_not_found(std::string_view name);

// The page bridge's answer text: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string reply_envelope(const Reply& reply);

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, AppState& state) : registry_(registry), state_(state) {}
  // Waits for task commands still running: they use the registry and the state.
  ~Dispatcher() { tasks_.wait_idle(); }
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Returns false when the name is unknown (the call is still answered, with "Command {} not found").
  bool dispatch(std::string_view name, nlohmann::json args, Responder respond);

  // Blocks until every task command started so far has answered.
  void wait_for_tasks() { tasks_.wait_idle(); }
  std::size_t running_tasks() const { return tasks_.running(); }

 private:
  Reply run_call(const CommandSpec& spec, const CommandBody& body, const nlohmann::json& args);

  const CommandRegistry& registry_;
  AppState& state_;
  TaskGroup tasks_;
};

}  // namespace tovrell::ipc
