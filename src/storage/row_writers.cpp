/*
 * Runs the caller's prepared lookup for one record, so a single statement can serve many.
 */
#include "storage/row_writers.h"

namespace tovrell::storage {

Result<std::optional<std::string>> peer_writer(db::Statement& lookup, std::string_view entity_type,
                                               std::string_view entity_id, std::string_view updated_at) {
  lookup.reset();
  TOVRELL_TRY(lookup.bind_text(1, entity_type));
  TOVRELL_TRY(lookup.bind_text(2, entity_id));
  TOVRELL_TRY(lookup.bind_text(3, updated_at));
  TOVRELL_ASSIGN(bool found, lookup.step());
  if (!found) return std::optional<std::string>{};
  TOVRELL_ASSIGN(std::optional<std::string> writer, lookup.optional_text(0));
  // Reset comes after the read, which needs the current row; early returns leave it to the next
  // call.
  lookup.reset();
  return writer;
}

}  // namespace tovrell::storage
