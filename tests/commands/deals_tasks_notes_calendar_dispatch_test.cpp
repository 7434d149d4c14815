// The deal, task, note and event commands through the dispatcher and the real command registry: the
// argument shapes the page sends, the JSON answers, and the argument errors before any body runs.
#include <gtest/gtest.h>

#include <future>

#include "app/register_commands.h"
#include "db/schema.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "record_fixture.h"

using namespace tovrell;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

// Does not use the shared record fixture: it opens its own in-memory database and goes through the
// registry and dispatcher, so names and arguments are tested as text. Expected answers are full
// JSON strings, which pins key order, nulls and number form.
class RecordDispatchTest : public ::testing::Test {
 protected:
  // The schema must exist before the user is inserted, and the user must exist before a command
  // names it as creator. The connection is moved into DbState last, since it is not usable here
  // afterwards.
  void SetUp() override {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    ASSERT_TRUE(conn->exec((std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") +
                            kUserId + "', 'ann', 'x', 'Ann')").c_str()).ok());
    app_.db = std::make_unique<DbState>(std::move(conn).value());
    register_all_commands(registry_);
    // Problems found while registering are collected in the registry, so they have to be checked
    // here to stop the test early.
    ASSERT_TRUE(registry_.faults().empty());
    // Parsed once and captured by value, because the clock function is called after this local
    // variable is gone.
    auto fixed = *parse_timestamp(kNow);
    set_clock_for_testing([fixed] { return fixed; });
  }
  // The clock is set through a free function and not held by the fixture, so the fixed one is
  // taken out again after each test.
  void TearDown() override { set_clock_for_testing({}); }

  // Turns the callback answer into a return value. Waiting on the future works whether the reply
  // comes before dispatch returns or later from another thread, and it keeps the promise, captured
  // by reference, alive until then.
  ipc::Reply call(std::string_view name, const std::string& args) {
    auto parsed = ipc::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    std::promise<ipc::Reply> answered;
    auto future = answered.get_future();
    EXPECT_TRUE(dispatcher_.dispatch(name, *parsed, [&](ipc::Reply r) { answered.set_value(std::move(r)); }));
    return future.get();
  }

  // For calls that should succeed: a failure is recorded with the command's name and error text.
  // Tests that expect an error use call() directly.
  std::string ok(std::string_view name, const std::string& args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply.value;
  }

  // Ids are generated by the commands, so expected texts can be built only after the id has been
  // read from the first answer.
  std::string id_of(const std::string& json_text) { return ipc::parse_json(json_text)->at("id").get<std::string>(); }

  // Held as std::string so that raw literals can be joined to it with +.
  const std::string user_ = kUserId;
  const std::string now_ = kNow;
  const std::string next_second_ = "2026-03-04 05:06:08";  // a write within the second of the one before
  AppState app_;
  ipc::CommandRegistry registry_;
  // Declared after the registry and the app state it is built from: members are constructed in
  // this order and destroyed in reverse, so both outlive the dispatcher.
  ipc::Dispatcher dispatcher_{registry_, app_};
};

TEST_F(RecordDispatchTest, EveryCommandIsBound) {
  // The names are written out by hand and not taken from the registry, so that a command that was
  // never registered is noticed. A new command has to be added here too.
  for (const char* name : {"list_deals", "get_deal", "create_deal", "update_deal", "delete_deal", "update_deal_stage",
                           "get_pipeline_summary", "list_tasks", "get_task", "create_task", "update_task",
                           "delete_task", "complete_task", "list_notes", "get_note", "create_note", "update_note",
                           "delete_note", "list_events", "get_event", "create_event", "update_event", "delete_event"})
    EXPECT_NE(registry_.body(name), nullptr) << name;
}

TEST_F(RecordDispatchTest, DealAnswersFromArrayDataAndStageMove) {
  // The data argument may be an array, read by position: name, stage, amount, currency,
  // close_date, company_id, contact_id, description, probability. The null stage becomes "lead",
  // and the integer 1000 is answered as 1000.0.
  auto made = ok("create_deal", R"({"data":["Big",null,1000,"EUR",null,null,null,null,40],"userId":")" + user_ + "\"}");
  const std::string id = id_of(made);
  // Only the stage and updated_at differ between the answers in this test, so everything else is
  // fixed in one place.
  auto deal_json = [&](const std::string& stage, const std::string& updated_at) {
    return R"({"id":")" + id + R"(","name":"Big","stage":")" + stage +
           R"(","amount":1000.0,"currency":"EUR","close_date":null,"company_id":null,"contact_id":null,)"
           R"("description":null,"probability":40,"created_by":")" + user_ + R"(","created_at":")" + now_ +
           R"(","updated_at":")" + updated_at + R"(","company_name":null,"contact_name":null})";
  };
  EXPECT_EQ(made, deal_json("lead", now_));
  // Moved within the second of its create: stamped one second on.
  EXPECT_EQ(ok("update_deal_stage", R"({"id":")" + id + R"(","newStage":"won","userId":")" + user_ + "\"}"),
            deal_json("won", next_second_));
  // A null sortBy counts as absent, and the list gives the same JSON for the deal as the move did.
  EXPECT_EQ(ok("list_deals", R"({"stage":"won","sortBy":null,"sortDir":"desc","limit":10,"offset":0})"),
            "[" + deal_json("won", next_second_) + "]");
  EXPECT_EQ(ok("get_pipeline_summary", "{}"), R"([{"stage":"won","count":1,"total_amount":1000.0}])");
  // A delete has no value to give back and answers with JSON null. The summary after it no longer
  // has a "won" entry.
  EXPECT_EQ(ok("delete_deal", R"({"id":")" + id + R"(","userId":")" + user_ + "\"}"), "null");
  EXPECT_EQ(ok("get_pipeline_summary", "{}"), "[]");
}

TEST_F(RecordDispatchTest, ArgumentErrorsComeBeforeTheBody) {
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The rows named here do not exist, so a body that ran would answer with some other error; the
  // exact text shows that the arguments were refused first. The create_deal case lacks a name as
  // well, but the wrong type of amount is what gets reported. An array that is too short is
  // reported by its length, an object by its missing field.
  const std::vector<Case> cases = {
      {"update_deal_stage", R"({"id":"x","userId":"u"})",
       "invalid args `newStage` for command `update_deal_stage`: command update_deal_stage missing required key "
       "newStage"},
      {"create_deal", R"({"data":{"amount":true},"userId":"u"})",
       "invalid args `data` for command `create_deal`: invalid type: boolean `true`, expected f64"},
      {"update_task", R"({"id":"x","data":[],"userId":"u"})",
       "invalid args `data` for command `update_task`: invalid length 0, expected struct TaskInput with 7 elements"},
      {"create_note", R"({"data":{"title":"t"},"userId":"u"})",
       "invalid args `data` for command `create_note`: missing field `body`"},
      {"update_event", R"({"id":"x","data":{"title":"t","start_time":"a","end_time":"b"}})",
       "invalid args `userId` for command `update_event`: command update_event missing required key userId"},
      {"list_tasks", R"({"status":5})",
       "invalid args `status` for command `list_tasks`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST_F(RecordDispatchTest, TaskNoteAndEventAnswers) {
  auto task = ok("create_task", R"({"data":{"title":"Call","due_date":null},"userId":")" + user_ + "\"}");
  const std::string task_id = id_of(task);
  // Completing sets status, completed_at and updated_at, both stamps one second past the create.
  // Priority and assignee_id were never sent: they come from the create, as "medium" and the
  // creating user.
  EXPECT_EQ(ok("complete_task", R"({"id":")" + task_id + R"(","userId":")" + user_ + "\"}"),
            R"({"id":")" + task_id + R"(","title":"Call","description":null,"status":"done","priority":"medium",)"
            R"("due_date":null,"completed_at":")" + next_second_ + R"(","entity_type":null,"entity_id":null,"assignee_id":")" +
                user_ + R"(","created_by":")" + user_ + R"(","created_at":")" + now_ + R"(","updated_at":")" + next_second_ +
                R"("})");
  EXPECT_EQ(call("complete_task", R"({"id":"ghost","userId":")" + user_ + "\"}").error, "Query returned no rows");

  auto note = ok("create_note", R"({"data":{"body":""},"userId":")" + user_ + "\"}");
  // The title was left out and comes back as null, while an empty body is accepted and stays an
  // empty string.
  EXPECT_EQ(note, R"({"id":")" + id_of(note) + R"(","title":null,"body":"","entity_type":null,"entity_id":null,)"
                  R"("created_by":")" + user_ + R"(","created_at":")" + now_ + R"(","updated_at":")" + now_ + R"("})");
  EXPECT_EQ(ok("list_notes", R"({"limit":500})"), "[" + note + "]");

  auto event = ok("create_event", R"({"data":{"title":"Demo","start_time":"2026-03-04","end_time":"2026-03-04"},)"
                                  R"("userId":")" + user_ + "\"}");
  const std::string event_id = id_of(event);
  // The times are given back as sent, date only, and all_day is false when it is left out.
  EXPECT_EQ(event, R"({"id":")" + event_id + R"(","title":"Demo","description":null,"start_time":"2026-03-04",)"
                   R"("end_time":"2026-03-04","all_day":false,"location":null,"entity_type":null,"entity_id":null,)"
                   R"("created_by":")" + user_ + R"(","created_at":")" + now_ + R"(","updated_at":")" + now_ + R"("})");
  // The range covers the event's day in the first call and misses it in the second.
  EXPECT_EQ(ok("list_events", R"({"start":"2026-03-01","end":"2026-03-31"})"), "[" + event + "]");
  EXPECT_EQ(ok("list_events", R"({"start":"2026-04-01","end":"2026-04-30"})"), "[]");
  // No user has this id, yet the update goes through, and created_by still names the user who
  // created the event.
  auto updated = ok("update_event", R"({"id":")" + event_id +
                                        R"(","data":{"title":"Demo","start_time":"2026-03-04","end_time":"2026-03-04",)"
                                        R"("all_day":true},"userId":"someone else"})");
  EXPECT_EQ(ipc::parse_json(updated)->at("all_day"), true);
  EXPECT_EQ(ipc::parse_json(updated)->at("created_by"), user_);
  // Takes an id alone, unlike delete_deal, which is also sent a userId.
  EXPECT_EQ(ok("delete_event", R"({"id":")" + event_id + "\"}"), "null");
  EXPECT_EQ(call("get_event", R"({"id":")" + event_id + "\"}").error, "Query returned no rows");
}

}  // namespace
