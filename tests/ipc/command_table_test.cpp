/*
 * Checks the command table's contents, the lookups by name (find_command and runs_before_exit),
 * and how CommandRegistry takes bodies for those names. The table tests walk command_table()
 * itself or compare it with fixed counts and lists, so adding, removing or moving a command to
 * another state means changing the expected numbers here. No dispatcher takes part: the registry
 * test builds CallArgs and AppState by hand and calls the stored body directly.
 */
#include "ipc/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ipc/command_registry.h"

namespace tovrell::ipc {
namespace {

TEST(CommandTable, HoldsFiftyFiveUniqueCommandsWithSixTasksOnSm) {
  std::set<std::string_view> names;
  int tasks = 0, on_db = 0, on_crypto = 0, on_sm = 0;
  for (const CommandSpec& spec : command_table()) {
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Compares addresses, not contents: the lookup must hand back the table's own entry.
    EXPECT_EQ(find_command(spec.name), &spec);
    if (spec.runs == Runs::kTask) {
      ++tasks;
      EXPECT_EQ(spec.state, StateKey::kSm) << spec.name;
    }
    on_db += spec.state == StateKey::kDb;
    on_crypto += spec.state == StateKey::kCryptoDb;
    on_sm += spec.state == StateKey::kSm;
    std::set<std::string_view> keys;
    for (const ArgSpec& arg : spec.args) EXPECT_TRUE(keys.insert(arg.key).second) << spec.name << " " << arg.key;
  }
  EXPECT_EQ(names.size(), 55u);
  EXPECT_EQ(tasks, 6);
  // 45 + 3 + 7 = 55, so each command uses exactly one of the three states; with six tasks, one
  // `sm` command is not a task.
  EXPECT_EQ(on_db, 45);
  EXPECT_EQ(on_crypto, 3);
  EXPECT_EQ(on_sm, 7);
}

TEST(CommandTable, NameLengthsWithoutCommands) {
  for (const CommandSpec& spec : command_table()) {
    const std::size_t n = spec.name.size();
    EXPECT_TRUE(n >= 5 && n <= 31) << spec.name;
    // The lengths left are 5, 6, 8 to 18, 20, 22, 23 and 31, so a new name of 7 or 24 characters
    // fails here.
    EXPECT_TRUE(n != 7 && n != 19 && n != 21 && (n < 24 || n > 30)) << spec.name;
  }
}

TEST(CommandTable, MatchingIsExact) {
  for (const char* name : {"Login", "login ", " login", "LOGIN", "logi", "", "check_has_user\n",
                           "create_local_user_from_existing_"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  ASSERT_NE(find_command("login"), nullptr);
  EXPECT_EQ(find_command("login")->args.size(), 2u);
  EXPECT_NE(find_command("create_local_user_from_existing"), nullptr);
}

TEST(CommandTable, WhatStillRunsWhenTheWindowCloses) {
  const std::pair<const char*, bool> cases[] = {
      {"create_contact", true},  {"update_deal_stage", true}, {"login", true},          {"logout", true},
      {"sync_force_resync", true}, {"initialize_device", true},
      {"list_contacts", false},  {"global_search", false},    {"validate_session", false},
      {"get_pre_key_bundle", false},
      // Task commands run on threads of their own, which the process does not wait for.
      {"sync_now", false},       {"sync_set_credentials", false},
      // A name the table does not know is kept: the safe side.
      {"no_such_command", true}, {"", true},
  };
  for (const auto& [name, runs] : cases) EXPECT_EQ(runs_before_exit(name), runs) << name;
}

TEST(CommandRegistry, RecordsBindingFaultsAndKeepsTheFirstBody) {
  CommandRegistry registry;
  auto body = [](CallArgs&, AppState&) -> Result<std::string> { return std::string("1"); };
  registry.bind("login", body);
  registry.bind("login", [](CallArgs&, AppState&) -> Result<std::string> { return std::string("2"); });
  registry.bind("Login", body);
  registry.bind("logout", CommandBody{});
  // The three faults are the second `login`, the unknown `Login`, and the empty body, which leaves
  // `logout` unbound.
  EXPECT_EQ(registry.faults().size(), 3u);
  ASSERT_NE(registry.body("login"), nullptr);
  EXPECT_EQ(registry.body("logout"), nullptr);
  CallArgs args("login");
  AppState state;
  EXPECT_EQ(*(*registry.body("login"))(args, state), "1");
}

}  // namespace
}  // namespace tovrell::ipc
