"""Delivery per device, one cycle at a time, devices that go quiet and late joins, through drivers and a
real relay:

- lagging device: with a relay queue cap of 3 messages and a third device that never syncs, every new
  record reaches the second device in the usual cycles, and the first device's result names the third
  as the one behind, with its full queue; once it has been silent for the relay's expiry period the
  relay removes it with its queue, the others forget it, and when it comes back it enrols again by
  itself, loses none of the changes it made before it went quiet, and all three converge;
- two sync_now at once: each change reaches the other device once;
- a late join after a delete: A deletes a company, C joins afterwards, B still had the company: the
  company never comes alive on C, and C's search does not find it.

usage: delivery_test.py BUILD_DIR"""
import random
import sys
import tempfile
import time

from harness import (Driver, Failure, Heartbeat, Relay, check, device_id, enrol, open_db, record_tables, run_main,
                     seed_from_env, soak)

PASSWORD = "delivery-pw-123"
QUEUE_CAP = 3
QUIET_SECONDS = 4


def count(driver, sql, params=()):
    conn = open_db(driver.db_path)
    try:
        return conn.execute(sql, params).fetchone()[0]
    finally:
        conn.close()


def listed_devices(relay):
    status, body = relay.post("/devices/login", {"username": "ann", "password": PASSWORD})
    check(status == 200, f"log-in answered {status}")
    return [d["device_id"] for d in body["devices"]]


def sync_until_quiet(drivers, rounds=12):
    """Cycles every device in turn until a whole round pulls nothing and leaves nothing unsent."""
    for _ in range(rounds):
        quiet = True
        for d in drivers:
            result = d.value("sync_now", {})
            if result["pulled"] or result["errors"]:
                quiet = False
        if quiet and all(d.value("get_sync_manager_status")["pending_outbound"] == 0 for d in drivers):
            return
    raise Failure("the devices did not go quiet")


def create_contacts(driver, user, prefix, n):
    return [driver.value("create_contact", {"data": {"first_name": prefix, "last_name": f"{prefix}{i}"},
                                            "userId": user})["id"] for i in range(n)]


def lagging_device(build_dir, home, rng):
    """A device that never syncs fills its queue; the others go on, then it is removed and comes back."""
    relay = Relay(build_dir, f"{home}/relay.db",
                  args=["--queue-max-messages", str(QUEUE_CAP), "--device-expiry-seconds", str(QUIET_SECONDS)]).start()
    heartbeat = Heartbeat(relay, "ann", PASSWORD)
    try:
        a = Driver(build_dir, f"{home}/a", relay.url, name="a").start()
        b = Driver(build_dir, f"{home}/b", relay.url, name="b").start()
        phone = Driver(build_dir, f"{home}/phone", relay.url, name="phone").start()
        drivers = [(a, "laptop"), (b, "desk"), (phone, "Phone")]
        users = {}
        for d, name in drivers:
            users[name] = enrol(d, PASSWORD, name)
            heartbeat.keep(device_id(d))
        user_a, user_b, user_p = users["laptop"], users["desk"], users["Phone"]
        phone_id = device_id(phone)
        # Changes the phone makes and never sends before it goes quiet; it never syncs meanwhile.
        phone_made = create_contacts(phone, user_p, "phone", 3)
        phone.stop()

        rounds = 8 if soak() else 4
        per_round = 50
        made = []
        named = False
        for r in range(rounds):
            made += create_contacts(a, user_a, f"r{r}", per_round)
            result = a.value("sync_now", {})
            lagging = [e for e in result["errors"] if "Device 'Phone'" in e]
            others = [e for e in result["errors"] if "Device 'Phone'" not in e]
            check(not others, f"round {r}: laptop sync: {others}")
            if lagging:
                named = True
                check(len(lagging) == 1 and lagging[0].startswith("Push: Device 'Phone': queue full on the relay, ")
                      and lagging[0].endswith(" changes wait for it"), f"round {r}: {lagging}")
            result = b.value("sync_now", {})
            check(not result["errors"], f"round {r}: desk sync: {result['errors']}")
            check(count(b, "SELECT COUNT(*) FROM contacts WHERE first_name LIKE 'r%'") == len(made),
                  f"round {r}: the desk has {count(b, 'SELECT COUNT(*) FROM contacts')} of {len(made)} contacts")
        check(named, "the laptop's result never named the phone as behind")
        waiting = a.value("get_sync_manager_status")["pending_outbound"]
        check(waiting > 0, "rows the phone has not stored are counted as sent")

        # The phone goes quiet: the relay removes it with its queue, and the others forget it.
        heartbeat.keep(phone_id, False)
        deadline = time.monotonic() + 60
        while phone_id in listed_devices(relay):
            check(time.monotonic() < deadline, "the relay never removed the silent phone")
            time.sleep(0.2)
        relay_db = open_db(relay.db_path)
        try:
            left = relay_db.execute("SELECT COUNT(*) FROM messages WHERE target_device_id = ?", (phone_id,)).fetchone()[0]
        finally:
            relay_db.close()
        check(left == 0, f"{left} messages for the removed phone are still kept")
        status, _ = relay.post("/devices/sync-pull", {"username": "ann", "password": PASSWORD, "device_id": phone_id})
        check(status == 403, f"a pull of the removed phone answered {status}, not 403 (not registered)")
        for d in (a, b):
            result = d.value("sync_now", {})
            check(not result["errors"], f"{d.name} sync after the phone was removed: {result['errors']}")
        check(a.value("get_sync_manager_status")["pending_outbound"] == 0,
              "rows are still waiting for a device that left the account")
        # While the phone is away the desk edits a record and the laptop deletes another.
        edited, victim = rng.sample(made, 2)
        b.value("update_contact", {"id": edited, "data": {"first_name": "edited", "last_name": "away"},
                                   "userId": user_b})
        a.value("delete_contact", {"id": victim, "userId": user_a})
        for d in (b, a):
            result = d.value("sync_now", {})
            check(not result["errors"], f"{d.name}: {result['errors']}")

        # The phone comes back: it enrols again by itself and everything converges.
        phone = Driver(build_dir, f"{home}/phone", relay.url, name="phone").start()
        result = phone.value("sync_now", {})
        check(not [e for e in result["errors"] if e.startswith("Device refresh")],
              f"the phone did not enrol again: {result['errors']}")
        check(device_id(phone) == phone_id, "the phone came back under another id")
        check(phone_id in listed_devices(relay), "the phone is not listed after it came back")
        sync_until_quiet([a, b, phone], rounds=20)
        reference = record_tables(a.db_path)
        for d in (b, phone):
            check(record_tables(d.db_path) == reference, f"{d.name} differs from the laptop after the phone came back")
        for rid in phone_made:
            check(count(a, "SELECT COUNT(*) FROM contacts WHERE id = ?", (rid,)) == 1,
                  "a change the phone made before it went quiet was lost")
        check(count(phone, "SELECT COUNT(*) FROM contacts WHERE id = ?", (victim,)) == 0,
              "the phone has a contact deleted while it was away")
        check(count(phone, "SELECT first_name FROM contacts WHERE id = ?", (edited,)) == b"edited",
              "the phone misses an edit made while it was away")
        for d in (a, b, phone):
            d.stop()
    finally:
        heartbeat.stop()
        relay.stop()
    return len(made)


def two_sync_now_at_once(build_dir, home):
    relay = Relay(build_dir, f"{home}/relay2.db").start()
    try:
        a = Driver(build_dir, f"{home}/a2", relay.url, name="a2").start()
        b = Driver(build_dir, f"{home}/b2", relay.url, name="b2").start()
        user_a = enrol(a, PASSWORD, "first")
        enrol(b, PASSWORD, "second")
        changes = 250
        create_contacts(a, user_a, "twice", changes)
        first, second = a.send("sync_now", {}), a.send("sync_now", {})
        for rid in (first, second):
            answer = a.wait(rid)
            check(answer["ok"] and not answer["value"]["errors"], f"sync_now: {answer}")
        received = 0
        for _ in range(5):
            result = b.value("sync_now", {})
            check(not result["errors"], f"second device: {result['errors']}")
            received += result["pulled"]
        check(received == changes, f"{changes} changes arrived as {received} operations")
        check(count(b, "SELECT COUNT(*) FROM contacts") == changes, "the second device misses contacts")
        a.stop()
        b.stop()
    finally:
        relay.stop()


def late_join_after_delete(build_dir, home):
    relay = Relay(build_dir, f"{home}/relay3.db").start()
    try:
        a = Driver(build_dir, f"{home}/a3", relay.url, name="a3").start()
        b = Driver(build_dir, f"{home}/b3", relay.url, name="b3").start()
        user_a = enrol(a, PASSWORD, "A")
        user_b = enrol(b, PASSWORD, "B")
        # B has sent changes of its own, so a new device gets B's whole state.
        create_contacts(b, user_b, "from-b", 1)
        company = a.value("create_company", {"data": {"name": "Quillfeather Ltd", "size": "10"}, "userId": user_a})["id"]
        create_contacts(a, user_a, "kept", 2)
        sync_until_quiet([a, b])
        check(count(b, "SELECT COUNT(*) FROM companies WHERE id = ?", (company,)) == 1, "B never had the company")
        a.value("delete_company", {"id": company, "userId": user_a})
        result = a.value("sync_now", {})
        check(not result["errors"], f"A: {result['errors']}")

        c = Driver(build_dir, f"{home}/c3", relay.url, name="c3").start()
        enrol(c, PASSWORD, "C")
        # B meets C while the delete still waits for it at the relay, then C and A take their turns.
        for d in (b, c, a, c, b, c):
            result = d.value("sync_now", {})
            check(not result["errors"], f"{d.name}: {result['errors']}")
        sync_until_quiet([a, b, c])
        check(count(c, "SELECT COUNT(*) FROM companies WHERE id = ?", (company,)) == 0,
              "the company deleted before C joined is alive on C")
        found = c.value("global_search", {"query": "Quillfeather"})
        check(not found, f"C's search finds the deleted company: {found}")
        check(count(c, "SELECT COUNT(*) FROM contacts") == 3, "C misses live records")
        reference = record_tables(a.db_path)
        for d in (b, c):
            check(record_tables(d.db_path) == reference, f"{d.name} differs from A")
        for d in (a, b, c):
            d.stop()
    finally:
        relay.stop()


def main():
    build_dir = sys.argv[1]
    seed = seed_from_env("delivery")
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="tovrell-delivery-") as home:
        made = lagging_device(build_dir, home, rng)
        two_sync_now_at_once(build_dir, home)
        late_join_after_delete(build_dir, home)
    print(f"delivery: {made} records past a full queue, a removed device back and converged, "
          f"two cycles at once sent each change once, a late join kept the delete, seed {seed}")


if __name__ == "__main__":
    run_main(main)
