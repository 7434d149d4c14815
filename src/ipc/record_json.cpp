/*
 * Writes each record type as one JSON object, with an overload of write_json() per type, so the
 * record's type alone selects the field list. An overload opens the object, adds its fields in the
 * order of the chain and closes it again, leaving one complete value in the caller's writer. The
 * keys are spelled out by hand and are independent of the member names: renaming a member leaves
 * the JSON as it was, while editing a string changes what readers of the JSON receive.
 */
#include "ipc/record_json.h"

namespace tovrell::ipc {

// This list is separate from the column table that the input readers use. An input column added
// there is accepted from the page at once, but appears in answers only when a line is added here.
void write_json(json::Writer& w, const Contact& r) {
  w.begin_object()
      .field("id", r.id)
      .field("first_name", r.first_name)
      .field("last_name", r.last_name)
      .field("email", r.email)
      .field("phone", r.phone)
      .field("job_title", r.job_title)
      .field("city", r.city)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

void write_json(json::Writer& w, const Company& r) {
  w.begin_object()
      .field("id", r.id)
      .field("name", r.name)
      .field("domain", r.domain)
      .field("industry", r.industry)
      .field("size", r.size)
      .field("address", r.address)
      .field("city", r.city)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

// Both ids are written along with company_name and contact_name, which come last, after the
// timestamps. They are taken from the record as it stands; nothing is looked up here, so whoever
// fills the Deal must have set them.
void write_json(json::Writer& w, const Deal& r) {
  w.begin_object()
      .field("id", r.id)
      .field("name", r.name)
      .field("stage", r.stage)
      .field("amount", r.amount)
      .field("currency", r.currency)
      .field("close_date", r.close_date)
      .field("company_id", r.company_id)
      .field("contact_id", r.contact_id)
      .field("description", r.description)
      .field("probability", r.probability)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .field("company_name", r.company_name)
      .field("contact_name", r.contact_name)
      .end_object();
}

// completed_at is written whatever the status is; the two are not checked against each other here.
void write_json(json::Writer& w, const Task& r) {
  w.begin_object()
      .field("id", r.id)
      .field("title", r.title)
      .field("description", r.description)
      .field("status", r.status)
      .field("priority", r.priority)
      .field("due_date", r.due_date)
      .field("completed_at", r.completed_at)
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("assignee_id", r.assignee_id)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

void write_json(json::Writer& w, const Note& r) {
  w.begin_object()
      .field("id", r.id)
      .field("title", r.title)
      .field("body", r.body)
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

// start_time, end_time and all_day are written independently: an all-day event still carries both
// times.
void write_json(json::Writer& w, const CalendarEvent& r) {
  w.begin_object()
      .field("id", r.id)
      .field("title", r.title)
      .field("description", r.description)
      .field("start_time", r.start_time)
      .field("end_time", r.end_time)
      .field("all_day", r.all_day)
      .field("location", r.location)
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("created_by", r.created_by)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

// Unlike the records above, this one has user_id in place of created_by, and no updated_at.
void write_json(json::Writer& w, const Activity& r) {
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

// There is no "id" key: the result is identified by entity_type and entity_id together.
void write_json(json::Writer& w, const SearchResult& r) {
  w.begin_object()
      .field("entity_type", r.entity_type)
      .field("entity_id", r.entity_id)
      .field("title", r.title)
      .field("snippet", r.snippet)
      .end_object();
}

void write_json(json::Writer& w, const PipelineStage& r) {
  w.begin_object()
      .field("stage", r.stage)
      .field("count", r.count)
      .field("total_amount", r.total_amount)
      .end_object();
}

// Only these five members are written. Anything else added to User stays out of the JSON until it
// is named here, so consider whether it may leave the process before adding it.
void write_json(json::Writer& w, const User& r) {
  w.begin_object()
      .field("id", r.id)
      .field("username", r.username)
      .field("display_name", r.display_name)
      .field("created_at", r.created_at)
      .field("updated_at", r.updated_at)
      .end_object();
}

// changed_fields and field_values go through field() like the others and are not spliced in as raw
// JSON. The entry's own number is under "sequence_id", not "id".
void write_json(json::Writer& w, const OplogEntry& r) {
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

}  // namespace tovrell::ipc
