// What the close of the window relies on: a command the table calls a read changes nothing stored,
// so that dropping it when the window closes loses only its answer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <future>
#include <map>
#include <string>

#include "app/register_commands.h"
#include "app/setup.h"
#include "crypto/key_file_store.h"
#include "ipc/command_table.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "temp_dir.h"

namespace tovrell {
namespace {

// Runs commands through the real dispatcher on a fresh data folder. The members' order matters:
// they are destroyed in reverse, so the dispatcher goes before the registry and state it was built
// from, and the temporary folder goes last, after the databases in it are closed.
class CommandEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (root_.path() / "data").c_str(), 1);
    // The variable must be set before this call, since set-up derives the data folder from it.
    auto state = setup_app({});
    ASSERT_TRUE(state.ok()) << state.error();
    state_ = std::make_unique<AppState>(std::move(state).value());
    // The device's keys are sealed with a key of the test's own, never the desktop's keyring.
    state_->secrets = crypto::make_key_file_store(root_.path() / "key");
    // The bodies are registered before the dispatcher is built and before the first call.
    register_all_commands(registry_);
    dispatcher_ = std::make_unique<ipc::Dispatcher>(registry_, *state_);
  }

  // Turns the dispatcher's callback into a plain return value. The callback refers to the local
  // promise, which stays alive because the wait below ends only once the reply is set; a command
  // that never answered would block the test here. `args` must be valid JSON.
  ipc::Reply call(std::string_view name, const std::string& args) {
    std::promise<ipc::Reply> answered;
    dispatcher_->dispatch(name, ipc::parse_json(args).value(), [&](ipc::Reply r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  }

  // Creates a record and returns the "id" of the reply. On failure the test is marked failed and
  // an empty id returned, so the remaining calls still run.
  std::string made(std::string_view name, const std::string& args) {
    ipc::Reply reply = call(name, args);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.error;
    return reply.ok ? ipc::parse_json(reply.value)->at("id").get<std::string>() : "";
  }

  // Rows changed through the command connections so far.
  long long changes() {
    auto crm = state_->db->conn.lock();
    auto crypto = state_->crypto_db->conn.lock();
    // SQLite counts inserted, updated and deleted rows per connection since it was opened, so the
    // sum only grows and a write made through another connection would not show in it. Both locks
    // are released on return, before the next command needs them.
    return sqlite3_total_changes64((*crm)->raw()) + sqlite3_total_changes64((*crypto)->raw());
  }

  testing::TempDir root_;
  std::unique_ptr<AppState> state_;
  ipc::CommandRegistry registry_;
  std::unique_ptr<ipc::Dispatcher> dispatcher_;
};

// Signs up a user and creates one record of each kind, so that the reads find something, then
// compares the change count around each command marked as a read.
TEST_F(CommandEffects, EveryReadLeavesBothDatabasesAsTheyWere) {
  ipc::Reply signed_up = call("signup", R"({"username":"ann","password":"ann's password","displayName":"Ann"})");
  ASSERT_TRUE(signed_up.ok) << signed_up.error;
  auto session = ipc::parse_json(signed_up.value).value();
  const std::string sid = session.at("id").get<std::string>();
  // A bare member without braces, to be spliced into the argument objects below, as in
  // {"deviceName":"desk","userId":"..."}.
  const std::string user = R"("userId":")" + session.at("user_id").get<std::string>() + "\"";
  ASSERT_TRUE(call("initialize_device", R"({"deviceName":"desk",)" + user + "}").ok);
  const std::string contact =
      made("create_contact", R"({"data":{"first_name":"Ada","last_name":"Byron"},)" + user + "}");
  const std::string company = made("create_company", R"({"data":["Acme",null,null,null,null,null],)" + user + "}");
  const std::string deal =
      made("create_deal", R"({"data":["Big",null,1000,"EUR",null,null,null,null,40],)" + user + "}");
  const std::string task = made("create_task", R"({"data":{"title":"Call","due_date":null},)" + user + "}");
  const std::string note = made("create_note", R"({"data":{"body":"Met Ada"},)" + user + "}");
  const std::string event = made(
      "create_event", R"({"data":{"title":"Demo","start_time":"2026-03-04","end_time":"2026-03-04"},)" + user + "}");

  // A call of every read, with arguments that reach its body.
  const std::map<std::string_view, std::string> reads = {
      {"check_has_user", "{}"},
      {"validate_session", R"({"sessionId":")" + sid + "\"}"},
      {"list_contacts", R"({"search":"Ada","sortBy":"last_name","sortDir":"desc"})"},
      {"get_contact", R"({"id":")" + contact + "\"}"},
      {"list_companies", "{}"},
      {"get_company", R"({"id":")" + company + "\"}"},
      {"list_deals", "{}"},
      {"get_deal", R"({"id":")" + deal + "\"}"},
      {"get_pipeline_summary", "{}"},
      {"list_tasks", "{}"},
      {"get_task", R"({"id":")" + task + "\"}"},
      {"list_notes", "{}"},
      {"get_note", R"({"id":")" + note + "\"}"},
      {"list_events", "{}"},
      {"get_event", R"({"id":")" + event + "\"}"},
      {"list_activities", "{}"},
      {"global_search", R"({"query":"ada"})"},
      {"get_unsynced_ops", "{}"},
      {"get_sync_manager_status", "{}"},
      {"sync_get_mode", "{}"},
      {"sync_refresh_devices", "{}"},  // fails without a relay account; it would change nothing anyway
      {"get_device_info", "{}"},
      {"get_pre_key_bundle", "{}"},
  };
  for (const ipc::CommandSpec& spec : ipc::command_table()) {
    if (spec.effect != ipc::Effect::kReads) continue;
    auto args = reads.find(spec.name);
    // The loop follows the command table, not this map, so a newly added read without an entry
    // here fails the test instead of going unchecked.
    ASSERT_NE(args, reads.end()) << spec.name << " is called a read: give it a call here";
    // Taken anew for each command: the rows written by the sign-up and the creates are in both
    // numbers and cancel out.
    const long long before = changes();
    ipc::Reply reply = call(spec.name, args->second);
    // Only the success check is skipped for this command; its change count is still compared.
    if (spec.name != "sync_refresh_devices") {
      EXPECT_TRUE(reply.ok) << spec.name << ": " << reply.error;
    }
    EXPECT_EQ(changes(), before) << spec.name << " wrote";
  }
  // Logging out comes last because validate_session above needs the session to be live.
  EXPECT_TRUE(call("logout", R"({"sessionId":")" + sid + "\"}").ok);
}

}  // namespace
}  // namespace tovrell
