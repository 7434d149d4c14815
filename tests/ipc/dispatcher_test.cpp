/*
 * Sends commands by name with JSON arguments through Dispatcher and compares the Reply that
 * reaches the responder with exact texts. A call goes through name lookup, then the state check,
 * then argument reading and the body, and the tests pin which failure wins when several apply.
 * Ordinary commands and task commands share the same dispatch call, but task bodies run on threads
 * of their own, so those tests wait on promises instead of relying on dispatch having returned.
 * The last tests check the reply envelope and run_separate_task without a dispatcher.
 */
#include "ipc/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "echo_bodies.h"
#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

// A state whose three objects exist. The echo bodies never touch the sync manager, so a pointer
// that is only present (never followed) stands in for it.
AppState make_state() {
  // Static, so the address stays valid for as long as a state may hold it; states of different
  // tests share it.
  static char sync_manager_stand_in;
  AppState state;
  // Each `:memory:` connection is a database of its own, so the two states share no tables and
  // leave nothing on disk.
  state.db = std::make_unique<DbState>(db::Connection::open(":memory:").value());
  state.crypto_db = std::make_unique<CryptoDbState>(db::Connection::open(":memory:").value());
  // The deleter does nothing because the pointer refers to a static char, not to a heap object;
  // the default one would call delete on it when the last owner lets go.
  state.sm = std::shared_ptr<sync::SyncManager>(reinterpret_cast<sync::SyncManager*>(&sync_manager_stand_in),
                                                [](sync::SyncManager*) {});
  return state;
}

// `known` is what dispatch returned: false when the name has no command to run. A reply arrives in
// that case too, carrying the "not found" text.
struct Answer {
  bool known;
  Reply reply;
};

// Blocks until the responder has been called, so it serves both ordinary commands and tasks that
// answer from another thread. A call that is never answered hangs in future.get(), and a second
// answer makes set_value throw std::future_error.
Answer call(Dispatcher& dispatcher, std::string_view name, std::string_view args_text) {
  auto args = parse_json(args_text);
  EXPECT_TRUE(args.ok()) << args_text;
  std::promise<Reply> answered;
  auto future = answered.get_future();
  bool known = dispatcher.dispatch(name, *args, [&](Reply r) { answered.set_value(std::move(r)); });
  return {known, future.get()};
}

struct Case {
  const char* name;
  const char* args;
  bool ok;
  const char* expected;  // the value's JSON text, or the error text
};

// Tests that only need to see what was handed over use the echo bodies bound here. Dispatchers are
// locals of the tests, so they are gone before the state and registry are destroyed.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::bind_echo_bodies(registry_); }
  AppState state_ = make_state();
  CommandRegistry registry_;
};

// The `limit` cases follow the integer through its ranges. 9223372036854775807 is the largest i64
// and is accepted; one more still reads as an integer and is refused as an invalid value;
// 18446744073709551616 no longer fits 64 unsigned bits, reads as floating point and is refused as
// an invalid type. 10.0 is refused as well, although it is whole. For optional arguments null and
// a missing key both echo as null, while a required text refuses null with a type error and a
// missing key with its own text.
TEST_F(DispatcherTest, ReadsStateAndArgumentsWithTheExactTexts) {
  const Case cases[] = {
      {"login", "{}", false, "invalid args `username` for command `login`: command login missing required key username"},
      {"login", R"({"username":"ann"})", false,
       "invalid args `password` for command `login`: command login missing required key password"},
      {"login", R"({"username":"ann","password":""})", true, R"(["ann",""])"},
      {"get_contact", R"({"id":5})", false,
       "invalid args `id` for command `get_contact`: invalid type: integer `5`, expected a string"},
      {"get_contact", R"({"id":null})", false,
       "invalid args `id` for command `get_contact`: invalid type: null, expected a string"},
      {"get_contact", R"({"id":true})", false,
       "invalid args `id` for command `get_contact`: invalid type: boolean `true`, expected a string"},
      {"get_contact", R"({"id":[1]})", false,
       "invalid args `id` for command `get_contact`: invalid type: sequence, expected a string"},
      {"get_contact", R"({"id":{}})", false, "invalid args `id` for command `get_contact`: invalid type: map, expected a string"},
      {"get_contact", R"({"id":-2.5})", false,
       "invalid args `id` for command `get_contact`: invalid type: floating point `-2.5`, expected a string"},
      {"list_deals", R"({"limit":10.0})", false,
       "invalid args `limit` for command `list_deals`: invalid type: floating point `10.0`, expected i64"},
      {"list_deals", R"({"limit":10.5})", false,
       "invalid args `limit` for command `list_deals`: invalid type: floating point `10.5`, expected i64"},
      {"list_deals", R"({"limit":5e1})", false,
       "invalid args `limit` for command `list_deals`: invalid type: floating point `50.0`, expected i64"},
      {"list_deals", R"({"limit":9223372036854775808})", false,
       "invalid args `limit` for command `list_deals`: invalid value: integer `9223372036854775808`, expected i64"},
      {"list_deals", R"({"limit":18446744073709551615})", false,
       "invalid args `limit` for command `list_deals`: invalid value: integer `18446744073709551615`, expected i64"},
      {"list_deals", R"({"limit":18446744073709551616})", false,
       "invalid args `limit` for command `list_deals`: invalid type: floating point `18446744073709551616.0`, expected i64"},
      {"list_deals", R"({"limit":"10"})", false,
       "invalid args `limit` for command `list_deals`: invalid type: string \"10\", expected i64"},
      {"list_deals", R"({"limit":9223372036854775807})", true, R"([null,null,null,9223372036854775807,null])"},
      {"list_deals", R"({"limit":-9223372036854775808})", true, R"([null,null,null,-9223372036854775808,null])"},
      {"list_deals", R"({"limit":-1})", true, R"([null,null,null,-1,null])"},
      {"list_deals", R"({"limit":null})", true, R"([null,null,null,null,null])"},
      {"list_deals", R"({"stage":"won","offset":0})", true, R"(["won",null,null,null,0])"},
      {"list_contacts", R"({"search":null,"sortBy":"last_name","sortDir":"asc","limit":500,"offset":0})", true,
       R"([null,"last_name","asc",500,0])"},
      {"list_activities", R"({"entityType":"contact","other":{"x":1}})", true, R"(["contact",null,null,null])"},
      // The first bad argument in reading order is the one reported.
      {"update_deal", "{}", false, "invalid args `id` for command `update_deal`: command update_deal missing required key id"},
      {"list_deals", R"({"offset":1.5,"limit":"x"})", false,
       "invalid args `limit` for command `list_deals`: invalid type: string \"x\", expected i64"},
      {"create_contact", R"({"data":5,"userId":7})", false,
       "invalid args `data` for command `create_contact`: invalid type: integer `5`, expected struct ContactInput"},
      {"create_contact", R"({"data":{"first_name":"Ann","last_name":"Lee"},"user_id":"u"})", false,
       "invalid args `userId` for command `create_contact`: command create_contact missing required key userId"},
      {"create_contact", R"({"data":{"first_name":"Ann","last_name":"Lee"},"userId":""})", true, R"(["Ann",""])"},
      {"create_contact", R"({"userId":"u"})", false,
       "invalid args `data` for command `create_contact`: command create_contact missing required key data"},
      {"create_contact", R"({"data":null,"userId":"u"})", false,
       "invalid args `data` for command `create_contact`: invalid type: null, expected struct ContactInput"},
      {"create_contact", R"({"data":{},"userId":"u"})", false,
       "invalid args `data` for command `create_contact`: missing field `first_name`"},
      {"update_event", R"({"id":"e","data":{"title":"T","start_time":"a","end_time":"b"},"userId":"u"})", true,
       R"(["e","T","u"])"},
      {"create_deal", R"({"data":{"name":"D","probability":2147483648},"userId":"u"})", false,
       "invalid args `data` for command `create_deal`: invalid value: integer `2147483648`, expected i32"},
      // Arguments that are not an object have no keys.
      {"get_pipeline_summary", R"({"anything":1})", true, "[]"},
      {"check_has_user", "[1,2]", true, "[]"},
      {"list_contacts", "[\"x\"]", true, "[null,null,null,null,null]"},
      {"list_contacts", "\"search\"", true, "[null,null,null,null,null]"},
      {"logout", "5", false, "invalid args `sessionId` for command `logout`: command logout missing required key sessionId"},
      {"logout", "null", false, "invalid args `sessionId` for command `logout`: command logout missing required key sessionId"},
      {"initialize_device", R"({"deviceName":"Laptop"})", true, R"(["Laptop",null])"},
      {"get_unsynced_ops", R"({"limit":0})", true, "[0]"},
      {"Login", "{}", false, "Command Login not found"},
      {"login ", "{}", false, "Command login  not found"},
      {"logi", "{}", false, "Command logi not found"},
      {"abcd", "{}", false, "Command abcd not found"},
      {"create_local_user_from_existing_", "{}", false, "Command create_local_user_from_existing_ not found"},
      {"", "{}", false, "Command  not found"},
  };
  // One dispatcher answers all cases in turn, so a refused call must not affect the ones after it.
  Dispatcher dispatcher(registry_, state_);
  for (const Case& c : cases) {
    Answer a = call(dispatcher, c.name, c.args);
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(a.reply.ok, c.ok);
    EXPECT_EQ(c.ok ? a.reply.value : a.reply.error, c.expected);
    // The expected `known` is derived from the text: rfind at position 0 is a prefix test, and
    // only the "not found" answers start with "Command ". An argument error starts with "invalid
    // args", so its command still counts as known.
    EXPECT_EQ(a.known, std::string_view(c.expected).rfind("Command ", 0) != 0);
  }
}

TEST_F(DispatcherTest, AnUnboundCommandIsNotFound) {
  CommandRegistry partial;
  // `get_deal` stays in the command table but gets no body; the answer is the same as for a name
  // the table does not hold. The echo for `get_contact` shows that the gap affects no other
  // command.
  testing::bind_echo_bodies(partial, "get_deal");
  Dispatcher dispatcher(partial, state_);
  Answer a = call(dispatcher, "get_deal", R"({"id":"x"})");
  EXPECT_FALSE(a.known);
  EXPECT_EQ(a.reply.error, "Command get_deal not found");
  EXPECT_TRUE(call(dispatcher, "get_contact", R"({"id":"x"})").reply.ok);
}

TEST_F(DispatcherTest, MissingStateIsReportedBeforeArguments) {
  state_.sm.reset();
  Dispatcher dispatcher(registry_, state_);
  Answer a = call(dispatcher, "get_sync_manager_status", "{}");
  EXPECT_FALSE(a.reply.ok);
  EXPECT_EQ(a.reply.error, "state `sm` is not set up for command `get_sync_manager_status`");
  // This call has two things wrong, no `sm` and no `mode`, and the reply names the state. Reading
  // arguments first would change the text.
  a = call(dispatcher, "sync_set_mode", "{}");
  EXPECT_EQ(a.reply.error, "state `sm` is not set up for command `sync_set_mode`");
}

TEST_F(DispatcherTest, BodyErrorsPassUnchanged) {
  // A registry of its own is needed because the first binding of a name holds: binding over the
  // fixture's echo bodies would only record faults.
  CommandRegistry registry;
  registry.bind("get_deal", [](CallArgs&, AppState&) -> Result<std::string> { return make_error("Query returned no rows"); });
  registry.bind("logout", [](CallArgs& a, AppState&) -> Result<std::string> {
    (void)a.text("sessionId");
    // This is JSON text for the value null, handed on as it stands, and not a sign that the value
    // is absent.
    return std::string("null");
  });
  Dispatcher dispatcher(registry, state_);
  Answer a = call(dispatcher, "get_deal", R"({"id":"x"})");
  EXPECT_EQ(a.reply.error, "Query returned no rows");
  a = call(dispatcher, "logout", R"({"sessionId":"s"})");
  EXPECT_TRUE(a.reply.ok);
  EXPECT_EQ(a.reply.value, "null");
}

// The calls below depend on their order. The first `get_contact` shows that the lock works,
// `get_deal` then throws while holding it, and the second `get_contact` must find it poisoned. The
// exception's message becomes the error text as it is, without the "task ... panicked" wording
// that task commands get.
TEST_F(DispatcherTest, ABodyThatThrowsIsAnsweredAndPoisonsTheLockItHeld) {
  CommandRegistry registry;
  registry.bind("get_deal", [](CallArgs&, AppState& s) -> Result<std::string> {
    // The guard has to be alive at the throw: its destruction while the exception unwinds is what
    // poisons the lock.
    auto guard = s.db->conn.lock();
    if (!guard.ok()) return guard.take_error();
    throw std::runtime_error("disk on fire");
  });
  registry.bind("get_contact", [](CallArgs&, AppState& s) -> Result<std::string> {
    auto guard = s.db->conn.lock();
    if (!guard.ok()) return guard.take_error();
    return std::string("true");
  });
  // A body that pulls an argument its table entry does not declare is a binding fault, answered too.
  registry.bind("get_task", [](CallArgs& a, AppState&) -> Result<std::string> { return a.text("taskId"); });
  // The reply names the mismatch of kinds, not a bad integer, though "x" would not read as one
  // either: the declared kind is checked before the value. The body ends there, so the dereference
  // is not reached.
  registry.bind("get_note", [](CallArgs& a, AppState&) -> Result<std::string> {
    return std::to_string(*a.optional_i64("id"));
  });
  Dispatcher dispatcher(registry, state_);
  EXPECT_EQ(call(dispatcher, "get_contact", R"({"id":"x"})").reply.value, "true");
  EXPECT_EQ(call(dispatcher, "get_deal", R"({"id":"x"})").reply.error, "disk on fire");
  EXPECT_EQ(call(dispatcher, "get_contact", R"({"id":"x"})").reply.error, kPoisonedLockError);
  EXPECT_EQ(call(dispatcher, "get_task", R"({"id":"x"})").reply.error, "command get_task has no argument taskId");
  EXPECT_EQ(call(dispatcher, "get_note", R"({"id":"x"})").reply.error,
            "command get_note reads argument id as another kind than its table entry");
}

TEST_F(DispatcherTest, TaskCommandsAnswerFromTheirOwnThreadsInAnyOrder) {
  std::promise<void> release_first;
  std::shared_future<void> first_released = release_first.get_future().share();
  CommandRegistry registry;
  // Holds this task until the test releases it. If dispatch ran task bodies on the caller's
  // thread, the first dispatch below would never return, since the release comes later on that
  // same thread. A shared_future is used because it can be copied along with the lambda.
  registry.bind("sync_now", [first_released](CallArgs&, AppState&) -> Result<std::string> {
    first_released.wait();
    return std::string("\"first\"");
  });
  registry.bind("sync_set_mode", [](CallArgs& a, AppState&) -> Result<std::string> {
    return wire::quote(a.text("mode"));
  });
  Dispatcher dispatcher(registry, state_);

  // Responders of task commands run on the task threads, so `order` needs a lock while tasks are
  // running.
  std::mutex order_mutex;
  std::vector<std::string> order;
  std::promise<void> second_done;
  auto record = [&](Reply r) {
    std::lock_guard<std::mutex> lock(order_mutex);
    order.push_back(r.ok ? r.value : r.error);
  };
  EXPECT_TRUE(dispatcher.dispatch("sync_now", nlohmann::json::object(), record));
  // Returns true although `mode` is missing: the result says that the command was found, and the
  // argument error arrives through the responder.
  EXPECT_TRUE(dispatcher.dispatch("sync_set_mode", nlohmann::json::object(), [&](Reply r) {
    // Recording comes before the signal, so that once the wait below returns, the answer is
    // already in `order`.
    record(std::move(r));
    second_done.set_value();
  }));
  // The first task is still held while the second one has answered.
  second_done.get_future().wait();
  {
    std::lock_guard<std::mutex> lock(order_mutex);
    ASSERT_EQ(order.size(), 1u);
    EXPECT_EQ(order[0], "invalid args `mode` for command `sync_set_mode`: command sync_set_mode missing required key mode");
  }
  // The held task still counts as running (the answered one may not have ended its thread yet).
  EXPECT_GE(dispatcher.running_tasks(), 1u);
  // The release must come before wait_for_tasks, which would otherwise wait for a body that is
  // itself waiting for this thread.
  release_first.set_value();
  dispatcher.wait_for_tasks();
  // No lock is taken here: after wait_for_tasks no responder is left to write to `order`.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[1], "\"first\"");
  EXPECT_EQ(dispatcher.running_tasks(), 0u);
}

// The failure text quotes the message of a std::exception with its inner quotes escaped, and ends
// at "panicked" when the thrown value, such as 42, has no message. Only the start and end are
// compared; what stands between "task " and " panicked" is left open.
TEST_F(DispatcherTest, ATaskThatThrowsIsAnsweredWithTheTaskFailureText) {
  CommandRegistry registry;
  registry.bind("sync_now", [](CallArgs&, AppState&) -> Result<std::string> { throw std::runtime_error("cycle \"broke\""); });
  registry.bind("sync_get_mode", [](CallArgs&, AppState&) -> Result<std::string> { throw 42; });
  Dispatcher dispatcher(registry, state_);
  Reply r = call(dispatcher, "sync_now", "{}").reply;
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.starts_with("task ")) << r.error;
  EXPECT_TRUE(r.error.ends_with(" panicked with message \"cycle \\\"broke\\\"\"")) << r.error;
  r = call(dispatcher, "sync_get_mode", "{}").reply;
  EXPECT_TRUE(r.error.starts_with("task ")) << r.error;
  EXPECT_TRUE(r.error.ends_with(" panicked")) << r.error;
}

TEST(ReplyEnvelope, WrapsValueOrError) {
  // The value is already JSON and is inserted without quoting, so the nested array and its null
  // come through unchanged.
  EXPECT_EQ(reply_envelope(Reply::success(R"([1,{"a":null}])")), R"({"ok":true,"value":[1,{"a":null}]})");
  // An error is plain text and becomes a JSON string: the quotes and the newline each turn into a
  // two-character escape.
  EXPECT_EQ(reply_envelope(Reply::failure("say \"hi\"\n")), R"({"ok":false,"error":"say \"hi\"\n"})");
}

// A result that the function returns, value or error, passes through unchanged. An exception does
// not reach the caller but comes back as an error, worded as for a task command, with the newline
// in the message written as a backslash and an n.
TEST(SeparateTask, MapsOutcomesAndFailures) {
  auto ok = run_separate_task<int>([]() -> Result<int> { return 7; });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  auto err = run_separate_task<int>([]() -> Result<int> { return make_error("No credentials set"); });
  EXPECT_EQ(err.error(), "No credentials set");
  auto thrown = run_separate_task<int>([]() -> Result<int> { throw std::logic_error("bad\nstate"); });
  EXPECT_TRUE(thrown.error().starts_with("task ")) << thrown.error();
  EXPECT_TRUE(thrown.error().ends_with(" panicked with message \"bad\\nstate\"")) << thrown.error();
}

}  // namespace
}  // namespace tovrell::ipc
