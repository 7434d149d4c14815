#pragma once
// Test bodies that answer with the arguments they received, as a JSON array in table order, so a
// test sees exactly what the dispatcher handed over.
#include <string>

#include "ipc/command_registry.h"
#include "ipc/command_table.h"
#include "wire/json_writer.h"

namespace tovrell::ipc::testing {

inline Result<std::string> echo_arguments(const CommandSpec& spec, CallArgs& a) {
  wire::Writer w;
  w.begin_array();
  for (const ArgSpec& arg : spec.args) {
    switch (arg.kind) {
      case ArgKind::kText: w.string(a.text(arg.key)); break;
      case ArgKind::kOptionalText: w.optional_string(a.optional_text(arg.key)); break;
      case ArgKind::kOptionalInteger: w.optional_integer(a.optional_i64(arg.key)); break;
      case ArgKind::kContactInput: w.string(a.input<ContactInput>(arg.key).first_name); break;
      case ArgKind::kCompanyInput: w.string(a.input<CompanyInput>(arg.key).name); break;
      case ArgKind::kDealInput: w.string(a.input<DealInput>(arg.key).name); break;
      case ArgKind::kTaskInput: w.string(a.input<TaskInput>(arg.key).title); break;
      case ArgKind::kNoteInput: w.string(a.input<NoteInput>(arg.key).body); break;
      case ArgKind::kCalendarEventInput: w.string(a.input<CalendarEventInput>(arg.key).title); break;
    }
  }
  w.end_array();
  return w.take();
}

// Binds the echo body to every command of the table except `skip`.
inline void bind_echo_bodies(CommandRegistry& registry, std::string_view skip = {}) {
  for (const CommandSpec& spec : command_table()) {
    if (spec.name == skip) continue;
    registry.bind(spec.name, [&spec](CallArgs& a, AppState&) { return echo_arguments(spec, a); });
  }
}

}  // namespace tovrell::ipc::testing
