// Any text as the arguments of any command: parsing either fails with a text, or every argument of the
// command is read in table order. A failure is always the full argument error naming the command and
// one of its keys; reading the same value twice gives the same answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ipc/arg_readers.h"
#include "ipc/command_table.h"
#include "ipc/json_input.h"

namespace {

bool names_a_key_of(const std::string& error, const tovrell::ipc::CommandSpec& spec) {
  for (const auto& arg : spec.args) {
    if (error.rfind(tovrell::ipc::invalid_args(arg.key, spec.name, ""), 0) == 0) return true;
  }
  return false;
}

}  // namespace

// The first byte picks the command, the rest is the arguments' JSON text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto table = tovrell::ipc::command_table();
  const auto& spec = table[data[0] % table.size()];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  auto args = tovrell::ipc::parse_json(text);
  if (!args.ok()) {
    if (args.error().empty()) std::abort();
    return 0;
  }
  auto first = tovrell::ipc::read_arguments(*args, spec);
  auto second = tovrell::ipc::read_arguments(*args, spec);
  if (first.ok() != second.ok()) std::abort();
  if (!first.ok()) {
    if (first.error() != second.error() || !names_a_key_of(first.error(), spec)) std::abort();
    return 0;
  }
  // Every value the readers hand out must be described without a throw (the error texts use it).
  (void)tovrell::ipc::describe_value(*args);
  return 0;
}
