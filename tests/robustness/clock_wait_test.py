"""Changes stamped ahead of a device's clock wait for it, through drivers and a real relay (the clock shim
moves a device's wall clock; a device whose clock is put right is restarted with it):

  receiver behind  B's clock runs 2 days behind. A creates contacts and edits one B already holds, in
                   one message; C, whose clock agrees with B's, creates a contact. Every cycle of B says
                   that A's changes wait; none of A's message applies on B, not even in part, and C's
                   contact reaches B meanwhile. Once B's clock is right, B gets all of A's changes with
                   A's creation fields (time and creator), and nothing went to B's quarantine.
  burst then delete A edits a contact hundreds of times within a few seconds (each edit stamps one
                   second after the last, so the record runs minutes ahead of A's clock) and deletes
                   it. B's clock is 86,000 s behind: the first edits apply, the rest and the delete
                   wait; B's own edit meanwhile is refused on A (the record is deleted there). Once B's
                   clock is right, the delete reaches B: the contact is gone on both.

After each scene the devices sync until quiet and their record tables must be equal. The order in which
devices sync is drawn from the seed (ROBUST_SEED replays); `make soak` runs more rounds with more
records and edits.

usage: clock_wait_test.py BUILD_DIR"""
import datetime
import random
import re
import sys

import harness
from harness import Relay, check, check_equal, open_db, run_main, run_scenes, seed_from_env, soak, sync_until_quiet

PASSWORD = "clock-wait-pw-123"
DAY = 86400
WAIT = re.compile(r"Pull: Device '(?P<name>[^']*)' sends changes stamped (?P<hours>\d+) hours ahead of this device's "
                  r"clock; they wait until the clocks agree")


class Device(harness.Device):
    """One enrolled driver of this suite's account, whose cycles may report that a peer's changes wait."""

    def __init__(self, build_dir, home, relay, name, clock_offset=None):
        super().__init__(build_dir, home, relay, name, PASSWORD, clock_offset)

    def sync(self, waits_for=()):
        """One cycle; its only errors must be the waits for the named devices."""
        result = self.call("sync_now", {})
        waiting = sorted(m.group("name") for m in map(WAIT.fullmatch, result["errors"]) if m)
        others = [e for e in result["errors"] if not WAIT.fullmatch(e)]
        check(not others, f"{self.name} sync: {others}")
        check(waiting == sorted(waits_for), f"{self.name} sync reports waits for {waiting}, not {sorted(waits_for)}")
        return result

    def contacts(self):
        conn = open_db(self.driver.db_path)
        try:
            return {r[0].decode(): tuple(v.decode() if v is not None else None for v in r[1:]) for r in
                    conn.execute("SELECT id, last_name, created_at, created_by FROM contacts")}
        finally:
            conn.close()


def contact(last, first="Ann"):
    return {"first_name": first, "last_name": last}


def scene_receiver_behind(build_dir, home, rng, n):
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "a")
        b = Device(build_dir, home, relay, "b")
        c = Device(build_dir, home, relay, "c")
        held = a.call("create_contact", {"data": contact("held"), "userId": a.user})["id"]
        sync_until_quiet([a, b, c], rng)
        b.restart(-2 * DAY)
        # C's clock agrees with B's within minutes.
        c.restart(-2 * DAY + rng.randrange(60, 600))

        made = [a.call("create_contact", {"data": contact(f"a{i}"), "userId": a.user})["id"] for i in range(n)]
        a.call("update_contact", {"id": held, "data": contact("edited on a"), "userId": a.user})
        a.sync()
        from_c = c.call("create_contact", {"data": contact("from c"), "userId": c.user})["id"]
        c.sync(waits_for=["a"])
        for _ in range(3):
            result = b.sync(waits_for=["a"])
            hours = [int(m.group("hours")) for m in map(WAIT.fullmatch, result["errors"]) if m]
            check(hours == [48], f"B reports A's changes {hours} hours ahead, not 48")
            held_on_b = b.contacts()
            check(not set(made) & set(held_on_b), "receiver behind: part of A's waiting message applied on B")
            check(held_on_b[held][0] == "held", "receiver behind: A's edit in the waiting message applied on B")
            check(from_c in held_on_b, "receiver behind: C's contact did not reach B while A's changes wait")
        check(not b.quarantined(), f"receiver behind: B quarantined {b.quarantined()}")

        # The clocks are put right: everything A sent applies on B, with A's creation fields.
        b.restart(None)
        c.restart(None)
        b.sync()
        on_a, on_b = a.contacts(), b.contacts()
        for cid in made + [held]:
            check(on_b.get(cid) == on_a[cid], f"receiver behind: B holds {on_b.get(cid)} for {cid}, A {on_a[cid]}")
        sync_until_quiet([a, b, c], rng)
        check_equal([a, b, c], "receiver behind", quarantine=True)
        for d in (a, b, c):
            d.driver.stop()
    finally:
        relay.stop()


def scene_burst_then_delete(build_dir, home, rng, edits):
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "a")
        b = Device(build_dir, home, relay, "b", clock_offset=-86000)
        cid = a.call("create_contact", {"data": contact("v0"), "userId": a.user})["id"]
        a.sync()
        b.sync()
        check(cid in b.contacts(), "burst: B did not get the contact before the burst")

        # The burst as fast as the driver takes it: each edit stamps one second after the one before.
        sent = [a.driver.send("update_contact", {"id": cid, "data": contact(f"v{i}"), "userId": a.user})
                for i in range(1, edits + 1)]
        for rid in sent:
            answer = a.driver.wait(rid)
            check(answer.get("ok"), f"burst: an edit failed: {answer.get('error')}")
        stamp = a.call("get_contact", {"id": cid})["updated_at"]
        ahead = (datetime.datetime.strptime(stamp, "%Y-%m-%d %H:%M:%S")
                 - datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)).total_seconds()
        a.call("delete_contact", {"id": cid, "userId": a.user})
        a.sync()
        print(f"  burst: {edits} edits put the contact's stamp {ahead:.0f} s ahead of A's clock", flush=True)

        b.sync(waits_for=["a"])
        seen = b.contacts().get(cid)
        check(seen is not None, "burst: the contact left B while its delete should wait")
        # B edits what it holds: A has deleted the record, so the edit is refused there.
        b.call("update_contact", {"id": cid, "data": contact("edited on b"), "userId": b.user})
        b.sync(waits_for=["a"])
        a.sync()
        check(cid not in a.contacts(), "burst: B's edit brought the deleted contact back on A")

        b.restart(None)
        b.sync()
        check(cid not in b.contacts(), "burst: the delete did not reach B once its clock was right")
        sync_until_quiet([a, b], rng)
        check_equal([a, b], "burst then delete", quarantine=True)
        for d in (a, b):
            d.driver.stop()
    finally:
        relay.stop()


def main():
    build_dir = sys.argv[1]
    seed = seed_from_env("clock wait")
    rng = random.Random(seed)
    repeats = 3 if soak() else 1
    records, edits = (20, 2000) if soak() else (3, 650)
    scenes = [("receiver behind", lambda h: scene_receiver_behind(build_dir, h, rng, records)),
              ("burst then delete", lambda h: scene_burst_then_delete(build_dir, h, rng, edits))]
    run_scenes(scenes, repeats, seed, "tovrell-clock-wait-")
    print(f"clock wait: {len(scenes)} scenes x {repeats}: every change waited for the clock and then arrived, "
          f"seed {seed}")


if __name__ == "__main__":
    run_main(main)
