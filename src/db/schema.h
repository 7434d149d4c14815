#pragma once
namespace tovrell::db {
// The CRM database layout, run as one batch at every start; every statement creates only what is missing.
extern const char* const kCrmSchema;
}  // namespace tovrell::db
