/*
 * Turns records into JSON objects through the caller's writer. The six kinds with a column table
 * share one template that walks RecordShape, so a row added there reaches the JSON without an edit
 * here. The other kinds list their fields by hand, and a new member of theirs must be added here
 * too.
 */
#include "model/record_json.h"

#include <variant>

#include "model/record_shapes.h"

namespace tovrell::model {
namespace {

// Every column of the kind's table, joined values included, in table order.
template <typename Record>
void write_shaped(wire::Writer& w, const Record& r) {
  w.begin_object();
  for (const auto& column : RecordShape<Record>::kColumns) {
    // The variant holds a differently typed member pointer per column, so the lambda is compiled
    // for each type and `field` sees the real one: an optional double for a deal's amount, a bool
    // for an event's all_day. A type added to RecordMember needs a `field` call that accepts it.
    std::visit([&](auto member) { w.field(column.name, r.*member); }, column.member);
  }
  w.end_object();
}

}  // namespace

void write_json(wire::Writer& w, const Contact& r) { write_shaped(w, r); }

void write_json(wire::Writer& w, const Company& r) { write_shaped(w, r); }

// A deal without a company still has company_name, as null, because the left join yields NULL.
void write_json(wire::Writer& w, const Deal& r) { write_shaped(w, r); }

void write_json(wire::Writer& w, const Task& r) { write_shaped(w, r); }

void write_json(wire::Writer& w, const Note& r) { write_shaped(w, r); }

void write_json(wire::Writer& w, const CalendarEvent& r) { write_shaped(w, r); }

void write_json(wire::Writer& w, const Activity& r) {
  w.begin_object()
      .field("id", r.id)
      .field("action", r.action)
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("entity_name", r.entity_name)
      .field("details", r.details)
      .field("user_id", r.user_id)
      .field("created_at", r.created_at)
      .end_object();
}

void write_json(wire::Writer& w, const SearchResult& r) {
  w.begin_object()
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("title", r.title)
      .field("snippet", r.snippet)
      .end_object();
}

void write_json(wire::Writer& w, const PipelineStage& r) {
  w.begin_object()
      .field("stage", r.stage)
      .field("count", r.count)
      .field("total_amount", r.total_amount)
      .end_object();
}

void write_json(wire::Writer& w, const User& r) {
  w.begin_object()
      .field("id", r.id)
      .field("username", r.username)
      .field("display_name", r.display_name)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

void write_json(wire::Writer& w, const OplogEntry& r) {
  w.begin_object()
      .field("sequence_id", r.sequence_id)
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("op_type", r.op_type)
      .field("changed_fields", r.changed_fields)
      .field("field_values", r.field_values)
      .field("timestamp", r.timestamp)
      .field("device_id", r.device_id)
      .end_object();
}

}  // namespace tovrell::model
