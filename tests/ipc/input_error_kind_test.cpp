// What the page or a peer sends that does not read is bad input, whichever reader refuses it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "ipc/arg_readers.h"
#include "ipc/input_readers.h"
#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

// The kind of a refusal; a value read without error shows as kOther, which fails the test.
template <typename R>
ErrorKind kind_of(const R& read) {
  return read.ok() ? ErrorKind::kOther : read.error_kind();
}

TEST(InputErrorKind, EveryRefusalIsBadInput) {
  const auto args = nlohmann::json::parse(
      R"({"id":5,"limit":"ten","contact":{"first_name":"A"},"deal":{"name":"D","amount":"much"},"task":[]})");
  const struct {
    const char* what;
    ErrorKind kind;
  } cases[] = {
      {"malformed JSON", kind_of(parse_json("{\"a\":"))},
      {"missing key", kind_of(read_text(args, "get_contact", "contact_id"))},
      {"text of the wrong type", kind_of(read_text(args, "get_contact", "id"))},
      {"integer of the wrong type", kind_of(read_optional_integer(args, "list_contacts", "limit"))},
      {"record missing a field", kind_of(read_contact_input(args, "create_contact", "contact"))},
      {"record field of the wrong type", kind_of(read_deal_input(args, "create_deal", "deal"))},
      {"record array too short", kind_of(read_task_input(args, "create_task", "task"))},
      {"record of the wrong type", kind_of(note_input_from_value(nlohmann::json(5)))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, ErrorKind::kBadInput) << c.what;
}

}  // namespace
}  // namespace tovrell::ipc
