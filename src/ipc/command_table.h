#pragma once
// The fixed list of the commands the page can call: for each, its name, the shared state it works
// on, its arguments (key and kind, in reading order) and whether it runs on the caller's thread or as
// a task of its own. Bodies are attached separately (command_registry.h).
#include <span>
#include <string_view>

namespace tovrell::ipc {

enum class StateKey { kDb, kCryptoDb, kSm };

enum class ArgKind {
  kText,
  kOptionalText,
  kOptionalInteger,
  kContactInput,
  kCompanyInput,
  kDealInput,
  kTaskInput,
  kNoteInput,
  kCalendarEventInput,
};

enum class Runs { kSync, kTask };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  StateKey state;
  std::span<const ArgSpec> args;
  Runs runs;
};

// The key that names a state object in error texts ("db", "cryptoDb", "sm").
std::string_view state_key_name(StateKey key);

// Every command, in a fixed order.
std::span<const CommandSpec> command_table();

// Exact byte-for-byte match; names shorter than 5 or longer than 31 bytes are unknown at once.
const CommandSpec* find_command(std::string_view name);

}  // namespace tovrell::ipc
