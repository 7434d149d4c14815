/*
 * Holds the database layout as two SQL scripts, each a string of many statements for SQLite to run
 * in order. The second indexes tables the first creates, so it can only follow it. Neither opens a
 * transaction: unless the caller does, each statement commits by itself, and a run that fails
 * midway keeps what came before and can simply be repeated. Statements match existing objects by
 * name, so a changed column or index definition reaches new databases only; an existing one needs
 * a separate migration step. Remarks placed inside the literals become part of the SQL and need
 * SQL's own comment syntax.
 */
#include "db/schema.h"

namespace tovrell::db {

// With foreign keys enforced, deleting a contact or company removes its `contact_company` links
// and sets the deal's reference to NULL, while a user still referenced by any row cannot be
// deleted. The `entity_type` and `entity_id` pairs have no foreign key, so notes, tasks or
// favorites of a deleted record stay until something deletes them explicitly. `datetime('now')`
// gives UTC text such as '2024-05-01 09:30:00', which sorts by time as plain text. AUTOINCREMENT
// keeps `sync_oplog` from reusing a sequence number after its rows are deleted. `search_index`
// stores its own copy of the text, and no trigger here updates it.
const char* const kCrmSchema = R"SQL(
CREATE TABLE IF NOT EXISTS users (
    id TEXT PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    display_name TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    expires_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS contacts (
    id TEXT PRIMARY KEY,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    email TEXT,
    phone TEXT,
    job_title TEXT,
    city TEXT,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_contacts_name ON contacts(last_name, first_name);
CREATE INDEX IF NOT EXISTS idx_contacts_email ON contacts(email);

CREATE TABLE IF NOT EXISTS companies (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    domain TEXT,
    industry TEXT,
    size TEXT,
    address TEXT,
    city TEXT,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_companies_name ON companies(name);

CREATE TABLE IF NOT EXISTS contact_company (
    contact_id TEXT NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
    company_id TEXT NOT NULL REFERENCES companies(id) ON DELETE CASCADE,
    role TEXT,
    is_primary INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (contact_id, company_id)
);

CREATE TABLE IF NOT EXISTS deals (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    stage TEXT NOT NULL DEFAULT 'lead',
    amount REAL,
    currency TEXT NOT NULL DEFAULT 'USD',
    close_date TEXT,
    company_id TEXT REFERENCES companies(id) ON DELETE SET NULL,
    contact_id TEXT REFERENCES contacts(id) ON DELETE SET NULL,
    description TEXT,
    probability INTEGER,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_deals_stage ON deals(stage);
CREATE INDEX IF NOT EXISTS idx_deals_company ON deals(company_id);
CREATE INDEX IF NOT EXISTS idx_deals_contact ON deals(contact_id);

CREATE TABLE IF NOT EXISTS tasks (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'todo',
    priority TEXT NOT NULL DEFAULT 'medium',
    due_date TEXT,
    completed_at TEXT,
    entity_type TEXT,
    entity_id TEXT,
    assignee_id TEXT REFERENCES users(id),
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_due ON tasks(due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_entity ON tasks(entity_type, entity_id);

CREATE TABLE IF NOT EXISTS notes (
    id TEXT PRIMARY KEY,
    title TEXT,
    body TEXT NOT NULL,
    entity_type TEXT,
    entity_id TEXT,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_notes_entity ON notes(entity_type, entity_id);

CREATE TABLE IF NOT EXISTS activities (
    id TEXT PRIMARY KEY,
    action TEXT NOT NULL,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    entity_name TEXT,
    details TEXT,
    user_id TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_activities_entity ON activities(entity_type, entity_id);
CREATE INDEX IF NOT EXISTS idx_activities_time ON activities(created_at DESC);

CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    description TEXT,
    start_time TEXT NOT NULL,
    end_time TEXT NOT NULL,
    all_day INTEGER NOT NULL DEFAULT 0,
    location TEXT,
    entity_type TEXT,
    entity_id TEXT,
    created_by TEXT NOT NULL REFERENCES users(id),
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_calendar_start ON calendar_events(start_time);
CREATE INDEX IF NOT EXISTS idx_calendar_entity ON calendar_events(entity_type, entity_id);

CREATE TABLE IF NOT EXISTS favorites (
    id TEXT PRIMARY KEY,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    user_id TEXT NOT NULL REFERENCES users(id),
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE(entity_type, entity_id, user_id)
);

CREATE VIRTUAL TABLE IF NOT EXISTS search_index USING fts5(
    entity_type,
    entity_id,
    title,
    body,
    tokenize='porter unicode61'
);

CREATE TABLE IF NOT EXISTS sync_oplog (
    sequence_id INTEGER PRIMARY KEY AUTOINCREMENT,
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    op_type TEXT NOT NULL,
    changed_fields TEXT,
    field_values TEXT,
    timestamp TEXT NOT NULL DEFAULT (datetime('now')),
    device_id TEXT,
    synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_oplog_unsynced ON sync_oplog(synced, sequence_id);
CREATE INDEX IF NOT EXISTS idx_oplog_entity ON sync_oplog(entity_type, entity_id);

CREATE TABLE IF NOT EXISTS sync_vector_clock (
    device_id TEXT PRIMARY KEY,
    sequence_number INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sync_tombstones (
    entity_type TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    deleted_at TEXT NOT NULL DEFAULT (datetime('now')),
    PRIMARY KEY (entity_type, entity_id)
);
)SQL";

// SQLite sorts NULL first, so the task indexes lead with a CASE that is 0 for a dated task and 1
// for an undated one: due dates 2024-05-02, NULL and 2024-05-01 come out as 05-01, 05-02, NULL. A
// query must order by the same expression to use them. The two partial calendar indexes hold just
// the events whose start and end differ in their first ten characters: 2024-05-01 22:00 to
// 2024-05-02 01:00 is in, 09:00 to 10:00 on one day is not. A query must repeat that condition for
// SQLite to consider them.
const char* const kCrmExtraIndexes = R"SQL(
CREATE INDEX IF NOT EXISTS idx_contact_company_company ON contact_company(company_id);

CREATE INDEX IF NOT EXISTS idx_contacts_first_name ON contacts(first_name);
CREATE INDEX IF NOT EXISTS idx_contacts_city ON contacts(city);
CREATE INDEX IF NOT EXISTS idx_contacts_created_desc ON contacts(created_at DESC);

CREATE INDEX IF NOT EXISTS idx_companies_city ON companies(city);
CREATE INDEX IF NOT EXISTS idx_companies_industry ON companies(industry);
CREATE INDEX IF NOT EXISTS idx_companies_created_desc ON companies(created_at DESC);

CREATE INDEX IF NOT EXISTS idx_deals_name ON deals(name);
CREATE INDEX IF NOT EXISTS idx_deals_amount ON deals(amount);
CREATE INDEX IF NOT EXISTS idx_deals_close ON deals(close_date);
CREATE INDEX IF NOT EXISTS idx_deals_created_desc ON deals(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_deals_stage_amount ON deals(stage, amount);

CREATE INDEX IF NOT EXISTS idx_tasks_order
    ON tasks(CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_tasks_status_order
    ON tasks(status, CASE WHEN due_date IS NULL THEN 1 ELSE 0 END, due_date, created_at DESC);

CREATE INDEX IF NOT EXISTS idx_notes_created_desc ON notes(created_at DESC);

DROP INDEX IF EXISTS idx_calendar_end;
CREATE INDEX IF NOT EXISTS idx_calendar_long_start ON calendar_events(start_time, end_time)
    WHERE substr(start_time, 1, 10) <> substr(end_time, 1, 10);
CREATE INDEX IF NOT EXISTS idx_calendar_long_end ON calendar_events(end_time, start_time)
    WHERE substr(start_time, 1, 10) <> substr(end_time, 1, 10);
)SQL";

}  // namespace tovrell::db
