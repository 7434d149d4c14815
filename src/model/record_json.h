#pragma once
// JSON forms of the records: one compact object per record, every key always present in field order,
// empty optional fields as null. Writing cannot fail.
#include <string>
#include <vector>

#include "model/records.h"
#include "wire/json_writer.h"

namespace tovrell::model {

void write_json(wire::Writer& w, const Contact& r);
void write_json(wire::Writer& w, const Company& r);
void write_json(wire::Writer& w, const Deal& r);
void write_json(wire::Writer& w, const Task& r);
void write_json(wire::Writer& w, const Note& r);
void write_json(wire::Writer& w, const CalendarEvent& r);
void write_json(wire::Writer& w, const Activity& r);
void write_json(wire::Writer& w, const SearchResult& r);
void write_json(wire::Writer& w, const PipelineStage& r);
void write_json(wire::Writer& w, const User& r);
// `changed_fields` and `field_values` are written as strings holding the stored JSON text.
void write_json(wire::Writer& w, const OplogEntry& r);

// A list is a JSON array of the records in list order.
template <typename T>
void write_json(wire::Writer& w, const std::vector<T>& records) {
  w.begin_array();
  for (const auto& r : records) write_json(w, r);
  w.end_array();
}

template <typename T>
std::string to_json(const T& value) {
  wire::Writer w;
  write_json(w, value);
  return w.take();
}

}  // namespace tovrell::model
