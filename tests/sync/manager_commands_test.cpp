// The sync commands as the page reaches them: through the dispatcher, with the whole command table.
#include <gtest/gtest.h>

#include <future>

#include "app/register_commands.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "manager_fixture.h"

namespace tovrell::sync::testing {
namespace {

// Checks the command layer in two ways. The static table is compared entry by entry with a written
// list, for which kind_name and describe turn each CommandSpec into a short text. The sync
// commands are then called by name with JSON arguments: SyncCommandsTest binds all command bodies,
// use() picks the device whose manager answers, and value() or error() asserts which way the reply
// went and returns its text.
std::string kind_name(ipc::ArgKind kind) {
  switch (kind) {
    case ipc::ArgKind::kText: return "text";
    case ipc::ArgKind::kOptionalText: return "text?";
    case ipc::ArgKind::kOptionalInteger: return "int?";
    case ipc::ArgKind::kContactInput: return "ContactInput";
    case ipc::ArgKind::kCompanyInput: return "CompanyInput";
    case ipc::ArgKind::kDealInput: return "DealInput";
    case ipc::ArgKind::kTaskInput: return "TaskInput";
    case ipc::ArgKind::kNoteInput: return "NoteInput";
    case ipc::ArgKind::kCalendarEventInput: return "CalendarEventInput";
  }
  // A kind without a case above ends here, and the bare "?" then fails the comparison with the
  // expected text.
  return "?";
}

// "state args... runs", e.g. "db id:text userId:text sync".
std::string describe(const ipc::CommandSpec& spec) {
  std::string out(ipc::state_key_name(spec.state));
  // Arguments are written in the order of the spec, so two that change places fail the comparison
  // too.
  for (const ipc::ArgSpec& arg : spec.args) out += " " + std::string(arg.key) + ":" + kind_name(arg.kind);
  // Every kind of run other than kSync reads as "task"; sync_set_mode, for example, gives "sm
  // mode:text task".
  return out + (spec.runs == ipc::Runs::kSync ? " sync" : " task");
}

// Position counts: entry i of the table is compared with entry i of this list, so a new command
// has to be added to both at the same place.
TEST(BoundCommands, EveryOneOfTheFiftyFiveCommandsIsBoundWithItsKind) {
  const std::pair<const char*, const char*> expected[] = {
      {"check_has_user", "db sync"},
      {"signup", "db username:text password:text displayName:text sync"},
      {"login", "db username:text password:text sync"},
      {"create_local_user_from_existing", "db username:text password:text displayName:text sync"},
      {"validate_session", "db sessionId:text sync"},
      {"logout", "db sessionId:text sync"},
      {"list_contacts", "db search:text? sortBy:text? sortDir:text? limit:int? offset:int? sync"},
      {"get_contact", "db id:text sync"},
      {"create_contact", "db data:ContactInput userId:text sync"},
      {"update_contact", "db id:text data:ContactInput userId:text sync"},
      {"delete_contact", "db id:text userId:text sync"},
      {"link_contact_company", "db contactId:text companyId:text role:text? sync"},
      {"unlink_contact_company", "db contactId:text companyId:text sync"},
      {"list_companies", "db search:text? sortBy:text? sortDir:text? limit:int? offset:int? sync"},
      {"get_company", "db id:text sync"},
      {"create_company", "db data:CompanyInput userId:text sync"},
      {"update_company", "db id:text data:CompanyInput userId:text sync"},
      {"delete_company", "db id:text userId:text sync"},
      {"list_deals", "db stage:text? sortBy:text? sortDir:text? limit:int? offset:int? sync"},
      {"get_deal", "db id:text sync"},
      {"create_deal", "db data:DealInput userId:text sync"},
      {"update_deal", "db id:text data:DealInput userId:text sync"},
      {"delete_deal", "db id:text userId:text sync"},
      {"update_deal_stage", "db id:text newStage:text userId:text sync"},
      {"get_pipeline_summary", "db sync"},
      {"list_tasks", "db status:text? entityType:text? entityId:text? limit:int? offset:int? sync"},
      {"get_task", "db id:text sync"},
      {"create_task", "db data:TaskInput userId:text sync"},
      {"update_task", "db id:text data:TaskInput userId:text sync"},
      {"delete_task", "db id:text userId:text sync"},
      {"complete_task", "db id:text userId:text sync"},
      {"list_notes", "db entityType:text? entityId:text? limit:int? offset:int? sync"},
      {"get_note", "db id:text sync"},
      {"create_note", "db data:NoteInput userId:text sync"},
      {"update_note", "db id:text data:NoteInput userId:text sync"},
      {"delete_note", "db id:text userId:text sync"},
      {"list_events", "db start:text? end:text? sync"},
      {"get_event", "db id:text sync"},
      {"create_event", "db data:CalendarEventInput userId:text sync"},
      {"update_event", "db id:text data:CalendarEventInput userId:text sync"},
      {"delete_event", "db id:text sync"},
      {"list_activities", "db entityType:text? entityId:text? limit:int? offset:int? sync"},
      {"global_search", "db query:text limit:int? sync"},
      {"get_unsynced_ops", "db limit:int? sync"},
      {"sync_force_resync", "db sync"},
      {"get_sync_manager_status", "sm sync"},
      {"sync_now", "sm task"},
      {"sync_set_mode", "sm mode:text task"},
      {"sync_get_mode", "sm task"},
      {"sync_set_credentials", "sm username:text password:text task"},
      {"sync_register_device", "sm username:text password:text deviceName:text task"},
      {"sync_refresh_devices", "sm task"},
      {"initialize_device", "cryptoDb deviceName:text userId:text? sync"},
      {"get_device_info", "cryptoDb sync"},
      {"get_pre_key_bundle", "cryptoDb sync"},
  };
  ipc::CommandRegistry registry;
  register_all_commands(registry);
  EXPECT_TRUE(registry.faults().empty());
  // This stops the test on a difference, because the loop below indexes the table by the length of
  // the list and would read past the end of a shorter table.
  ASSERT_EQ(ipc::command_table().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const ipc::CommandSpec& spec = ipc::command_table()[i];
    EXPECT_EQ(spec.name, expected[i].first);
    EXPECT_EQ(describe(spec), expected[i].second) << spec.name;
    // The table only describes a command, while its body is looked up in the registry, so a
    // well-described command can still have nothing to run.
    EXPECT_NE(registry.body(spec.name), nullptr) << spec.name << " has no body";
  }
}

// Fixture for calling commands by name. Only use() sets app_.sm, so a test calls it before its
// first command, and the tests here keep to commands whose state is "sm".
class SyncCommandsTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    register_all_commands(registry_);
  }
  void use(TestDevice& d) { app_.sm = d.sm; }

  // Turns an answer given through a callback into a plain return value by blocking on a future, so
  // it works whether the command answers at once or from another thread. There is no time limit: a
  // command that never answers hangs the test.
  ipc::Reply call(std::string_view name, const std::string& args = "{}") {
    auto parsed = ipc::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    // The callback holds its own share of the promise, which keeps it alive until set_value has
    // finished, even if the future is ready first and this call has already returned.
    auto answered = std::make_shared<std::promise<ipc::Reply>>();
    auto future = answered->get_future();
    dispatcher_.dispatch(name, *parsed, [answered](ipc::Reply r) { answered->set_value(std::move(r)); });
    return future.get();
  }
  // Returns the result as JSON text, so a mode comes back with its quotes, as "manual", and a
  // command without a result gives null. A failed reply is recorded with its error, but the test
  // goes on.
  std::string value(std::string_view name, const std::string& args = "{}") {
    ipc::Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply.value;
  }
  // The counterpart of value() for refusals. The error is plain text rather than JSON, so the
  // expected messages below carry no quotes around them.
  std::string error(std::string_view name, const std::string& args = "{}") {
    ipc::Reply reply = call(name, args);
    EXPECT_FALSE(reply.ok) << name << " answered " << reply.value;
    return reply.error;
  }

  AppState app_;
  ipc::CommandRegistry registry_;
  // Declared last because it is built from the two members above; members are destroyed in reverse
  // order, so it also goes before them.
  ipc::Dispatcher dispatcher_{registry_, app_};
};

TEST_F(SyncCommandsTest, ModeIsExactlyAutoOrManual) {
  use(device("a"));
  EXPECT_EQ(value("sync_get_mode"), R"("manual")");
  // Other case, a leading space, no text at all and a trailing space are each refused: the value
  // is neither trimmed nor folded, and the message repeats it as it was sent.
  for (const char* bad : {"Auto", "AUTO", " auto", "", "manual "}) {
    EXPECT_EQ(error("sync_set_mode", std::string(R"({"mode":")") + bad + "\"}"),
              std::string("Invalid mode: ") + bad + ". Use 'manual' or 'auto'");
  }
  // None of the five refusals above may have changed the starting mode.
  EXPECT_EQ(value("sync_get_mode"), R"("manual")");
  EXPECT_EQ(value("sync_set_mode", R"({"mode":"auto"})"), "null");
  EXPECT_EQ(value("sync_get_mode"), R"("auto")");
  // A missing key and a value of the wrong type get the "invalid args" text that names the
  // argument, not the "Invalid mode" text for a string with the wrong content.
  EXPECT_EQ(error("sync_set_mode", "{}"),
            "invalid args `mode` for command `sync_set_mode`: command sync_set_mode missing required key mode");
  EXPECT_EQ(error("sync_set_mode", R"({"mode":1})"),
            "invalid args `mode` for command `sync_set_mode`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(value("sync_get_mode"), R"("auto")") << "a refused call leaves the mode";
  EXPECT_EQ(value("sync_set_mode", R"({"mode":"manual"})"), "null");
  EXPECT_EQ(value("sync_get_mode"), R"("manual")");
}

// Follows one device through its set-up. The order matters, as each step builds on what the one
// before left: credentials, then a registration, then a device list, then a sync result for the
// status to show.
TEST_F(SyncCommandsTest, SetUpRegisterRefreshSyncAndStatus) {
  TestDevice& a = device("a");
  use(a);
  EXPECT_EQ(error("sync_register_device", R"({"username":"ann","password":"pw"})"),
            "invalid args `deviceName` for command `sync_register_device`: command sync_register_device missing "
            "required key deviceName");
  // The call lacked a required argument, so it must be refused before any request goes out; a
  // registration at the relay without a device name would be hard to undo.
  EXPECT_EQ(relay_->request_count("/devices/register"), 0u);
  EXPECT_FALSE(a.sm->get_sync_manager_status().registered);

  // The refused registration must not have left its username and password behind either.
  EXPECT_EQ(error("sync_refresh_devices"), "No credentials set");
  EXPECT_EQ(value("sync_set_credentials", std::string(R"({"username":"ann","password":")") + kPassword + "\"}"), "null");
  // The user id is kept as JSON text with its quotes, so that it can be put unchanged into the
  // status expected below.
  const std::string user = value("sync_register_device",
                                 std::string(R"({"username":"ann","password":")") + kPassword + R"(","deviceName":"A"})");
  ASSERT_TRUE(user.size() > 2 && user.front() == '"') << user;
  const std::string devices = value("sync_refresh_devices");
  // Only the start is compared, since the registration time that follows differs with each run.
  EXPECT_TRUE(devices.starts_with(R"([{"device_id":")" + a.device_id + R"(","device_name":"A","registered_at":")"))
      << devices;

  a.add_contact("Ann");
  const std::string result = value("sync_now");
  // The contact has nowhere to go, as this is the only device on the account. That is no error:
  // pushed is 0, and the status below still counts the contact as 1 pending.
  EXPECT_TRUE(result.starts_with(R"({"pushed":0,"pulled":0,"errors":[],"timestamp":")")) << result;
  const std::string status = value("get_sync_manager_status");
  EXPECT_TRUE(status.starts_with(R"({"mode":"manual","registered":true,"device_id":")" + a.device_id +
                                 R"(","relay_user_id":)" + user + R"(,"other_devices":[{"device_id":")"))
      << status;
  // The opening quote after last_sync matters: it shows that a time is set and not null.
  EXPECT_NE(status.find(R"("pending_outbound":1,"last_sync":")"), std::string::npos) << status;
  EXPECT_NE(status.find(R"("last_sync_result":{"pushed":0,)"), std::string::npos) << status;

  EXPECT_EQ(error("sync_set_credentials", R"({"username":"ann"})"),
            "invalid args `password` for command `sync_set_credentials`: command sync_set_credentials missing "
            "required key password");
}

TEST_F(SyncCommandsTest, OperationErrorsPassThroughUnchanged) {
  // This device is left without its initialisation, so both commands fail inside the manager, and
  // the dispatcher has to hand on that text with nothing added.
  use(device(TestDevice::Options{.name = "bare", .initialise = false}));
  EXPECT_EQ(error("sync_set_credentials", R"({"username":"ann","password":"pw"})"),
            "Device not initialized: Query returned no rows");
  EXPECT_EQ(error("sync_register_device", R"({"username":"ann","password":"pw","deviceName":"x"})"),
            "Device not initialized: Query returned no rows");
}

TEST_F(SyncCommandsTest, AFaultInsideACycleAnswersWithTheTaskFailureAndEndsNothingElse) {
  TestDevice& a = registered("a");
  // The second device gives the contact a target, without which the last sync of this test could
  // not report 1 pushed.
  registered("b");
  use(a);
  a.add_contact("Ann");
  // The log sink throws when the cycle writes its push line, so the cycle breaks off in the
  // middle, before the contact is marked as sent.
  a.throw_on_line("[sync] push:");
  const std::string failure = error("sync_now");
  // What stands between "task " and " panicked" is left open, so the two ends are matched
  // separately.
  EXPECT_TRUE(failure.starts_with("task ")) << failure;
  EXPECT_NE(failure.find(R"( panicked with message "log sink failed")"), std::string::npos) << failure;

  // The manager stays in place and answers the next calls.
  EXPECT_EQ(value("sync_get_mode"), R"("manual")");
  EXPECT_NE(value("get_sync_manager_status").find(R"("pending_outbound":1)"), std::string::npos);
  // The cycle logs no such text, so this turns the throwing off and the waiting contact goes out.
  a.throw_on_line("never");
  EXPECT_TRUE(value("sync_now").starts_with(R"({"pushed":1,)"));
}

}  // namespace
}  // namespace tovrell::sync::testing
