// The bound commands answer through the dispatcher with the record JSON, "null" for deletes and links,
// and the bodies' error texts unchanged.
#include <gtest/gtest.h>

#include <future>

#include "commands/activities.h"
#include "commands/companies.h"
#include "commands/contacts.h"
#include "db/schema.h"
#include "ipc/dispatcher.h"
#include "ipc/json_input.h"
#include "record_fixture.h"

using namespace tovrell;
using tovrell::testing::kNow;
using tovrell::testing::kUserId;

namespace {

class BindingsTest : public ::testing::Test {
 protected:
  // The schema and the one user are written through the raw connection before it is moved into
  // `app_`, because `conn` must not be used after the move.
  void SetUp() override {
    auto conn = db::Connection::open(":memory:");
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn->exec(db::kCrmSchema).ok());
    // The pointer from `c_str()` belongs to a temporary string that lives until the end of this
    // full expression, so it stays valid while `exec` runs.
    ASSERT_TRUE(conn->exec((std::string("INSERT INTO users (id, username, password_hash, display_name) VALUES ('") +
                            kUserId + "', 'ann', 'x', 'Ann')").c_str()).ok());
    app_.db = std::make_unique<DbState>(std::move(conn).value());
    commands::register_contacts_commands(registry_);
    commands::register_companies_commands(registry_);
    commands::register_activities_commands(registry_);
    // The registration calls above are not checked one by one; anything they report is gathered in
    // `faults()`, so one assertion covers all three modules.
    ASSERT_TRUE(registry_.faults().empty());
    auto fixed = *parse_timestamp(kNow);
    // The lambda outlives this function, so it holds the parsed time by value. `TearDown` installs
    // an empty function in its place.
    set_clock_for_testing([fixed] { return fixed; });
  }
  void TearDown() override { set_clock_for_testing({}); }

  // Parses the arguments, dispatches them and waits on the future until the reply callback has
  // run. That wait is what lets the callback capture the local promise by reference. A command
  // must answer once: a second `set_value` would throw. The checks are `EXPECT` because gtest's
  // `ASSERT` macros need a function returning void.
  ipc::Reply call(std::string_view name, const std::string& args) {
    auto parsed = ipc::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    std::promise<ipc::Reply> answered;
    auto future = answered.get_future();
    EXPECT_TRUE(dispatcher_.dispatch(name, *parsed, [&](ipc::Reply r) { answered.set_value(std::move(r)); }));
    return future.get();
  }

  AppState app_;
  ipc::CommandRegistry registry_;
  // Declared last because its initializer takes `registry_` and `app_`, and members are
  // constructed in declaration order and destroyed in reverse.
  ipc::Dispatcher dispatcher_{registry_, app_};
};

TEST_F(BindingsTest, EveryCommandOfTheModulesIsBound) {
  for (const char* name : {"list_contacts", "get_contact", "create_contact", "update_contact", "delete_contact",
                           "link_contact_company", "unlink_contact_company", "list_companies", "get_company",
                           "create_company", "update_company", "delete_company", "list_activities",
                           "global_search"})
    EXPECT_NE(registry_.body(name), nullptr) << name;
}

TEST_F(BindingsTest, CommandsAnswerWithRecordJsonOrNull) {
  const std::string user = kUserId;
  auto made = call("create_contact", R"({"data":{"first_name":"Test","last_name":"Person"},"userId":")" + user + "\"}");
  ASSERT_TRUE(made.ok) << made.error;
  auto id = ipc::parse_json(made.value)->at("id").get<std::string>();
  // The id comes from the reply, as it is not known beforehand. The rest is spelled out and
  // compared as text, which also pins the key order and the explicit nulls.
  const std::string contact_json = R"({"id":")" + id +
                                   R"(","first_name":"Test","last_name":"Person","email":null,"phone":null,)"
                                   R"("job_title":null,"city":null,"created_by":")" + user +
                                   R"(","created_at":")" + kNow + R"(","updated_at":")" + kNow + R"("})";
  EXPECT_EQ(made.value, contact_json);
  EXPECT_EQ(call("get_contact", R"({"id":")" + id + "\"}").value, contact_json);
  EXPECT_EQ(call("list_contacts", R"({"search":null,"sortBy":"last_name","sortDir":"asc","limit":500,"offset":0})").value,
            "[" + contact_json + "]");
  EXPECT_EQ(call("global_search", R"({"query":"person"})").value,
            R"([{"entity_type":"contact","entity_id":")" + id + R"(","title":"Test Person","snippet":""}])");

  // Here `data` is an array instead of an object. In the field order of `CompanyInput`, "50-100"
  // in fourth place is the size.
  auto company = call("create_company", R"({"data":["Acme",null,null,"50-100",null,null],"userId":")" + user + "\"}");
  ASSERT_TRUE(company.ok) << company.error;
  auto company_id = ipc::parse_json(company.value)->at("id").get<std::string>();
  EXPECT_EQ(call("link_contact_company", R"({"contactId":")" + id + R"(","companyId":")" + company_id + "\"}").value,
            "null");
  // Neither id exists, yet unlinking still answers "null" and not an error.
  EXPECT_EQ(call("unlink_contact_company", R"({"contactId":"x","companyId":"y"})").value, "null");
  EXPECT_EQ(call("delete_contact", R"({"id":")" + id + R"(","userId":")" + user + "\"}").value, "null");

  // Read after the contact was deleted: its two feed entries outlive the record.
  auto feed = call("list_activities", R"({"entityType":"contact","entityId":")" + id + "\"}");
  ASSERT_TRUE(feed.ok);
  EXPECT_EQ(ipc::parse_json(feed.value)->size(), 2u);

  auto missing = call("update_company", R"({"id":"ghost","data":{"name":"X"},"userId":")" + user + "\"}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, "Query returned no rows");
  // The key is spelled `user_id`, which does not stand in for `userId`, so the call fails on its
  // arguments.
  auto bad_user = call("create_contact", R"({"data":{"first_name":"A","last_name":"B"},"user_id":"x"})");
  EXPECT_EQ(bad_user.error,
            "invalid args `userId` for command `create_contact`: command create_contact missing required key userId");
}

}  // namespace
