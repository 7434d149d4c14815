"""A data folder with N records of every kind for the real-window benchmark.

The account is made by the app's own sign-up (through tovrell-driver, so its password hash is real);
the records are written by direct SQL in one transaction, as the in-process benchmarks' data sets
are. The list tables' triggers keep their search tables current on the way in; the global search
index is written beside each record as the record commands write it.
"""
import json
import os
import sqlite3
import subprocess
import time

USERNAME = "bench-window"
PASSWORD = "bench window pass 1"

FIRST = ["James", "Mary", "Wei", "Aiko", "Carlos", "Fatima", "Olga", "Liam", "Priya", "Noah", "Emma", "Hiro"]
LAST = ["Smith", "Zhang", "Garcia", "Kowalski", "Okafor", "Nguyen", "Muller", "Rossi", "Tanaka", "Silva",
        "Johnson", "Ivanova", "Fontaine", "Haddad", "Larsen", "Brown"]
WORDS = ["meeting", "proposal", "renewal", "pricing", "onboarding", "support", "contract", "review", "demo",
         "budget", "integration", "training", "followup", "quarterly", "roadmap", "invoice"]
INDUSTRIES = ["Software", "Retail", "Health", "Finance", "Energy", "Logistics", "Media", "Education"]
CITIES = ["Berlin", "Lagos", "Osaka", "Lima", "Austin", "Oslo", "Pune", "Lyon", "Perth", "Quito"]
STAGES = ["lead", "qualified", "proposal", "negotiation", "won", "lost"]
STATUSES = ["todo", "in_progress", "done"]
PRIORITIES = ["low", "medium", "high"]
SPAN_DAYS = 3650  # ten years of history, ending a year from now


def pick(values, i):
    return values[i % len(values)]


def words(i, n):
    return " ".join(pick(WORDS, i * 7 + k * 3) for k in range(n))


def stamp(t):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(t))


def record_id(kind, i):
    return f"{kind:08x}-0000-4000-8000-{i:012x}"


def sign_up(driver, env):
    lines = json.dumps({"id": 1, "cmd": "signup", "args": {"username": USERNAME, "password": PASSWORD,
                                                         "displayName": "Bench Window"}}) + "\n"
    out = subprocess.run([driver], input=lines, env=env, capture_output=True, text=True, timeout=120)
    reply = json.loads(out.stdout.splitlines()[0])
    if not reply.get("ok"):
        raise RuntimeError(f"sign-up failed: {reply}")
    return reply["value"]["user_id"]


def make_data_folder(driver, root, records):
    """Fills ROOT/data (XDG_DATA_HOME) with RECORDS of every kind; returns the user id."""
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"))
    os.makedirs(env["XDG_DATA_HOME"], mode=0o700, exist_ok=True)
    os.makedirs(env["XDG_CONFIG_HOME"], mode=0o700, exist_ok=True)
    user = sign_up(driver, env)
    db = sqlite3.connect(os.path.join(env["XDG_DATA_HOME"], "com.tovrell.app", "tovrell.db"))
    now = time.time()
    start = now + 365 * 86400 - SPAN_DAYS * 86400
    step = SPAN_DAYS * 86400 / records

    def created(i):
        return stamp(start + step * i)

    search = []
    with db:
        db.execute("BEGIN")
        rows = []
        for i in range(records):
            rid = record_id(2, i)
            name = f"{pick(LAST, i * 7)} {pick(INDUSTRIES, i)} {i}"
            rows.append((rid, name, f"company{i}.example", pick(INDUSTRIES, i), str(10 + i % 500),
                         f"{i % 300} Main Street", pick(CITIES, i * 3), user, created(i)))
            search.append(("company", rid, name, f"company{i}.example"))
        db.executemany("INSERT INTO companies (id, name, domain, industry, size, address, city, created_by, "
                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)", rows)
        rows, links = [], []
        for i in range(records):
            rid = record_id(1, i)
            first, last = pick(FIRST, i), pick(LAST, i // 3)
            email = f"{first}.{last}{i}@example.com".lower()
            rows.append((rid, first, last, email, f"+1 555 {1000000 + i}", pick(WORDS, i), pick(CITIES, i), user,
                         created(i)))
            links.append((rid, record_id(2, (i * 7919) % records)))
            search.append(("contact", rid, f"{first} {last}", email))
        db.executemany("INSERT INTO contacts (id, first_name, last_name, email, phone, job_title, city, created_by, "
                       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)", rows)
        db.executemany("INSERT INTO contact_company (contact_id, company_id, role, is_primary) "
                       "VALUES (?1, ?2, 'buyer', 1)", links)
        rows = []
        for i in range(records):
            rid = record_id(3, i)
            name = f"{pick(WORDS, i * 3)} deal {i}"
            description = words(i * 5 + 1, 8)
            rows.append((rid, name, pick(STAGES, i), 1000.0 + (i % 977) * 25.5,
                         stamp(start + step * i + 86400 * 60)[:10], record_id(2, i), record_id(1, (i * 31) % records),
                         description, (i * 10) % 100, user, created(i)))
            search.append(("deal", rid, name, description))
        db.executemany("INSERT INTO deals (id, name, stage, amount, currency, close_date, company_id, contact_id, "
                       "description, probability, created_by, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, 'USD', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)", rows)
        rows = []
        for i in range(records):
            rid = record_id(4, i)
            title = f"Call {pick(FIRST, i)} about {pick(WORDS, i * 11)}"
            description = words(i * 7 + 2, 6)
            rows.append((rid, title, description, pick(STATUSES, i), pick(PRIORITIES, i * 5),
                         stamp(start + step * i + 86400 * 14), record_id(1, i), user, created(i)))
            search.append(("task", rid, title, description))
        db.executemany("INSERT INTO tasks (id, title, description, status, priority, due_date, completed_at, "
                       "entity_type, entity_id, assignee_id, created_by, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, 'contact', ?7, ?8, ?8, ?9, ?9)", rows)
        rows = []
        for i in range(records):
            rid = record_id(5, i)
            title = f"Notes on {pick(WORDS, i * 13)}"
            body = words(i * 3 + 3, 24)
            rows.append((rid, title, body, record_id(1, i), user, created(i)))
            search.append(("note", rid, title, body))
        db.executemany("INSERT INTO notes (id, title, body, entity_type, entity_id, created_by, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, 'contact', ?4, ?5, ?6, ?6)", rows)
        rows = []
        for i in range(records):
            t = start + step * i
            rows.append((record_id(6, i), f"{pick(WORDS, i * 17)} with {pick(FIRST, i)}", words(i * 9 + 4, 5),
                         stamp(t), stamp(t + 3600), pick(CITIES, i * 5), record_id(1, i), user, created(i)))
        db.executemany("INSERT INTO calendar_events (id, title, description, start_time, end_time, all_day, "
                       "location, entity_type, entity_id, created_by, created_at, updated_at) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, 'contact', ?7, ?8, ?9, ?9)", rows)
        db.executemany("INSERT INTO activities (id, action, entity_type, entity_id, entity_name, details, user_id, "
                       "created_at) VALUES (?1, 'created', 'contact', ?2, ?3, NULL, ?4, ?5)",
                       [(record_id(7, i), record_id(1, i), f"{pick(FIRST, i)} {pick(LAST, i // 3)}", user, created(i))
                        for i in range(records)])
        db.executemany("INSERT INTO search_index (entity_type, entity_id, title, body) VALUES (?1, ?2, ?3, ?4)", search)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    return user
