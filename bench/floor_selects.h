#pragma once
// The statements the read benchmarks run directly beside each command: the select lists the commands
// read, kept in one place so every floor reads the same columns.
namespace tovrell::bench {

inline constexpr const char* kContactSelect =
    "SELECT id, first_name, last_name, email, phone, job_title, city, created_by, created_at, updated_at FROM contacts";
inline constexpr const char* kCompanySelect =
    "SELECT id, name, domain, industry, size, address, city, created_by, created_at, updated_at FROM companies";
inline constexpr const char* kDealSelect =
    "SELECT d.id, d.name, d.stage, d.amount, d.currency, d.close_date, d.company_id, d.contact_id, d.description, "
    "d.probability, d.created_by, d.created_at, d.updated_at, c.name as company_name, (ct.first_name || ' ' || "
    "ct.last_name) as contact_name FROM deals d LEFT JOIN companies c ON d.company_id = c.id LEFT JOIN contacts ct "
    "ON d.contact_id = ct.id";
inline constexpr const char* kTaskSelect =
    "SELECT id, title, description, status, priority, due_date, completed_at, entity_type, entity_id, assignee_id, "
    "created_by, created_at, updated_at FROM tasks";
inline constexpr const char* kNoteSelect =
    "SELECT id, title, body, entity_type, entity_id, created_by, created_at, updated_at FROM notes";
inline constexpr const char* kEventSelect =
    "SELECT id, title, description, start_time, end_time, all_day, location, entity_type, entity_id, created_by, "
    "created_at, updated_at FROM calendar_events";
inline constexpr const char* kActivitySelect =
    "SELECT id, action, entity_type, entity_id, entity_name, details, user_id, created_at FROM activities";

}  // namespace tovrell::bench
