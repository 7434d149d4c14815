"""Three devices of one account against a real relay, checked against an oracle of causality.

The devices make random creates, edits, stage moves, task completions and deletes, much of it on the
same few records, between random sync cycles; each runs with its wall clock skewed by up to a minute
(the clock shim), some restart with a new skew, some are killed in the middle of a cycle, and the
third device enrols only after the others have made changes. A fourth device only ever reads. Half-way
through, the second device leaves for good (it syncs until the others hold what it made, then goes
silent until the relay removes it) and a new device joins after it. For a stretch of the run one
device's clock falls a day or more behind: the changes of the others wait for it (its cycles say so,
and report nothing else), and arrive once its clock is right again. Once sync rounds have gone quiet (a
round in which no device pushed or pulled anything and none has changes waiting), on the devices that
stayed:

- every device holds the same six record tables, row for row;
- a record deleted anywhere is gone everywhere;
- every other record holds the causally last write: the oracle knows, for each write, the writes of
  that record its device had seen (everything its stored row had come from, on every look at the
  device's database after a cycle and before a write). The final row must be a write that no other
  write of the record follows; of several such concurrent writes, the one with the later update time,
  then the greater writer device id. A `company_id` or `contact_id` naming a deleted record is NULL;
  `created_at` and `created_by` are those of the record's create, on every device, also one that got
  the record from an update.

The oracle claims no more than the devices can know: a device is taken to have seen only the writes
its own database showed it, so the check never demands an order that no device observed.

usage: random_devices_test.py BUILD_DIR [RUNS]
ROBUST_SEED=<seed> replays one run; under `make soak` (ROBUST_SOAK=1) each run is longer and many runs
with fresh seeds follow one another."""
import os
import random
import re
import sys
import tempfile
import threading
import time

from harness import (RECORD_TABLES, Driver, Failure, Heartbeat, Relay, change_log_faults, check, integrity,
                     open_db, record_tables, run_main, seed_from_env, soak)

PASSWORD = "oracle-pw-123"
MAX_SKEW = 60  # seconds a device's clock may run ahead or behind
STAGES = ["lead", "qualified", "meeting", "proposal", "won", "lost"]
# Columns that name a user of the device itself, different on every device by design.
LOCAL_COLUMNS = ("assignee_id",)
# Links to other records: a link to a deleted record reads NULL on every device.
REFERENCES = {"company_id": "company", "contact_id": "contact"}
QUIET_ROUNDS = 12
# How far a device's clock falls behind for a while: more than the day a stamp may run ahead.
FAR_BEHIND = (86400 + 300, 3 * 86400)
WAIT_REPORT = re.compile(r"Pull: Device '[^']*' sends changes stamped \d+ hours ahead of this device's clock; "
                         r"they wait until the clocks agree")
# Seconds of silence after which the relay removes a device: how a device leaves for good. The others
# are kept listed by a heartbeat.
DEVICE_EXPIRY = 4


class Write:
    """One answered change of one record on one device."""

    def __init__(self, index, device, key, op, row, preds, clock_offset):
        self.index = index
        self.device = device  # a DeviceSlot
        self.key = key  # (kind, id)
        self.op = op  # create, update, stage, complete, delete
        self.row = row  # the row as stored right after the write (dict), None for a delete
        self.preds = frozenset(preds)  # indexes of the writes of this record its device had seen
        self.clock_offset = clock_offset

    @property
    def stamp(self):
        return self.row["updated_at"] if self.row else None

    def order(self):
        """The tie-break of concurrent writes: the later update time, then the greater writer id."""
        return (self.stamp, self.device.device_id)

    def describe(self):
        seen = ",".join(f"#{i}" for i in sorted(self.preds)) or "-"
        stamp = self.stamp.decode() if self.stamp else "-"
        marker = version_of(self.key[0], self.row) if self.row else ""
        return (f"#{self.index} {self.device.name} ({self.device.device_id[:8]}, clock {self.clock_offset:+d} s) "
                f"{self.op} stamp {stamp} {marker} after {seen}")


def version_of(kind, row):
    field = {"contact": "last_name", "company": "name", "deal": "name", "task": "title", "note": "body",
             "calendar_event": "title"}[kind]
    extra = ""
    if kind == "deal":
        extra = f" stage={row['stage'].decode()}"
    elif kind == "task":
        extra = f" status={row['status'].decode() if row['status'] else None}"
    value = row[field]
    return f"[{value.decode() if isinstance(value, bytes) else value}{extra}]"


# Set by the create alone; every device ends with the create's values, however it first got the record.
CREATION = ("created_at", "created_by")


def identity(row):
    """A row without its links and its creation columns: what identifies the write it came from, since
    a link may have been set to NULL here by a delete of the record it named."""
    return tuple(sorted((c, v) for c, v in row.items() if c not in REFERENCES and c not in CREATION))


class DeviceSlot:
    """One device: its folder, its driver (restarted with a new clock now and then), its ids."""

    def __init__(self, build_dir, home, relay_url, name, clock_offset):
        self.build_dir = build_dir
        self.home = os.path.join(home, name)
        self.relay_url = relay_url
        self.name = name
        self.clock_offset = clock_offset
        self.driver = None
        self.user_id = None
        self.device_id = None
        self.enrolled = False
        self.reads_only = False  # syncs, never writes
        self.left = False  # left the account for good

    def start(self):
        self.driver = Driver(self.build_dir, self.home, self.relay_url, name=self.name,
                             clock_offset=self.clock_offset).start()
        return self

    def stop(self):
        if self.driver and self.driver.alive():
            self.driver.stop()

    def kill(self):
        if self.driver and self.driver.alive():
            self.driver.kill()

    def enrol(self):
        d = self.driver
        self.user_id = d.value("signup", {"username": "ann", "password": PASSWORD, "displayName": "Ann"})["user_id"]
        self.device_id = d.value("initialize_device", {"deviceName": self.name, "userId": self.user_id})["device_id"]
        d.value("sync_register_device", {"username": "ann", "password": PASSWORD, "deviceName": self.name})
        self.enrolled = True

    def rows(self, kind):
        """Every row of one record table, by id, as dicts of the columns compared between devices."""
        conn = open_db(self.driver.db_path)
        try:
            cur = conn.execute(f"SELECT * FROM {RECORD_TABLES[kind]}")
            cols = [c[0] for c in cur.description]
            out = {}
            for values in cur.fetchall():
                row = {c: v for c, v in zip(cols, values) if c not in LOCAL_COLUMNS}
                out[row["id"].decode()] = row
            return out
        finally:
            conn.close()

    def row(self, key):
        return self.rows(key[0]).get(key[1])

    def database_faults(self):
        """Integrity check and change-log check (records from peers carry no local log row)."""
        conn = open_db(self.driver.db_path)
        try:
            faults = [f"integrity: {r}" for r in integrity(conn) if r != "ok"]
            return faults + change_log_faults(conn, local_only=False)
        finally:
            conn.close()

    def tables(self):
        return record_tables(self.driver.db_path)


class Oracle:
    def __init__(self):
        self.writes = []
        self.by_key = {}  # (kind, id) -> [Write]
        self.seen = {}  # (device name, key) -> indexes of writes that device has seen

    def writes_of(self, key):
        return self.by_key.get(key, [])

    def deleted(self, key):
        return any(w.op == "delete" for w in self.writes_of(key))

    def observe(self, device, key, row):
        """The device holds `row` for the record: it has seen the write that made it, and what that
        write had seen. A row that two writes made alike counts only what both had seen."""
        matches = [w for w in self.writes_of(key) if w.row is not None and identity(w.row) == identity(row)]
        if not matches:
            return
        known = None
        for w in matches:
            closure = set(w.preds) | {w.index}
            known = closure if known is None else known & closure
        self.seen.setdefault((device.name, key), set()).update(known)

    def observe_all(self, device):
        for kind in RECORD_TABLES:
            for rid, row in device.rows(kind).items():
                self.observe(device, (kind, rid), row)

    def record(self, device, key, op, row):
        preds = set(self.seen.get((device.name, key), set()))
        w = Write(len(self.writes), device, key, op, row, preds, device.clock_offset)
        self.writes.append(w)
        self.by_key.setdefault(key, []).append(w)
        self.seen.setdefault((device.name, key), set()).add(w.index)
        return w

    def maximal(self, key):
        writes = self.writes_of(key)
        followed = set().union(*(w.preds for w in writes)) if writes else set()
        return [w for w in writes if w.index not in followed]

    def expected_row(self, key):
        """The row every device must hold, or None when the record must be gone."""
        if self.deleted(key):
            return None
        winner = max(self.maximal(key), key=Write.order)
        row = dict(winner.row)
        # Every device ends with the time the record was made and its creator.
        created = [w for w in self.writes_of(key) if w.op == "create"]
        for column in CREATION:
            if created and column in row:
                row[column] = created[0].row[column]
        for column, kind in REFERENCES.items():
            if column in row and row[column] is not None and self.deleted((kind, row[column].decode())):
                row[column] = None
        return row

    def explain(self, key, row, expected):
        """Which write a final row is, and why it is the wrong one."""
        if row is None:
            return "the record is gone"
        if expected is not None and identity(row) == identity(expected):
            links = [f"{c} {show_value(row[c])} where {show_value(expected[c])} was expected"
                     + (f" ({REFERENCES[c]} {show_value(row[c])} was deleted)"
                        if row[c] is not None and self.deleted((REFERENCES[c], row[c].decode())) else "")
                     for c in REFERENCES if c in row and row[c] != expected[c]]
            for column in CREATION:
                if row.get(column) != expected.get(column):
                    links.append(f"{column} {show_value(row.get(column))} where the create gave "
                                 f"{show_value(expected.get(column))}")
            return "the last write, but with " + "; ".join(links)
        matches = [w for w in self.writes_of(key) if w.row is not None and identity(w.row) == identity(row)]
        if not matches:
            return "a row that no write made"
        winner = max(self.maximal(key), key=Write.order)
        notes = []
        for w in matches:
            later = [v for v in self.writes_of(key) if w.index in v.preds]
            if later:
                notes.append(f"write #{w.index}, which #{later[0].index} ({later[0].device.name}) follows")
            else:
                notes.append(f"write #{w.index}, concurrent with #{winner.index}, which wins the tie-break")
        return "; ".join(notes)


def show_value(v):
    return v.decode() if isinstance(v, bytes) else repr(v) if v is None else str(v)


def show_row(row):
    if row is None:
        return "(none)"
    return ", ".join(f"{c}={show_value(v)}" for c, v in sorted(row.items()))


def record_data(kind, version, device, key, rng):
    """The whole record for a create or an update (an update replaces every field, as the page does)."""
    if kind == "contact":
        return {"first_name": "Ann", "last_name": version, "city": "Oslo"}
    if kind == "company":
        return {"name": version, "size": "10"}
    if kind == "task":
        return {"title": version, "priority": rng.choice(["low", "high"])}
    if kind == "note":
        return {"title": "t", "body": version}
    if kind == "calendar_event":
        return {"title": version, "start_time": "2024-01-02 10:00:00", "end_time": "2024-01-02 11:00:00"}
    data = {"name": version, "amount": 12.5, "probability": 40}
    current = device.row(key) if key else None
    if current is not None:
        data["stage"] = current["stage"].decode()
    # Links to records of this device: kept, changed or cleared.
    for column, target in REFERENCES.items():
        choices = list(device.rows(target))
        kept = current[column].decode() if current is not None and current[column] is not None else None
        pick = rng.random()
        if pick < 0.5 and choices:
            data[column] = rng.choice(choices)
        elif pick < 0.8 and kept in choices:
            data[column] = kept
    return data


COMMANDS = {
    # kind: (create, update, delete)
    "contact": ("create_contact", "update_contact", "delete_contact"),
    "company": ("create_company", "update_company", "delete_company"),
    "deal": ("create_deal", "update_deal", "delete_deal"),
    "task": ("create_task", "update_task", "delete_task"),
    "note": ("create_note", "update_note", "delete_note"),
    "calendar_event": ("create_event", "update_event", "delete_event"),
}
# Deals, companies and contacts most: they are the ones that link to each other.
KIND_WEIGHTS = {"deal": 4, "company": 2, "contact": 2, "task": 3, "note": 1, "calendar_event": 1}


class Run:
    def __init__(self, build_dir, home, seed, steps, max_records, log):
        self.build_dir = build_dir
        self.home = home
        self.rng = random.Random(seed)
        self.seed = seed
        self.steps = steps
        self.max_records = max_records
        self.log = log
        self.oracle = Oracle()
        self.counter = 0
        self.sync_errors = []
        self.stats = {"writes": 0, "syncs": 0, "kills": 0, "restarts": 0}

    def note(self, text):
        self.log.append(text)

    # ---- changes -----------------------------------------------------------------------------------

    def command(self, device, cmd, args, what):
        answer = device.driver.call(cmd, args)
        check(answer.get("ok"), f"{device.name}: {what} failed: {str(answer.get('error'))[:300]}")
        return answer["value"]

    def write(self, device):
        rng = self.rng
        self.counter += 1
        version = f"{device.name}{self.counter}"
        held = [(kind, rid) for kind in RECORD_TABLES for rid in device.rows(kind)]
        if not held or (len(self.oracle.by_key) < self.max_records and rng.random() < 0.25):
            kind = rng.choices(list(KIND_WEIGHTS), weights=list(KIND_WEIGHTS.values()))[0]
            value = self.command(device, COMMANDS[kind][0],
                                 {"data": record_data(kind, version, device, None, rng), "userId": device.user_id},
                                 f"create {kind}")
            key = (kind, value["id"])
            w = self.oracle.record(device, key, "create", device.row(key))
        else:
            key = rng.choice(held)
            kind, rid = key
            self.oracle.observe(device, key, device.row(key))
            pick = rng.random()
            if pick < 0.08:
                args = {"id": rid} if kind == "calendar_event" else {"id": rid, "userId": device.user_id}
                self.command(device, COMMANDS[kind][2], args, f"delete {kind} {rid}")
                op = "delete"
            elif kind == "deal" and pick < 0.4:
                self.command(device, "update_deal_stage",
                             {"id": rid, "newStage": rng.choice(STAGES), "userId": device.user_id}, f"stage of {rid}")
                op = "stage"
            elif kind == "task" and pick < 0.35:
                self.command(device, "complete_task", {"id": rid, "userId": device.user_id}, f"complete {rid}")
                op = "complete"
            else:
                self.command(device, COMMANDS[kind][1],
                             {"id": rid, "data": record_data(kind, version, device, key, rng), "userId": device.user_id},
                             f"update {kind} {rid}")
                op = "update"
            w = self.oracle.record(device, key, op, device.row(key) if op != "delete" else None)
        self.stats["writes"] += 1
        self.note(w.describe())

    # ---- sync --------------------------------------------------------------------------------------

    def finish_sync(self, device, result):
        self.stats["syncs"] += 1
        errors = self.unexpected_errors(device, result["errors"])
        if errors:
            self.sync_errors.append(f"{device.name}: {errors}")
        self.note(f"   {device.name} sync: pushed {result['pushed']}, pulled {result['pulled']}"
                  + (f", errors {result['errors']}" if result["errors"] else ""))
        self.oracle.observe_all(device)
        return result

    def sync(self, device):
        return self.finish_sync(device, self.command(device, "sync_now", {}, "sync_now"))

    def sync_together(self, devices):
        """Cycles on several devices at once, so that their pushes and pulls interleave at the relay."""
        ids = [(d, d.driver.send("sync_now", {})) for d in devices]
        for d, rid in ids:
            answer = d.driver.wait(rid)
            check(answer.get("ok"), f"{d.name}: sync_now failed: {str(answer.get('error'))[:300]}")
            self.finish_sync(d, answer["value"])

    def kill_in_sync(self, device):
        """Kills the device at a random moment of a cycle, then starts it again."""
        device.driver.send("sync_now", {})
        # Only picks the moment of the kill; nothing waits on it.
        time.sleep(self.rng.uniform(0.0, 0.25))
        device.kill()
        self.stats["kills"] += 1
        self.note(f"   {device.name} killed during a cycle")
        device.start()
        self.oracle.observe_all(device)

    def restart_with_new_clock(self, device):
        device.stop()
        device.clock_offset = self.rng.randint(-MAX_SKEW, MAX_SKEW)
        self.stats["restarts"] += 1
        self.note(f"   {device.name} restarts with its clock {device.clock_offset:+d} s")
        device.start()

    # ---- a clock far behind ------------------------------------------------------------------------

    def plan_far_behind(self, devices):
        """Which device's clock falls far behind, from which step, and until which (when nothing
        puts it right earlier)."""
        device = self.rng.choice(devices)
        start = self.rng.randrange(self.steps // 8, self.steps // 2)
        return device, start, start + self.rng.randrange(self.steps // 6, self.steps // 3)

    def far_behind_step(self, step, plan):
        device, start, end = plan
        if not device.enrolled or device.left:
            return
        if step == start:
            device.stop()
            device.clock_offset = -self.rng.randint(*FAR_BEHIND)
            self.stats["far behind"] = self.stats.get("far behind", 0) + 1
            self.note(f"   {device.name} restarts with its clock {device.clock_offset:+d} s, far behind")
            device.start()
        elif step >= end and device.clock_offset < -MAX_SKEW:
            self.restart_with_new_clock(device)

    def clocks_right(self, devices):
        for d in devices:
            if d.clock_offset < -MAX_SKEW:
                self.restart_with_new_clock(d)

    def unexpected_errors(self, device, errors):
        """A device whose clock is far behind reports that the others' changes wait: nothing else."""
        if device.clock_offset >= -MAX_SKEW:
            return errors
        waits = [e for e in errors if WAIT_REPORT.fullmatch(e)]
        self.stats["waits reported"] = self.stats.get("waits reported", 0) + len(waits)
        return [e for e in errors if not WAIT_REPORT.fullmatch(e)]

    # ---- the run -----------------------------------------------------------------------------------

    def quiet(self, devices):
        """Sync rounds until one in which no device pushed or pulled and none has anything waiting."""
        for n in range(1, QUIET_ROUNDS + 1):
            moved = False
            for d in devices:
                result = self.sync(d)
                moved = moved or result["pushed"] > 0 or result["pulled"] > 0
            waiting = [d.name for d in devices if d.driver.value("get_sync_manager_status")["pending_outbound"]]
            if not moved and not waiting:
                self.note(f"quiet after {n} rounds")
                return
        raise Failure(f"still not quiet after {QUIET_ROUNDS} sync rounds (waiting: {waiting})")

    # ---- devices that come and go -------------------------------------------------------------------

    def enrol(self, device):
        device.start().enrol()
        self.heartbeat.keep(device.device_id)

    def leave_for_good(self, leaver, devices):
        """The device syncs with the others until they hold what it made, then goes silent for good."""
        self.quiet([d for d in devices if d.enrolled and not d.left])
        self.heartbeat.keep(leaver.device_id, False)
        leaver.stop()
        leaver.left = True
        deadline = time.monotonic() + 60
        while True:
            status, body = self.relay.post("/devices/login", {"username": "ann", "password": PASSWORD})
            check(status == 200, f"log-in answered {status}")
            if leaver.device_id not in [d["device_id"] for d in body["devices"]]:
                break
            check(time.monotonic() < deadline, f"the relay never removed {leaver.name}, which left")
            time.sleep(0.2)
        self.note(f"-- {leaver.name} left for good")

    def execute(self):
        rng = self.rng
        relay = Relay(self.build_dir, os.path.join(self.home, "relay.db"),
                      args=["--device-expiry-seconds", str(DEVICE_EXPIRY)]).start()
        self.relay = relay
        self.heartbeat = Heartbeat(relay, "ann", PASSWORD)
        names = ["A", "B", "C", "R", "E"]
        devices = [DeviceSlot(self.build_dir, self.home, relay.url, n, rng.randint(-MAX_SKEW, MAX_SKEW)) for n in names]
        late = devices[2]
        join_at = rng.randrange(self.steps // 4, self.steps // 2)
        far_behind = self.plan_far_behind(devices[:2])
        reader, leaver, newcomer = devices[3], devices[1], devices[4]
        reader.reads_only = True
        leave_at = rng.randrange(self.steps // 2, 3 * self.steps // 4)
        try:
            for d in (devices[0], leaver, reader):
                self.enrol(d)
            self.note(f"clocks: " + ", ".join(f"{d.name} {d.clock_offset:+d} s" for d in devices)
                      + f"; C joins at step {join_at}; R only reads; B leaves and E joins at step {leave_at}")
            for step in range(self.steps):
                self.far_behind_step(step, far_behind)
                if step == join_at:
                    self.enrol(late)
                    self.note(f"-- C enrols ({late.device_id[:8]})")
                if step == leave_at:
                    self.leave_for_good(leaver, devices)
                    self.enrol(newcomer)
                    self.note(f"-- E enrols ({newcomer.device_id[:8]})")
                active = [d for d in devices if d.enrolled and not d.left]
                device = rng.choice(active)
                pick = rng.random()
                if device.reads_only and pick >= 0.26:
                    pick = 0.1  # a sync where another device would write
                if pick < 0.04 and len(active) > 1:
                    self.sync_together(active)
                elif pick < 0.22:
                    self.sync(device)
                elif pick < 0.245:
                    self.kill_in_sync(device)
                elif pick < 0.26:
                    self.restart_with_new_clock(device)
                else:
                    self.write(device)
            if not late.enrolled:
                self.enrol(late)
            stayed = [d for d in devices if d.enrolled and not d.left]
            self.clocks_right(stayed)
            self.quiet(stayed)
            self.verify(stayed)
        finally:
            self.heartbeat.stop()
            for d in devices:
                try:
                    d.stop()
                except Failure:
                    d.kill()
            relay.stop()

    def verify(self, devices):
        tables = {d.name: d.tables() for d in devices}
        finals = {d.name: {kind: d.rows(kind) for kind in RECORD_TABLES} for d in devices}
        faults = [(f"{d.name}'s database: {f}", None) for d in devices for f in d.database_faults()]
        keys = set(self.oracle.by_key)
        for d in devices:
            for kind, rows in finals[d.name].items():
                for rid in rows:
                    if (kind, rid) not in keys:
                        faults.append((f"{d.name} holds {kind} {rid}, which no device made", None))
        for key in sorted(keys):
            kind, rid = key
            expected = self.oracle.expected_row(key)
            for d in devices:
                got = finals[d.name][kind].get(rid)
                if got == expected:
                    continue
                if expected is None:
                    what = "deleted, but still there"
                elif got is None:
                    what = "missing"
                else:
                    what = "not the causally last write: it holds " + self.oracle.explain(key, got, expected)
                faults.append((f"{d.name}: {kind} {rid} {what}\n      expected {show_row(expected)}"
                               f"\n      found    {show_row(got)}", key))
        differ = [t for t in RECORD_TABLES.values() if len({repr(tables[n][t]) for n in tables}) > 1]
        if differ and not faults:
            faults.append((f"the devices' tables differ: {', '.join(differ)}", None))
        if faults:
            lines = [f"{len(faults)} fault(s); tables that differ between devices: {', '.join(differ) or 'none'}"]
            lines += [f"  sync error: {e}" for e in self.sync_errors[:5]]
            shown = set()
            for text, key in faults[:6]:
                lines.append("  " + text)
                if key and key not in shown:
                    shown.add(key)
                    lines.append("    history:")
                    lines += ["      " + w.describe() for w in self.oracle.writes_of(key)]
                    for d in devices:
                        lines.append(f"      {d.name} holds {show_row(finals[d.name][key[0]].get(key[1]))}")
            raise Failure("\n".join(lines))
        check(not self.sync_errors, "sync cycles reported errors: " + "; ".join(self.sync_errors[:5]))


def run_once(build_dir, seed, steps, max_records):
    log = []
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="tovrell-random-devices-") as home:
        run = Run(build_dir, home, seed, steps, max_records, log)
        try:
            run.execute()
        except Failure:
            if os.environ.get("ROBUST_VERBOSE") == "1" or len(log) < 400:
                print("\n".join(log), file=sys.stderr)
            else:
                print("\n".join(log[-150:]), file=sys.stderr)
            raise
    s = run.stats
    oracle = run.oracle
    deleted = sum(1 for key in oracle.by_key if oracle.deleted(key))
    concurrent = sum(1 for key in oracle.by_key if not oracle.deleted(key) and len(oracle.maximal(key)) > 1)
    print(f"  seed {seed}: {s['writes']} writes on {len(oracle.by_key)} records ({deleted} deleted, {concurrent} "
          f"ending in concurrent writes), {s['syncs']} cycles, "
          f"{s['kills']} kills, {s['restarts']} clock changes, {s.get('far behind', 0)} clock far behind "
          f"({s.get('waits reported', 0)} waits reported), converged ({time.monotonic() - start:.0f} s)",
          flush=True)


def main():
    build_dir = sys.argv[1]
    replay = bool(os.environ.get("ROBUST_SEED"))
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else (1 if replay or not soak() else 20)
    steps, max_records = (220, 24) if soak() else (70, 10)
    seed = seed_from_env("random devices")
    seeds = [seed] + [random.Random(seed + n).randrange(1, 2**31) for n in range(1, runs)]
    for n, run_seed in enumerate(seeds):
        try:
            run_once(build_dir, run_seed, steps, max_records)
        except Failure as e:
            raise Failure(f"run {n + 1} of {runs}, seed {run_seed} (replay with ROBUST_SEED={run_seed}"
                          f"{' ROBUST_SOAK=1' if soak() else ''}): {e}") from e
    print(f"random devices: {runs} run(s) of {steps} steps converged on the causally last writes, seed {seed}")


if __name__ == "__main__":
    run_main(main)
