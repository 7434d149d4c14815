"""Crash safety of the record commands: the driver is killed with SIGKILL at random moments while a
stream of creates, updates and deletes runs. After every kill the database passes the integrity check,
records and change log agree (see harness.change_log_faults), every change that was answered before
the kill is there, and the next start goes on working.

usage: kill_driver_test.py BUILD_DIR [KILLS]"""
import random
import sys
import tempfile
import threading
import time

from harness import Driver, change_log_faults, check, integrity, open_db, run_main, seed_from_env, soak

KINDS = {
    # kind: (create, update, delete, get, data(version) -> input)
    "contact": ("create_contact", "update_contact", "delete_contact",
                lambda v: {"first_name": "Ann", "last_name": v, "city": "Oslo"}),
    "company": ("create_company", "update_company", "delete_company", lambda v: {"name": v, "size": "10"}),
    "deal": ("create_deal", "update_deal", "delete_deal", lambda v: {"name": v, "amount": 12.5, "probability": 40}),
    "task": ("create_task", "update_task", "delete_task", lambda v: {"title": v, "priority": "high"}),
    "note": ("create_note", "update_note", "delete_note", lambda v: {"title": "t", "body": v}),
    "calendar_event": ("create_event", "update_event", "delete_event",
                       lambda v: {"title": v, "start_time": "2024-01-02 10:00:00", "end_time": "2024-01-02 11:00:00"}),
}
VERSION_FIELD = {"contact": "last_name", "company": "name", "deal": "name", "task": "title", "note": "body",
                 "calendar_event": "title"}
TABLE = {"contact": "contacts", "company": "companies", "deal": "deals", "task": "tasks", "note": "notes",
         "calendar_event": "calendar_events"}


class Workload:
    """Sends random changes without waiting for their answers, and remembers what was sent under which
    request id, so the check after the kill knows which changes the driver had confirmed. Request ids
    grow across rounds, so they never repeat."""

    def __init__(self, rng, user_id):
        self.rng = rng
        self.user_id = user_id
        self.baseline = {}  # (kind, id) -> (exists, version) as found after the last kill
        self.ops = {}  # (kind, id) -> [(request id, op, version)] sent this round
        self.pending_creates = []  # (request id, kind, version): ids become known from the answers
        self.answers = {}  # request id -> answer, for this round
        self.counter = 0
        self.next_id = 1
        self.live = []  # records that exist, as far as the requests sent so far go
        self.dead = set()  # records deleted since `live` was made

    def pick_live(self):
        for _ in range(5):
            if not self.live:
                return None
            key = self.rng.choice(self.live)
            if key not in self.dead:
                return key
        return None

    def next_request(self, driver):
        rng = self.rng
        self.counter += 1
        version = f"v{self.counter}"
        key = self.pick_live()
        choice = rng.random()
        if key is None or choice < 0.4:
            kind = rng.choice(list(KINDS))
            create, _, _, data = KINDS[kind]
            rid = driver.send(create, {"data": data(version), "userId": self.user_id})
            self.pending_creates.append((rid, kind, version))
            return
        kind, eid = key
        _, update, delete, data = KINDS[kind]
        if choice < 0.8:
            rid = driver.send(update, {"id": eid, "data": data(version), "userId": self.user_id})
            self.ops[(kind, eid)].append((rid, "update", version))
        elif kind == "deal" and choice < 0.85:
            rid = driver.send("update_deal_stage", {"id": eid, "newStage": "won", "userId": self.user_id})
            self.ops[(kind, eid)].append((rid, "stage", None))
        elif kind == "task" and choice < 0.85:
            rid = driver.send("complete_task", {"id": eid, "userId": self.user_id})
            self.ops[(kind, eid)].append((rid, "complete", None))
        else:
            args = {"id": eid} if kind == "calendar_event" else {"id": eid, "userId": self.user_id}
            rid = driver.send(delete, args)
            self.ops[(kind, eid)].append((rid, "delete", None))
            self.dead.add(key)

    def collect_creates(self, driver):
        """Turns answered creates into known records; unanswered ones stay unknown (they may or may not
        have committed, and the change-log check covers them)."""
        still = []
        for rid, kind, version in self.pending_creates:
            if driver.answered(rid):
                answer = driver.wait(rid)
                check(answer["ok"], f"create failed: {answer.get('error')}")
                self.answers[rid] = answer
                key = (kind, answer["value"]["id"])
                self.baseline[key] = (False, None)
                self.ops[key] = [(rid, "create", version)]
                self.live.append(key)
            else:
                still.append((rid, kind, version))
        self.pending_creates = still


def expected_state(baseline, ops, answers):
    """Whether the record exists and the version it holds, when every change sent to it was answered;
    None when one is still open (the kill may have come before or after its commit)."""
    if not all(rid in answers for rid, _, _ in ops):
        return None
    exists, version = baseline
    for rid, op, v in ops:
        ok = answers[rid]["ok"]
        if op == "create":
            exists, version = True, v
        elif op == "delete" and ok:
            exists = False
        elif op == "update" and ok:
            check(exists, "an update was answered ok on a record that was deleted")
            version = v
    return exists, version


def run_round(build_dir, home, workload, rng, round_no, user_id):
    driver = Driver(build_dir, home, name="driver").start()
    driver.next_id = workload.next_id
    if user_id is None:
        user_id = driver.value("signup", {"username": "ann", "password": "pw-123456", "displayName": "Ann"})["user_id"]
        workload.user_id = user_id
    else:
        check(driver.value("check_has_user") is True, f"round {round_no}: the restarted driver lost its user")
    stop = threading.Event()

    def feed():
        try:
            while not stop.is_set():
                workload.next_request(driver)
                if rng.random() < 0.3:
                    time.sleep(0.001)
                if len(workload.pending_creates) > 40:
                    time.sleep(0.005)
                    workload.collect_creates(driver)
        except (BrokenPipeError, OSError):
            pass

    feeder = threading.Thread(target=feed, daemon=True)
    feeder.start()
    time.sleep(rng.uniform(0.05, 0.6))
    driver.proc.send_signal(9)
    driver.proc.wait()
    stop.set()
    feeder.join()
    time.sleep(0.05)  # the reader thread takes the last answers the pipe still held
    workload.collect_creates(driver)
    with driver.cond:
        workload.answers.update({rid: a[0] for rid, a in driver.answers.items() if a})
    workload.next_id = driver.next_id
    driver.stderr.close()
    return driver, user_id


def verify(driver, workload, round_no):
    conn = open_db(driver.db_path)
    try:
        result = integrity(conn)
        check(result == ["ok"], f"round {round_no}: integrity check: {result[:5]}")
        faults = change_log_faults(conn)
        check(not faults, f"round {round_no}: change log: " + "; ".join(faults[:5]))
        # Every record changed this round, and a sample of the others (which nothing touched).
        touched = [key for key in workload.baseline if workload.ops.get(key)]
        others = [key for key in workload.baseline if not workload.ops.get(key)]
        for key in touched + workload.rng.sample(others, min(200, len(others))):
            kind, eid = key
            ops = workload.ops.get(key, [])
            row = conn.execute(f"SELECT {VERSION_FIELD[kind]} FROM {TABLE[kind]} WHERE id = ?", (eid,)).fetchone()
            found = (row is not None, row[0].decode() if row else None)
            expected = expected_state(workload.baseline[key], ops, workload.answers)
            if expected is not None:
                history = [(op, v, workload.answers[rid].get("ok"), str(workload.answers[rid].get("error"))[:80])
                           for rid, op, v in ops]
                check(found[0] == expected[0],
                      f"round {round_no}: {kind} {eid}: confirmed {'present' if expected[0] else 'deleted'}, "
                      f"found otherwise; changes {history}; log "
                      f"{conn.execute('SELECT sequence_id, op_type FROM sync_oplog WHERE entity_id = ?', (eid,)).fetchall()}"
                      f" of {conn.execute('SELECT max(sequence_id) FROM sync_oplog').fetchall()}")
                if found[0]:
                    check(found[1] == expected[1], f"round {round_no}: {kind} {eid}: holds {found[1]}, confirmed {expected[1]}")
            elif found[0]:
                sent = {workload.baseline[key][1]} | {v for _, _, v in ops}
                check(found[1] in sent, f"round {round_no}: {kind} {eid}: holds {found[1]}, which was never sent")
            # What the database holds now is where the next round starts; a record known to be gone
            # is never touched again.
            workload.baseline[key] = found
            if not found[0] and expected is not None:
                del workload.baseline[key]
        workload.ops = {key: [] for key in workload.baseline}
        workload.live = [key for key, (exists, _) in workload.baseline.items() if exists]
        workload.dead = set()
        workload.answers = {}
        return conn.execute("SELECT count(*) FROM sync_oplog").fetchone()[0]
    finally:
        conn.close()


def main():
    build_dir = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else (150 if soak() else 10)
    seed = seed_from_env("kill driver")
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="tovrell-kill-driver-") as home:
        workload = Workload(rng, None)
        user_id = None
        log_rows = 0
        for round_no in range(1, kills + 1):
            driver, user_id = run_round(build_dir, home, workload, rng, round_no, user_id)
            log_rows = verify(driver, workload, round_no)
        # A last clean start: it serves, and a change made now lands with its log row.
        driver = Driver(build_dir, home).start()
        made = driver.value("create_contact", {"data": {"first_name": "After", "last_name": "Kills"}, "userId": user_id})
        check(driver.value("get_contact", {"id": made["id"]})["last_name"] == "Kills", "the last start does not serve")
        driver.stop()
        conn = open_db(driver.db_path)
        check(integrity(conn) == ["ok"] and not change_log_faults(conn), "after the last start")
        conn.close()
    print(f"kill driver: {kills} kills survived, {log_rows} change-log rows checked, seed {seed}")


if __name__ == "__main__":
    run_main(main)
