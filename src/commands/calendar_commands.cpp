// Binds the calendar-event commands to the command table.
#include "commands/calendar.h"
#include "commands/command_answer.h"

namespace tovrell::commands {

void register_calendar_commands(ipc::CommandRegistry& registry) {
  registry.bind("list_events", [](ipc::CallArgs& a, AppState& s) {
    auto start = a.optional_text("start");
    auto end = a.optional_text("end");
    return answer(list_events(*s.db, start, end));
  });
  registry.bind("get_event", [](ipc::CallArgs& a, AppState& s) { return answer(get_event(*s.db, a.text("id"))); });
  registry.bind("create_event", [](ipc::CallArgs& a, AppState& s) {
    auto data = a.input<CalendarEventInput>("data");
    auto user_id = a.text("userId");
    return answer(create_event(*s.db, std::move(data), user_id));
  });
  // The table requires `userId` (the dispatcher refuses a call without it), but an update does not use it.
  registry.bind("update_event", [](ipc::CallArgs& a, AppState& s) {
    auto id = a.text("id");
    auto data = a.input<CalendarEventInput>("data");
    return answer(update_event(*s.db, id, std::move(data)));
  });
  registry.bind("delete_event", [](ipc::CallArgs& a, AppState& s) { return answer(delete_event(*s.db, a.text("id"))); });
}

}  // namespace tovrell::commands
