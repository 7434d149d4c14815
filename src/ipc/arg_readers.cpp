/*
 * Turns the JSON arguments of one call into typed values, following the command's table entry.
 * read_arguments walks the entry's ArgSpec list and hands each one to read_argument, which picks a
 * reader by kind and puts the result in an ArgValue. The readers share find_key for the lookup and
 * invalid_args for the error text, and they fail with ErrorKind::kBadInput. No state is kept
 * between calls.
 */
#include "ipc/arg_readers.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "ipc/input_readers.h"
#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

using json = nlohmann::json;

// The pointer goes into args, so it is good only while args lives unchanged. A key present with a
// null value gives a non-null pointer, and each caller decides what that means.
const json* find_key(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Only the reason part: the callers pass it through invalid_args, so the full answer names the
// command and the key twice.
std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// A JSON null counts as present here and goes on to from_value. The error text of from_value
// carries no key or command of the call, so both are added around it.
template <typename Record, typename ValueReader>
Result<Record> read_input(const json& args, std::string_view command, std::string_view key, ValueReader from_value) {
  const json* value = find_key(args, key);
  if (value == nullptr) return make_error(invalid_args(key, command, missing_key(command, key)), ErrorKind::kBadInput);
  Result<Record> record = from_value(*value);
  if (!record.ok()) return make_error(invalid_args(key, command, record.error()), ErrorKind::kBadInput);
  return record;
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

Result<std::string> read_text(const json& args, std::string_view command, std::string_view key) {
  const json* value = find_key(args, key);
  if (value == nullptr) return make_error(invalid_args(key, command, missing_key(command, key)), ErrorKind::kBadInput);
  // A null fails here as a wrong type, unlike in the optional readers; an empty string passes.
  if (!value->is_string())
    return make_error(invalid_args(key, command, invalid_type(*value, kExpectString)), ErrorKind::kBadInput);
  return value->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json& args, std::string_view command,
                                                      std::string_view key) {
  const json* value = find_key(args, key);
  // Absent and null both succeed with an empty optional, while "" gives an optional that holds an
  // empty string, so a body can tell the two apart.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return make_error(invalid_args(key, command, invalid_type(*value, kExpectString)), ErrorKind::kBadInput);
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::int64_t>> read_optional_integer(const json& args, std::string_view command,
                                                          std::string_view key) {
  const json* value = find_key(args, key);
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
  // This test has to come before is_number_integer, which is also true for unsigned values:
  // 9223372036854775807 fits and passes, but 9223372036854775808 would turn negative in the cast.
  if (value->is_number_unsigned()) {
    auto n = value->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return make_error(invalid_args(key, command, invalid_value(*value, kExpectI64)), ErrorKind::kBadInput);
    return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
  }
  // Negative numbers get here, since the parser stores only non-negative ones as unsigned. A
  // fraction, and even 5.0, is a float to the library and falls through to the type error.
  if (value->is_number_integer()) return std::optional<std::int64_t>(value->get<std::int64_t>());
  return make_error(invalid_args(key, command, invalid_type(*value, kExpectI64)), ErrorKind::kBadInput);
}

Result<ContactInput> read_contact_input(const json& args, std::string_view command, std::string_view key) {
  return read_input<ContactInput>(args, command, key, contact_input_from_value);
}
Result<CompanyInput> read_company_input(const json& args, std::string_view command, std::string_view key) {
  return read_input<CompanyInput>(args, command, key, company_input_from_value);
}
Result<DealInput> read_deal_input(const json& args, std::string_view command, std::string_view key) {
  return read_input<DealInput>(args, command, key, deal_input_from_value);
}
Result<TaskInput> read_task_input(const json& args, std::string_view command, std::string_view key) {
  return read_input<TaskInput>(args, command, key, task_input_from_value);
}
Result<NoteInput> read_note_input(const json& args, std::string_view command, std::string_view key) {
  return read_input<NoteInput>(args, command, key, note_input_from_value);
}
Result<CalendarEventInput> read_calendar_event_input(const json& args, std::string_view command,
                                                     std::string_view key) {
  return read_input<CalendarEventInput>(args, command, key, calendar_event_input_from_value);
}

Result<ArgValue> read_argument(const json& args, std::string_view command, const ArgSpec& spec) {
  // The readers return Results of different types; the static type of each value picks the variant
  // alternative. CallArgs later asks for exactly that type, so an empty optional still keeps its
  // own alternative.
  auto wrap = [](auto read) -> Result<ArgValue> {
    if (!read.ok()) return read.take_error();
    return ArgValue(std::move(read).value());
  };
  switch (spec.kind) {
    case ArgKind::kText:
      return wrap(read_text(args, command, spec.key));
    case ArgKind::kOptionalText:
      return wrap(read_optional_text(args, command, spec.key));
    case ArgKind::kOptionalInteger:
      return wrap(read_optional_integer(args, command, spec.key));
    case ArgKind::kContactInput:
      return wrap(read_contact_input(args, command, spec.key));
    case ArgKind::kCompanyInput:
      return wrap(read_company_input(args, command, spec.key));
    case ArgKind::kDealInput:
      return wrap(read_deal_input(args, command, spec.key));
    case ArgKind::kTaskInput:
      return wrap(read_task_input(args, command, spec.key));
    case ArgKind::kNoteInput:
      return wrap(read_note_input(args, command, spec.key));
    case ArgKind::kCalendarEventInput:
      return wrap(read_calendar_event_input(args, command, spec.key));
  }
  // Reached only by a kind value outside the enumerators; a new ArgKind needs its own case above.
  return make_error(invalid_args(spec.key, command, "unknown argument kind"), ErrorKind::kBadInput);
}

// CallArgs keeps views of the command name and the keys, so the text behind spec must outlive the
// result; the table's names are literals. Keys in args that spec does not list are ignored.
Result<CallArgs> read_arguments(const json& args, const CommandSpec& spec) {
  CallArgs call(spec.name);
  for (const ArgSpec& arg : spec.args) {
    TOVRELL_ASSIGN(ArgValue value, read_argument(args, spec.name, arg));
    call.add(arg.key, std::move(value));
  }
  return call;
}

}  // namespace tovrell::ipc
