#pragma once
// The fixed list of the commands the page can call: for each, its name, the shared state it works
// on, its arguments (key and kind, in reading order), whether it runs on the caller's thread or as
// a task of its own, and whether it changes what is stored. Bodies are attached separately
// (command_registry.h).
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

// kReads: the call only answers (a list, a record, a status); dropping it loses nothing but the
// answer. kWrites: anything else, including a session opened by a log-in.
enum class Effect { kReads, kWrites };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  StateKey state;
  std::span<const ArgSpec> args;
  Runs runs;
  Effect effect;
};

// The key that names a state object in error texts ("db", "cryptoDb", "sm").
std::string_view state_key_name(StateKey key);

// Every command, in a fixed order.
std::span<const CommandSpec> command_table();

// Exact byte-for-byte match; names shorter than 5 or longer than 31 bytes are unknown at once.
const CommandSpec* find_command(std::string_view name);

// Whether a call still waiting when the window closes must run before the process leaves: a
// synchronous command that writes, or a name the table does not know (the safe side). Reads are
// dropped, since only the closed page wanted their answers, and so are task commands, since the
// process does not wait for a task's own thread (a sync cycle's changes go on the next one).
bool runs_before_exit(std::string_view name);

}  // namespace tovrell::ipc
