/*
 * Checks the exact error texts and field values that six record readers give for JSON input, and
 * how the JSON layer beneath them treats numbers, bad bytes and quoting. Text goes through parse
 * into a json value and then to a reader, whose result holds either a record or an error string.
 * One table drives all six readers through a common signature built by reason_of, while later
 * tests open the returned records and look at single fields. The last test calls parse_json
 * directly where it expects a refusal, because parse counts a refused text as a test failure.
 */
#include "ipc/input_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "ipc/json_input.h"

namespace tovrell::ipc {
namespace {

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one. After a refused text the caller goes on with a null value, so a second failure
// such as "invalid type: null" may follow the first and is only its echo.
nlohmann::json parse(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : nlohmann::json();
}

// The reason a reader gives for `data`, or "" when it reads the value.
using Reader = std::function<std::string(const nlohmann::json&)>;
// Each reader returns a different result type; reducing it to a string lets them share one map.
// The lambda copies from_value, since it outlives this call. An error with an empty text would
// look the same as success here.
template <typename F>
Reader reason_of(F from_value) {
  return [from_value](const nlohmann::json& v) {
    auto r = from_value(v);
    return r.ok() ? std::string() : r.error();
  };
}

struct ReasonCase {
  const char* record;
  const char* data;
  const char* reason;  // "" = read without error
};

// For objects the table fixes which of several faults is reported. A wrong type goes before a
// missing field: {"phone":7} names the integer, though first_name is absent too. nlohmann::json
// holds object keys sorted, so the order in the text is lost: {"last_name":1,"first_name":2}
// reports 2. Missing fields do not follow that sorting: an empty event names title, although
// end_time sorts earlier. Unknown keys, including ones that differ only in case, are passed over.
TEST(InputReaders, ObjectArrayAndWrongKindReasons) {
  const std::map<std::string, Reader> readers = {
      {"contact", reason_of(contact_input_from_value)}, {"company", reason_of(company_input_from_value)},
      {"deal", reason_of(deal_input_from_value)},       {"task", reason_of(task_input_from_value)},
      {"note", reason_of(note_input_from_value)},       {"event", reason_of(calendar_event_input_from_value)},
  };
  // Arrays are read by position and must have every element, with null for an optional one:
  // ["Ann","Lee"] fails with length 2, while the same followed by four nulls is read. An element's
  // type is judged before the length, so [null] complains of null and not of length 1, and a deal
  // of ten elements with "x" in ninth place reports the string. A whole number written as 50.0 or
  // 5e1 is still a floating point value and is refused for an i32.
  const ReasonCase cases[] = {
      {"contact", R"({"first_name":"Ann","last_name":"Lee","firstName":5,"notes":{"a":1}})", ""},
      {"contact", R"({"first_name":5})", "invalid type: integer `5`, expected a string"},
      {"contact", R"({"first_name":"A","last_name":"L","phone":42})", "invalid type: integer `42`, expected a string"},
      {"contact", R"({"phone":7})", "invalid type: integer `7`, expected a string"},
      {"contact", R"({"last_name":1,"first_name":2})", "invalid type: integer `2`, expected a string"},
      {"contact", "{}", "missing field `first_name`"},
      {"contact", R"({"first_name":"A"})", "missing field `last_name`"},
      {"contact", R"({"First_Name":"A","last_name":"L"})", "missing field `first_name`"},
      {"contact", R"({"firstName":"A","jobTitle":"B"})", "missing field `first_name`"},
      {"contact", R"({"first_name":null,"last_name":"L"})", "invalid type: null, expected a string"},
      {"contact", R"({"first_name":"","last_name":""})", ""},
      {"contact", R"(["Ann","Lee"])", "invalid length 2, expected struct ContactInput with 6 elements"},
      {"contact", R"(["Ann","Lee",null,null,null,null])", ""},
      {"contact", "[]", "invalid length 0, expected struct ContactInput with 6 elements"},
      {"contact", R"(["a","b","c","d","e","f","g"])", "invalid length 7, expected fewer elements in array"},
      {"contact", R"([null])", "invalid type: null, expected a string"},
      {"contact", "5", "invalid type: integer `5`, expected struct ContactInput"},
      {"contact", "true", "invalid type: boolean `true`, expected struct ContactInput"},
      {"contact", "null", "invalid type: null, expected struct ContactInput"},
      {"contact", R"("Ann")", "invalid type: string \"Ann\", expected struct ContactInput"},
      {"contact", R"("a\"b\\c\n\r\t\u0000\u0007\u00e9")",
       "invalid type: string \"a\\\"b\\\\c\\n\\r\\t\\0\\u{7}\xC3\xA9\", expected struct ContactInput"},
      {"contact", R"({"id":"x","first_name":"A","last_name":"L","created_by":"u","created_at":"t","updated_at":"t"})", ""},
      {"company", "{}", "missing field `name`"},
      {"company", R"({"name":"N","size":50,"city":3})", "invalid type: integer `3`, expected a string"},
      {"company", R"({"name":"N","size":50})", "invalid type: integer `50`, expected a string"},
      {"company", R"({"name":"N","size":"50-100"})", ""},
      {"company", R"(["N"])", "invalid length 1, expected struct CompanyInput with 6 elements"},
      {"company", "1.5", "invalid type: floating point `1.5`, expected struct CompanyInput"},
      {"deal", R"({"name":"D"})", ""},
      {"deal", R"({"name":"D","closeDate":"2024","Amount":5})", ""},
      {"deal", "{}", "missing field `name`"},
      {"deal", R"({"name":null})", "invalid type: null, expected a string"},
      {"deal", R"({"name":"D","amount":true})", "invalid type: boolean `true`, expected f64"},
      {"deal", R"({"name":"D","amount":"1200"})", "invalid type: string \"1200\", expected f64"},
      {"deal", R"({"name":"D","probability":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {"deal", R"({"name":"D","probability":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {"deal", R"({"name":"D","probability":50.0})", "invalid type: floating point `50.0`, expected i32"},
      {"deal", R"({"name":"D","probability":5e1})", "invalid type: floating point `50.0`, expected i32"},
      {"deal", R"({"name":"D","probability":50.5})", "invalid type: floating point `50.5`, expected i32"},
      {"deal", R"({"name":"D","probability":"5"})", "invalid type: string \"5\", expected i32"},
      {"deal", R"({"stage":5,"amount":true})", "invalid type: boolean `true`, expected f64"},
      {"deal", R"(["D"])", "invalid length 1, expected struct DealInput with 9 elements"},
      {"deal", "[]", "invalid length 0, expected struct DealInput with 9 elements"},
      {"deal", R"(["D",null,1,null,null,null,null,null,2,null])", "invalid length 10, expected fewer elements in array"},
      {"deal", R"(["D",null,1,null,null,null,null,null,"x",null])", "invalid type: string \"x\", expected i32"},
      {"deal", "[5]", "invalid type: integer `5`, expected a string"},
      {"task", "{}", "missing field `title`"},
      {"task", R"(["T",null,null,null,null,null])", "invalid length 6, expected struct TaskInput with 7 elements"},
      {"task", "false", "invalid type: boolean `false`, expected struct TaskInput"},
      {"note", "{}", "missing field `body`"},
      {"note", R"({"title":"only"})", "missing field `body`"},
      {"note", R"({"body":""})", ""},
      {"note", R"([null,"b",null])", "invalid length 3, expected struct NoteInput with 4 elements"},
      {"event", "{}", "missing field `title`"},
      {"event", R"({"title":"T","end_time":"e"})", "missing field `start_time`"},
      {"event", R"({"title":"T","start_time":"s"})", "missing field `end_time`"},
      {"event", R"({"title":"T","start_time":"s","end_time":"e","all_day":1})", "invalid type: integer `1`, expected a boolean"},
      {"event", R"({"title":"T","start_time":"s","end_time":"e","all_day":null})", ""},
      {"event", "[]", "invalid length 0, expected struct CalendarEventInput with 8 elements"},
      {"event", "{\"a\":1}", "missing field `title`"},
      {"event", "[[]]", "invalid type: sequence, expected a string"},
      {"event", "[{}]", "invalid type: map, expected a string"},
  };
  for (const ReasonCase& c : cases) {
    // All cases fail at the same source line, so the trace is what tells them apart.
    SCOPED_TRACE(std::string(c.record) + " " + c.data);
    // The map's at() throws for an unknown record name, so a misspelt one cannot pass unnoticed.
    // The reader's std::string is compared with the C string by content.
    EXPECT_EQ(readers.at(c.record)(parse(c.data)), c.reason);
  }
}

TEST(InputReaders, ContactValuesAndNullIsAbsence) {
  auto a = contact_input_from_value(parse(R"({"first_name":"Ann","last_name":"Lee","email":null})"));
  // By position: the third element is email, the fourth phone and the sixth city. A null in an
  // array counts as absent, just as a null email does in the object above.
  auto b = contact_input_from_value(parse(R"(["Ann","Lee",null,"+1",null,"Oslo"])"));
  // Stops the test here, because the lines below dereference both results.
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->first_name, "Ann");
  EXPECT_EQ(a->last_name, "Lee");
  EXPECT_FALSE(a->email || a->phone || a->job_title || a->city);
  EXPECT_EQ(b->phone, "+1");
  EXPECT_EQ(b->city, "Oslo");
  EXPECT_FALSE(b->email);
  auto nul = contact_input_from_value(parse(R"({"first_name":"A\u0000B","last_name":""})"));
  ASSERT_TRUE(nul.ok());
  // The explicit length of 3 matters: built from the literal alone, the expected string would end
  // at the NUL and be just "A".
  EXPECT_EQ(nul->first_name, std::string("A\0B", 3));
}

TEST(InputReaders, DealNumbers) {
  // All nine positions are given: amount is third, currency fourth and probability ninth. The
  // amount is written as an integer and has to arrive as the double 1000.0.
  auto d = deal_input_from_value(parse(R"(["D",null,1000,"EUR",null,null,null,null,40])"));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->name, "D");
  EXPECT_EQ(d->currency, "EUR");
  EXPECT_EQ(d->amount, 1000.0);
  EXPECT_EQ(d->probability, 40);
  EXPECT_FALSE(d->stage || d->close_date || d->company_id || d->contact_id || d->description);
  // The first element spells out std::pair so that the list's type can be deduced; the bare braces
  // after it convert to that type. The last number is 2^64 - 1, which no double holds exactly, so
  // the text and the literal both become 2^64 and compare equal.
  for (auto [text, amount] : {std::pair{"-5", -5.0}, {"99.95", 99.95}, {"1200", 1200.0}, {"18446744073709551615", 18446744073709551615.0}}) {
    auto r = deal_input_from_value(parse(std::string(R"({"name":"D","amount":)") + text + "}"));
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->amount, amount) << text;
  }
  // These are the outermost values an i32 accepts. The reason table above covers the next ones
  // out, 2147483648 and -2147483649, which are refused.
  for (auto [text, p] : {std::pair{"-2147483648", INT32_MIN}, {"2147483647", INT32_MAX}, {"75", 75}}) {
    auto r = deal_input_from_value(parse(std::string(R"({"name":"D","probability":)") + text + "}"));
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(r->probability, p) << text;
  }
}

TEST(InputReaders, EventAndNoteFields) {
  // Every element has its own value, so two swapped positions would show: "s" is third and must
  // become start_time, "e" is fourth and must become end_time.
  auto e = calendar_event_input_from_value(parse(R"(["T","d","s","e",true,"l","deal","x"])"));
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->start_time, "s");
  EXPECT_EQ(e->end_time, "e");
  EXPECT_EQ(e->all_day, true);
  EXPECT_EQ(e->entity_id, "x");
  auto n = note_input_from_value(parse(R"({"body":"b","entity_type":"contact"})"));
  ASSERT_TRUE(n.ok());
  EXPECT_FALSE(n->title);
  EXPECT_EQ(n->body, "b");
  EXPECT_EQ(n->entity_type, "contact");
}

TEST(JsonInput, NumbersKeepTheirFormAndOverflowIsRejected) {
  // 1e400 is beyond the largest double, about 1.8e308, and is refused instead of becoming
  // infinity. The next line shows that this also holds inside an object.
  EXPECT_FALSE(parse_json("1e400").ok());
  EXPECT_FALSE(parse_json(R"({"limit":-1e400})").ok());
  // An ordinary literal is needed here, since a raw one would not turn \xFF into a byte. The byte
  // 0xFF cannot occur in UTF-8.
  EXPECT_FALSE(parse_json("{\"a\":\"\xFF\"}").ok());
  EXPECT_FALSE(parse_json("not json").ok());
  // 2^63 is one too large for a signed 64-bit integer but fits an unsigned one, so it is still
  // described as an integer.
  EXPECT_EQ(describe_value(parse("9223372036854775808")), "integer `9223372036854775808`");
  EXPECT_EQ(describe_value(parse("-9223372036854775808")), "integer `-9223372036854775808`");
  // One below the smallest signed 64-bit integer fits no 64-bit type, so it is kept as a double.
  // That rounds to -2^63, which is why the last digit changes from 9 to 8.
  EXPECT_EQ(describe_value(parse("-9223372036854775809")), "floating point `-9223372036854775808.0`");
  EXPECT_EQ(describe_value(parse("0.1")), "floating point `0.1`");
  EXPECT_EQ(describe_value(parse("-0.0")), "floating point `-0.0`");
  // Floating point values are described with all their digits and a ".0", without an exponent.
  EXPECT_EQ(describe_value(parse("1e20")), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_value(parse("false")), "boolean `false`");
  // The control character 0x7F and the line separator U+2028 are escaped in braces, while the euro
  // sign (bytes E2 82 AC) and the single quote pass unchanged.
  EXPECT_EQ(debug_quote("\x7F\xE2\x80\xA8\xE2\x82\xAC'"), "\"\\u{7f}\\u{2028}\xE2\x82\xAC'\"");
}

}  // namespace
}  // namespace tovrell::ipc
