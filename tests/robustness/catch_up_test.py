"""What a device that joins or returns is sent, and a change held back for its size, through drivers and
a real relay that removes a device silent for a few seconds:

- a device that only reads stays when the device that made every record leaves for good: a new device
  gets all it holds (live records and a delete), once with no change of its own and once with one, and
  ends equal to it, creation columns included, with nothing pending anywhere;
- two devices of four return after the relay removed them (one with a change made while away): each is
  sent the others' state, and the two devices that are up to date receive none of it, only the change
  made away;
- a note too large for any message is held back until the user shortens it: then nothing is reported
  or pending any more, and the other device holds the note with the creator and creation time it was
  made with.

usage: catch_up_test.py BUILD_DIR"""
import sys
import tempfile
import time

from harness import RECORD_TABLES, Driver, Heartbeat, Relay, check, device_id, enrol, open_db, run_main

PASSWORD = "catch-up-pw-123"
QUIET_SECONDS = 3


def pending(driver):
    return driver.value("get_sync_manager_status")["pending_outbound"]


def sync(driver):
    result = driver.value("sync_now", {})
    check(not result["errors"], f"{driver.name}: {result['errors']}")
    return result


def holdings(driver):
    """Every row of every record table, every column (the creation columns too), and the tombstones."""
    conn = open_db(driver.db_path)
    try:
        held = {t: sorted(conn.execute(f"SELECT * FROM {t}").fetchall()) for t in RECORD_TABLES.values()}
        held["tombstones"] = sorted(conn.execute("SELECT entity_type, entity_id FROM sync_tombstones").fetchall())
        return held
    finally:
        conn.close()


def listed(relay, account):
    status, body = relay.post("/devices/login", {"username": account, "password": PASSWORD})
    check(status == 200, f"log-in answered {status}")
    return [d["device_id"] for d in body["devices"]]


def wait_until_removed(relay, account, gone):
    deadline = time.monotonic() + 60
    while any(d in listed(relay, account) for d in gone):
        check(time.monotonic() < deadline, f"{account}: the relay never removed the silent devices")
        time.sleep(0.2)


class Heartbeats:
    """One heartbeat per account, each keeping that account's devices listed."""

    def __init__(self, relay):
        self.relay = relay
        self.beats = {}

    def keep(self, account, driver, on=True):
        if account not in self.beats:
            self.beats[account] = Heartbeat(self.relay, account, PASSWORD)
        self.beats[account].keep(device_id(driver), on)

    def drop(self, account):
        """The account's devices are done with: no more requests in their names."""
        if account in self.beats:
            self.beats.pop(account).stop()

    def stop(self):
        for account in list(self.beats):
            self.drop(account)


def create_contacts(driver, user, prefix, n):
    return [driver.value("create_contact", {"data": {"first_name": prefix, "last_name": f"{prefix}{i}"},
                                            "userId": user})["id"] for i in range(n)]


def reader_stays(build_dir, home, relay, heartbeat):
    """The device that made every record leaves for good; the one that only read gives a new device
    everything. Run for two accounts at once: the reader makes no change (4), or one while alone (5)."""
    rows = {}
    for case, own_change in (("reader-alone", False), ("reader-with-change", True)):
        a = Driver(build_dir, f"{home}/{case}-a", relay.url, name=f"{case}-a").start()
        c = Driver(build_dir, f"{home}/{case}-c", relay.url, name=f"{case}-c").start()
        user_a = enrol(a, PASSWORD, "laptop", account=case)
        user_c = enrol(c, PASSWORD, "phone", account=case)
        for d in (a, c):
            heartbeat.keep(case, d)
        made = create_contacts(a, user_a, case, 20)
        a.value("delete_contact", {"id": made[0], "userId": user_a})
        for d in (a, c, a):
            sync(d)
        check(len(holdings(c)["contacts"]) == 19, f"{case}: the reader did not get the 19 contacts")
        rows[case] = (a, c, user_c, own_change)
    # The laptops are retired: silent, the relay removes them.
    retired = {}
    for case, (a, _, _, _) in rows.items():
        retired[case] = device_id(a)
        heartbeat.keep(case, a, False)
        a.stop()
    for case, gone in retired.items():
        wait_until_removed(relay, case, [gone])
    for case, (_, c, user_c, own_change) in rows.items():
        sync(c)
        if own_change:
            create_contacts(c, user_c, f"{case}-own", 1)
            sync(c)  # alone: nothing goes anywhere
        e = Driver(build_dir, f"{home}/{case}-e", relay.url, name=f"{case}-e").start()
        enrol(e, PASSWORD, "new laptop", account=case)
        heartbeat.keep(case, e)
        for d in (c, e, c, e):
            sync(d)
        expected = 20 if own_change else 19
        got = len(holdings(e)["contacts"])
        check(got == expected, f"{case}: the new device holds {got} contacts of the {expected} the phone holds")
        check(holdings(e) == holdings(c), f"{case}: the new device differs from the phone that stayed")
        for d in (c, e):
            check(pending(d) == 0, f"{case}: {d.name} has changes pending after the devices went quiet")
        for d in (c, e):
            d.stop()
        heartbeat.drop(case)


def returning_devices(build_dir, home, relay, heartbeat):
    """Four devices; two go silent until the relay removes them, then come back."""
    names = ["a", "b", "c", "d"]
    drivers = {n: Driver(build_dir, f"{home}/returning-{n}", relay.url, name=f"returning-{n}").start() for n in names}
    users = {n: enrol(d, PASSWORD, n, account="returning") for n, d in drivers.items()}
    ids = {n: device_id(d) for n, d in drivers.items()}
    for n in names:
        heartbeat.keep("returning", drivers[n])
    for n in names:
        create_contacts(drivers[n], users[n], f"made-by-{n}", 15)
    for _ in range(3):
        for n in names:
            sync(drivers[n])
    reference = holdings(drivers["a"])
    check(len(reference["contacts"]) == 60, "the four devices did not converge before two left")
    for n in ("c", "d"):
        heartbeat.keep("returning", drivers[n], False)
        drivers[n].stop()
    wait_until_removed(relay, "returning", [ids["c"], ids["d"]])
    for n in ("a", "b"):
        sync(drivers[n])

    # c made a change while away; d made none.
    for n in ("c", "d"):
        drivers[n] = Driver(build_dir, f"{home}/returning-{n}", relay.url, name=f"returning-{n}").start()
        heartbeat.keep("returning", drivers[n])
    create_contacts(drivers["c"], users["c"], "made-away", 1)
    # The up-to-date devices may receive c's own change, one message each, and nothing else.
    allowed = {"a": 0, "b": 0, "c": 1, "d": 0}
    received = {}
    relay_db = open_db(relay.db_path)
    try:
        last = relay_db.execute("SELECT COALESCE(MAX(seq), 0) FROM messages").fetchone()[0]
        for _ in range(3):
            for n in ("c", "d", "a", "b"):
                drivers[n].value("sync_now", {})  # c and d enrol again by themselves in their first
                for sender, target in relay_db.execute("SELECT sender_device_id, target_device_id FROM messages "
                                                       "WHERE seq > ?", (last,)).fetchall():
                    received[(sender, target)] = received.get((sender, target), 0) + 1
                last = relay_db.execute("SELECT COALESCE(MAX(seq), 0) FROM messages").fetchone()[0]
    finally:
        relay_db.close()
    check(ids["c"] in listed(relay, "returning") and ids["d"] in listed(relay, "returning"), "the devices did not return")
    for up_to_date in ("a", "b"):
        for n in names:
            got = received.get((ids[n].encode(), ids[up_to_date].encode()), 0)
            check(got <= allowed[n], f"the up-to-date {up_to_date} received {got} messages from {n} while two "
                                     "devices returned")
    for n in ("c", "d"):
        got = sum(received.get((ids[s].encode(), ids[n].encode()), 0) for s in ("a", "b"))
        check(got > 0, f"the returning {n} was sent nothing")
    reference = holdings(drivers["a"])
    check(len(reference["contacts"]) == 61, "the change made away did not reach the others")
    for n in names:
        check(holdings(drivers[n]) == reference, f"{n} differs after two devices returned")
        check(pending(drivers[n]) == 0, f"{n} has changes pending")
    for d in drivers.values():
        d.stop()
    heartbeat.drop("returning")


def held_back_note(build_dir, home, relay, heartbeat):
    """A 20 MiB note, over the largest message; then the user shortens it."""
    a = Driver(build_dir, f"{home}/held-note-a", relay.url, name="held-note-a").start()
    b = Driver(build_dir, f"{home}/held-note-b", relay.url, name="held-note-b").start()
    user_a = enrol(a, PASSWORD, "laptop", account="held-note")
    enrol(b, PASSWORD, "desk", account="held-note")
    for d in (a, b):
        heartbeat.keep("held-note", d)
    for d in (a, b):
        sync(d)
    note = a.value("create_note", {"data": {"title": "Minutes", "body": "x" * (20 << 20)}, "userId": user_a})
    for _ in range(2):
        result = a.value("sync_now", {})
        check(len(result["errors"]) == 1 and result["errors"][0].endswith("; it stays unsent"),
              f"the large note was not reported as held back: {result['errors']}")
        check(pending(a) == 1, "the held-back note does not count as pending")
    a.value("update_note", {"id": note["id"], "data": {"title": "Minutes", "body": "short"}, "userId": user_a})
    for d in (a, b, a):
        sync(d)
    check(pending(a) == 0, "the held-back insert still counts as pending after its update went out")
    conn_a, conn_b = open_db(a.db_path), open_db(b.db_path)
    try:
        query = "SELECT id, body, created_at, created_by, updated_at FROM notes"
        on_a, on_b = conn_a.execute(query).fetchall(), conn_b.execute(query).fetchall()
    finally:
        conn_a.close()
        conn_b.close()
    check(on_b == on_a, f"the note differs: {on_a} on the laptop, {on_b} on the desk")
    for d in (a, b):
        d.stop()
    heartbeat.drop("held-note")


def main():
    build_dir = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tovrell-catch-up-") as home:
        relay = Relay(build_dir, f"{home}/relay.db", args=["--device-expiry-seconds", str(QUIET_SECONDS)]).start()
        heartbeat = Heartbeats(relay)
        took = []
        try:
            for part in (reader_stays, returning_devices, held_back_note):
                started = time.monotonic()
                part(build_dir, home, relay, heartbeat)
                took.append(f"{time.monotonic() - started:.0f} s")
        finally:
            heartbeat.stop()
            relay.stop()
    print(f"catch up: a new device got everything the reader held, up-to-date devices got none of the state "
          f"sent to returning ones, a held-back note stopped waiting once shortened ({', '.join(took)})")


if __name__ == "__main__":
    run_main(main)
