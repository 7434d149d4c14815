/*
 * Turns a command name and its JSON arguments into one answer handed to the responder. dispatch()
 * looks the name up in the command table and the registry, then runs run_call() either on the
 * caller's thread or on a TaskGroup thread. run_call() stops at the first step that fails and
 * returns that failure as a Reply. Exceptions pass through it and are caught in dispatch(), which
 * words them differently for the two paths.
 */
#include "ipc/dispatcher.h"

#include <exception>

#include "ipc/arg_readers.h"
#include "wire/json_writer.h"

namespace tovrell::ipc {
namespace {

bool state_present(const AppState& state, StateKey key) {
  switch (key) {
    case StateKey::kDb:
      return state.db != nullptr;
    case StateKey::kCryptoDb:
      return state.crypto_db != nullptr;
    case StateKey::kSm:
      return state.sm != nullptr;
  }
  return false;
}

}  // namespace

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string reply_envelope(const Reply& reply) {
  wire::Writer w;
  // The value is copied in whole; a list of hundreds of rows would otherwise be copied on every regrowth.
  w.reserve(reply.value.size() + reply.error.size() + 32);
  w.begin_object().field("ok", reply.ok);
  if (reply.ok) w.key("value").raw(reply.value);
  else w.field("error", reply.error);
  return w.end_object().take();
}

Reply Dispatcher::run_call(const CommandSpec& spec, const CommandBody& body, const nlohmann::json& args) {
  // Checked before the arguments, so when the state is missing and an argument is bad as well, the
  // caller hears of the state.
  if (!state_present(state_, spec.state)) {
    return Reply::failure("state `" + std::string(state_key_name(spec.state)) + "` is not set up for command `" +
                          std::string(spec.name) + "`");
  }
  Result<CallArgs> call = read_arguments(args, spec);
  if (!call.ok()) return Reply::failure(call.error());
  Result<std::string> outcome = body(*call, state_);
  if (!outcome.ok()) return Reply::failure(outcome.error());
  return Reply::success(std::move(outcome).value());
}

bool Dispatcher::dispatch(std::string_view name, nlohmann::json args, Responder respond) {
  const CommandSpec* spec = find_command(name);
  const CommandBody* body = spec ? registry_.body(spec->name) : nullptr;
  if (body == nullptr) {
    respond(Reply::failure(command_not_found(name)));
    return false;
  }

  if (spec->runs == Runs::kSync) {
    Reply reply;
    try {
      reply = run_call(*spec, *body, args);
    } catch (const std::exception& e) {
      reply = Reply::failure(e.what());
    } catch (...) {
      reply = Reply::failure("command " + std::string(spec->name) + " failed without a message");
    }
    // Outside the try, so that an exception from the responder is not taken for a failed command
    // and answered a second time.
    respond(std::move(reply));
    return true;
  }

  const std::uint64_t task_id = next_task_id();
  // Shared because the task and the failed-start branch below both need the responder. Only one of
  // them calls it, since a failed spawn() never ran the work.
  auto shared_respond = std::make_shared<Responder>(std::move(respond));
  // `name` is not captured: it is a view whose text may be gone once this call returns.
  Status started = tasks_.spawn([this, spec, body, task_id, args = std::move(args), shared_respond]() {
    Reply reply;
    try {
      reply = run_call(*spec, *body, args);
    } catch (...) {
      reply = Reply::failure(task_failure_text(task_id, std::current_exception()));
    }
    (*shared_respond)(std::move(reply));
  });
  if (!started.ok()) (*shared_respond)(Reply::failure(started.error()));
  return true;
}

}  // namespace tovrell::ipc
