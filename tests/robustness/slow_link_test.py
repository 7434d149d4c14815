"""A laptop on a slow uplink syncs notes to another device through a real relay with its default
settings; the laptop's link is a proxy that carries at most a few KiB a second towards the relay.

- slow uplink: at 4 and at 8 KiB/s every note reaches the other device within 3 cycles (the relay
  keeps a body that keeps a low pace, rather than closing it as a stall);
- cut link: a link that closes any request of more than 80 KB before its answer (as a relay does with
  a body too slow for the room it needs): the cycle says the connection was too slow for the message,
  the next message carries fewer changes, and every note arrives within 3 cycles.

The short form sends 10 notes at each rate; ROBUST_SOAK=1 sends row 1 of the field report: 120 notes of
6 KB, one message of 100 changes (about 600 KB) and one of 20.

usage: slow_link_test.py BUILD_DIR"""
import os
import sys
import tempfile
import time

from harness import Driver, Failure, Proxy, Relay, check, enrol, open_db, run_main, soak

PASSWORD = "slow-link-pw-123"
NOTE_BODY = 4500  # characters: about 6 KB a change once encoded


def notes_on(driver, prefix):
    conn = open_db(driver.db_path)
    try:
        return conn.execute("SELECT COUNT(*) FROM notes WHERE title LIKE ?", (prefix + "%",)).fetchone()[0]
    finally:
        conn.close()


def run_case(build, home, relay, name, rate, cut_after, notes):
    """Returns (cycles needed, seconds, every error the laptop's cycles reported)."""
    proxy = Proxy(relay.port, upstream_rate=rate, cut_after=cut_after)
    laptop = Driver(build, f"{home}/{name}-laptop", proxy.url, name=f"{name}-laptop").start()
    desk = Driver(build, f"{home}/{name}-desk", relay.url, name=f"{name}-desk").start()
    try:
        # An account of its own per case: the laptop sends each message once per other device.
        user = enrol(laptop, PASSWORD, "laptop", account=f"ann-{name}")
        enrol(desk, PASSWORD, "desk", account=f"ann-{name}")
        laptop.value("sync_now", {})  # both devices listed, first states queued
        desk.value("sync_now", {})
        for i in range(notes):
            body = (f"{name} note {i} " * 400)[:NOTE_BODY]
            laptop.value("create_note", {"data": {"title": f"{name}-{i}", "body": body}, "userId": user})
        started = time.monotonic()
        errors = []
        for cycle in range(1, 4):
            result = laptop.value("sync_now", {}, timeout=600)
            errors += result["errors"]
            desk.value("sync_now", {}, timeout=600)
            if notes_on(desk, name + "-") == notes:
                return cycle, time.monotonic() - started, errors, proxy.cuts
        raise Failure(f"{name}: after 3 cycles the desk has {notes_on(desk, name + '-')} of {notes} notes; "
                      f"the laptop's errors: {errors}")
    finally:
        laptop.stop()
        desk.stop()
        proxy.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    notes = 120 if soak() else 10
    with tempfile.TemporaryDirectory() as home:
        relay = Relay(build, os.path.join(home, "relay.db")).start()
        try:
            for rate in (4096, 8192):
                cycles, seconds, errors, _ = run_case(build, home, relay, f"r{rate // 1024}k", rate, None, notes)
                print(f"slow uplink {rate // 1024} KiB/s, {notes} notes: every note arrived in cycle {cycles} "
                      f"({seconds:.0f} s); the laptop's errors: {errors}", flush=True)
                check(not errors, f"at {rate // 1024} KiB/s the laptop's cycles reported {errors}")
            cycles, seconds, errors, cuts = run_case(build, home, relay, "cut", None, 80_000, 16)
            print(f"link closing requests past 80 KB: every note arrived in cycle {cycles} ({seconds:.0f} s), "
                  f"{cuts} requests cut; the laptop's errors: {errors}", flush=True)
            slow = [e for e in errors if e.startswith("Push: the connection was too slow for a ")
                    and "; the next one carries fewer changes (8 instead of 16)" in e]
            check(cuts >= 1 and slow, f"the cut push was not reported as a link too slow for its message: {errors}")
        finally:
            relay.stop()
    print("slow link: every case holds")
    return 0


if __name__ == "__main__":
    run_main(main, fail_prefix="FAIL", fail_stream=sys.stdout)
