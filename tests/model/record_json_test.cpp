/*
 * Pins the JSON text of the model records byte by byte: key order, null for absent values, number
 * format, escaping, lists and nesting. Most checks build a record in place, pass it to to_json and
 * compare the returned string with a literal, so even a moved key or a changed space fails. The
 * last test uses write_json instead, which adds a record to a writer that the caller has already
 * begun to fill. Because the records are filled by position, the expected texts also guard the
 * order of their members.
 */
#include "model/record_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace tovrell::model;
using namespace std::string_literals;

namespace {

// These are std::string objects so that they can be joined to the literals with +, which two bare
// literals do not allow.
const std::string kId = "6f1c2a3e-1b2c-4d3e-8f40-123456789abc";
const std::string kUser = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
// A fixed text and not the clock's time, so the expected output is the same on every run.
const std::string kNow = "2026-12-17 05:00:00";

}  // namespace

TEST(RecordJson, EmptyOptionalFieldsAreNullAndEveryKeyIsPresentInOrder) {
  struct Case {
    const char* name;
    // Holds finished output: to_json runs while the table is being built, before the first
    // comparison.
    std::string json;
    std::string expected;
  };
  // Values are matched to members by position, and {} leaves an optional member empty. Two text
  // members exchanged in a struct would still compile, and only the expected text would show it.
  // Neighbouring raw literals are merged before + applies, so each + joins a whole run of pieces
  // to a constant. On numbers: an amount of 1000.0 keeps its ".0", probability is a plain integer
  // and may be negative, and infinity or NaN becomes null because JSON has no form for them. A
  // total of 0.0 is still written as 0.0, not as null.
  const std::vector<Case> cases = {
      {"contact", to_json(Contact{kId, "Test", "Person", {}, {}, {}, {}, kUser, kNow, kNow}),
       R"({"id":")" + kId + R"(","first_name":"Test","last_name":"Person","email":null,"phone":null,)"
       R"("job_title":null,"city":null,"created_by":")" + kUser + R"(","created_at":")" + kNow +
       R"(","updated_at":")" + kNow + R"("})"},
      {"contact full", to_json(Contact{"c", "A", "B", "a@b.c", "+1", "CEO", "Oslo", "u", "t1", "t2"}),
       R"({"id":"c","first_name":"A","last_name":"B","email":"a@b.c","phone":"+1","job_title":"CEO",)"
       R"("city":"Oslo","created_by":"u","created_at":"t1","updated_at":"t2"})"},
      {"company", to_json(Company{"k", "Acme", "acme.io", {}, "50", {}, "Rome", "u", "t1", "t2"}),
       R"({"id":"k","name":"Acme","domain":"acme.io","industry":null,"size":"50","address":null,)"
       R"("city":"Rome","created_by":"u","created_at":"t1","updated_at":"t2"})"},
      {"deal with amount",
       to_json(Deal{"d", "Big", "lead", 1000.0, "USD", "2027-01-01", "k", "c", "desc", 50, "u", "t1", "t2", "Acme",
                    "Ada Lovelace"}),
       R"({"id":"d","name":"Big","stage":"lead","amount":1000.0,"currency":"USD","close_date":"2027-01-01",)"
       R"("company_id":"k","contact_id":"c","description":"desc","probability":50,"created_by":"u",)"
       R"("created_at":"t1","updated_at":"t2","company_name":"Acme","contact_name":"Ada Lovelace"})"},
      {"deal without amount",
       to_json(Deal{"d", "Small", "won", {}, "EUR", {}, {}, {}, {}, -5, "u", "t1", "t2", {}, {}}),
       R"({"id":"d","name":"Small","stage":"won","amount":null,"currency":"EUR","close_date":null,)"
       R"("company_id":null,"contact_id":null,"description":null,"probability":-5,"created_by":"u",)"
       R"("created_at":"t1","updated_at":"t2","company_name":null,"contact_name":null})"},
      {"deal with a non-finite amount and no probability",
       to_json(Deal{"d", "N", "lead", std::numeric_limits<double>::infinity(), "USD", {}, {}, {}, {}, {}, "u", "t1",
                    "t2", {}, {}}),
       R"({"id":"d","name":"N","stage":"lead","amount":null,"currency":"USD","close_date":null,)"
       R"("company_id":null,"contact_id":null,"description":null,"probability":null,"created_by":"u",)"
       R"("created_at":"t1","updated_at":"t2","company_name":null,"contact_name":null})"},
      {"task", to_json(Task{"t", "Call", {}, "todo", "medium", "2027-02-02", {}, "contact", "c", "u", "u", "t1", "t2"}),
       R"({"id":"t","title":"Call","description":null,"status":"todo","priority":"medium",)"
       R"("due_date":"2027-02-02","completed_at":null,"entity_type":"contact","entity_id":"c",)"
       R"("assignee_id":"u","created_by":"u","created_at":"t1","updated_at":"t2"})"},
      {"note", to_json(Note{"n", {}, "text", {}, {}, "u", "t1", "t2"}),
       R"({"id":"n","title":null,"body":"text","entity_type":null,"entity_id":null,"created_by":"u",)"
       R"("created_at":"t1","updated_at":"t2"})"},
      {"event all day",
       to_json(CalendarEvent{"e", "Fair", {}, "2027-03-01", "2027-03-02", true, "Hall", {}, {}, "u", "t1", "t2"}),
       R"({"id":"e","title":"Fair","description":null,"start_time":"2027-03-01","end_time":"2027-03-02",)"
       R"("all_day":true,"location":"Hall","entity_type":null,"entity_id":null,"created_by":"u",)"
       R"("created_at":"t1","updated_at":"t2"})"},
      {"event not all day", to_json(CalendarEvent{"e", "M", {}, "s", "e", false, {}, {}, {}, "u", "t1", "t2"}),
       R"({"id":"e","title":"M","description":null,"start_time":"s","end_time":"e","all_day":false,)"
       R"("location":null,"entity_type":null,"entity_id":null,"created_by":"u","created_at":"t1","updated_at":"t2"})"},
      // The details text stays a string: its quotes are escaped, the object is not nested.
      {"activity with stage change",
       to_json(Activity{"a", "stage_changed", "deal", "d", "Big", R"({"from":"lead","to":"won"})", "u", "t1"}),
       R"({"id":"a","action":"stage_changed","entity_type":"deal","entity_id":"d","entity_name":"Big",)"
       R"("details":"{\"from\":\"lead\",\"to\":\"won\"}","user_id":"u","created_at":"t1"})"},
      {"activity without details", to_json(Activity{"a", "created", "contact", "c", {}, {}, "u", "t1"}),
       R"({"id":"a","action":"created","entity_type":"contact","entity_id":"c","entity_name":null,)"
       R"("details":null,"user_id":"u","created_at":"t1"})"},
      {"search result", to_json(SearchResult{"contact", "c", "Ada", "<b>Ada</b> L"}),
       R"({"entity_type":"contact","entity_id":"c","title":"Ada","snippet":"<b>Ada</b> L"})"},
      {"pipeline stage zero", to_json(PipelineStage{"lead", 0, 0.0}),
       R"({"stage":"lead","count":0,"total_amount":0.0})"},
      {"pipeline stage sum", to_json(PipelineStage{"won", 3, 250.5}),
       R"({"stage":"won","count":3,"total_amount":250.5})"},
      {"pipeline stage not finite", to_json(PipelineStage{"x", 1, std::nan("")}),
       R"({"stage":"x","count":1,"total_amount":null})"},
      {"user", to_json(User{"u", "ada", "Ada L", "t1", "t2"}),
       R"({"id":"u","username":"ada","display_name":"Ada L","created_at":"t1","updated_at":"t2"})"},
      {"oplog entry insert",
       to_json(OplogEntry{7, "contact", "c", "INSERT", {}, R"({"city":null,"first_name":"A"})", kNow, {}}),
       R"({"sequence_id":7,"entity_type":"contact","entity_id":"c","op_type":"INSERT","changed_fields":null,)"
       R"("field_values":"{\"city\":null,\"first_name\":\"A\"}","timestamp":")" + kNow + R"(","device_id":null})"},
      {"oplog entry delete", to_json(OplogEntry{8, "deal", "d", "DELETE", {}, {}, kNow, "dev"}),
       R"({"sequence_id":8,"entity_type":"deal","entity_id":"d","op_type":"DELETE","changed_fields":null,)"
       R"("field_values":null,"timestamp":")" + kNow + R"(","device_id":"dev"})"},
      {"oplog entry update", to_json(OplogEntry{9, "note", "n", "UPDATE", R"(["title","body"])", "{}", kNow, {}}),
       R"({"sequence_id":9,"entity_type":"note","entity_id":"n","op_type":"UPDATE",)"
       R"("changed_fields":"[\"title\",\"body\"]","field_values":"{}","timestamp":")" + kNow +
       R"(","device_id":null})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every case that differs, each
  // by its name.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected) << c.name;
}

// Compares whole outputs, so both a missing escape and a needless one fail.
TEST(RecordJson, TextIsEscapedExactlyAndNonAsciiIsWrittenRaw) {
  // The s suffix makes the body a std::string of full length; without it the text would end at the
  // \0, leaving "nul". The space after \x07 also ends that escape, which would otherwise take in
  // any hex digits that followed.
  Note note{"n", "Line one\nLine\ttwo", "nul\0bell\x07 \"q\" back\\slash a/b\r\f\b"s, {}, {}, "u", "t",
            "t"};
  EXPECT_EQ(to_json(note),
            R"({"id":"n","title":"Line one\nLine\ttwo","body":"nul\u0000bell\u0007 \"q\" back\\slash a/b\r\f\b",)"
            R"("entity_type":null,"entity_id":null,"created_by":"u","created_at":"t","updated_at":"t"})");

  // 0x1f is the last control character that JSON requires to be escaped; the space, 0x20, comes
  // right after it. The emoji lies beyond U+FFFF and would need a surrogate pair if it were
  // escaped, so it shows that such characters are also written as their own UTF-8 bytes.
  Contact cyrillic{"c", "Дмитрий", "Шостакович", "\x1f", {}, {}, "東京 🙂", "u", "t", "t"};
  EXPECT_EQ(to_json(cyrillic),
            R"({"id":"c","first_name":"Дмитрий","last_name":"Шостакович","email":"\u001f","phone":null,)"
            R"("job_title":null,"city":"東京 🙂","created_by":"u","created_at":"t","updated_at":"t"})");
}

TEST(RecordJson, ListsAreArraysInListOrder) {
  // An empty list gives an empty array, not null.
  EXPECT_EQ(to_json(std::vector<PipelineStage>{}), "[]");
  // "b" stands before "a" on purpose: a writer that sorted by stage would fail. The totals also
  // show where the number format changes, with 1.0 written plainly and 1e16 with an exponent and
  // no ".0".
  EXPECT_EQ(to_json(std::vector<PipelineStage>{{"b", 1, 1.0}, {"a", 2, 1e16}}),
            R"([{"stage":"b","count":1,"total_amount":1.0},{"stage":"a","count":2,"total_amount":1e16}])");
  // Empty strings are values and are written as "", unlike empty optional members, which become
  // null.
  EXPECT_EQ(to_json(std::vector<SearchResult>{{"note", "1", "", ""}}),
            R"([{"entity_type":"note","entity_id":"1","title":"","snippet":""}])");
}

TEST(RecordJson, RecordsNestInsideALargerAnswer) {
  tovrell::wire::Writer w;
  // The chain ends on key("user") with no value, which leaves the writer expecting one; the record
  // written next has to supply it.
  w.begin_object().field("session_id", std::string("s")).key("user");
  // Writes the user's whole object, braces included, into the same writer, so it becomes the value
  // of "user" and not a quoted string.
  write_json(w, User{"u", "ada", "Ada", "t1", "t2"});
  // Shows that the writer is back in the outer object after the record: the comma before
  // "expires_at" has to appear, and end_object closes the brace opened at the start.
  w.field("expires_at", std::string("t3")).end_object();
  EXPECT_EQ(w.str(),
            R"({"session_id":"s","user":{"id":"u","username":"ada","display_name":"Ada","created_at":"t1",)"
            R"("updated_at":"t2"},"expires_at":"t3"})");
}
