"""Conflicts under real clocks, through drivers and a real relay: the edit a user makes after seeing
another device's edit wins on every device, whatever the two clocks say; an update that reaches a
device before its record makes the record there; a link to a record deleted meanwhile ends as NULL on
every device, and the record stays editable.

  same second   L (lower device id) pulls H's edit of a contact and edits it within the same second
  clock behind  B's clock runs 30 s behind A's (LD_PRELOAD clock shim); B pulls A's edit and edits later
  late join     B creates a task; C joins; A retitles it before C has it: C ends with A's title
  link delete   B deletes a company while A sets a deal's company to it (and C edits the deal meanwhile)

After each scene the devices sync until quiet and their record tables must be equal. The order in which
devices sync between scenes' steps is drawn from the seed (ROBUST_SEED replays); `make soak` runs more
rounds of each scene.

usage: clock_conflict_test.py BUILD_DIR"""
import random
import sys

import harness
from harness import Relay, check, check_equal, run_main, run_scenes, seed_from_env, soak, sync_until_quiet

PASSWORD = "clock-pw-123"


class Device(harness.Device):
    """One enrolled driver of this suite's account."""

    def __init__(self, build_dir, home, relay, name, clock_offset=None):
        super().__init__(build_dir, home, relay, name, PASSWORD, clock_offset)


def contact(first, last="Lee"):
    return {"first_name": first, "last_name": last}


def scene_same_second(build_dir, home, rng, n):
    """Row 1: the lower device edits right after pulling the higher device's edit."""
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "one")
        b = Device(build_dir, home, relay, "two")
        low, high = sorted([a, b], key=lambda d: d.device_id)
        ids = [high.call("create_contact", {"data": contact(f"c{i}"), "userId": high.user})["id"] for i in range(n)]
        sync_until_quiet([low, high], rng)
        for i, cid in enumerate(ids):
            high.call("update_contact", {"id": cid, "data": contact(f"H{i}"), "userId": high.user})
        high.sync()
        low.sync()
        for i, cid in enumerate(ids):
            seen = low.call("get_contact", {"id": cid})
            check(seen["first_name"] == f"H{i}", f"same second: the lower device did not pull H{i}")
            low.call("update_contact", {"id": cid, "data": contact(f"L{i}"), "userId": low.user})
        sync_until_quiet([low, high], rng)
        for i, cid in enumerate(ids):
            for d in (low, high):
                name = d.call("get_contact", {"id": cid})["first_name"]
                check(name == f"L{i}", f"same second: {d.name} shows {name!r}, not the later edit 'L{i}'")
        check_equal([low, high], "same second")
        for d in (low, high):
            d.driver.stop()
    finally:
        relay.stop()


def scene_clock_behind(build_dir, home, rng, n):
    """Row 2: B's clock runs 30 s behind; its edit made after pulling A's wins on both."""
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "ahead")
        b = Device(build_dir, home, relay, "behind", clock_offset=-30)
        ids = [a.call("create_contact", {"data": contact(f"c{i}"), "userId": a.user})["id"] for i in range(n)]
        sync_until_quiet([a, b], rng)
        for i, cid in enumerate(ids):
            a.call("update_contact", {"id": cid, "data": contact(f"A{i}"), "userId": a.user})
        a.sync()
        b.sync()
        for i, cid in enumerate(ids):
            check(b.call("get_contact", {"id": cid})["first_name"] == f"A{i}", "clock behind: B did not pull A's edit")
            edited = b.call("update_contact", {"id": cid, "data": contact(f"B{i}"), "userId": b.user})
            # The stamp is ahead of B's own clock: the time it replaces, plus one second.
            check(edited["updated_at"] > a.call("get_contact", {"id": cid})["updated_at"],
                  "clock behind: B's edit is not stamped after A's")
        sync_until_quiet([a, b], rng)
        for i, cid in enumerate(ids):
            for d in (a, b):
                name = d.call("get_contact", {"id": cid})["first_name"]
                check(name == f"B{i}", f"clock behind: {d.name} shows {name!r}, not the later edit 'B{i}'")
        check_equal([a, b], "clock behind")
        for d in (a, b):
            d.driver.stop()
    finally:
        relay.stop()


def scene_late_join(build_dir, home, rng, n):
    """Row 7: A's update reaches C, which joined late, before any copy of the record does."""
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "a")
        b = Device(build_dir, home, relay, "b")
        sync_until_quiet([a, b], rng)
        ids = [b.call("create_task", {"data": {"title": f"t{i}"}, "userId": b.user})["id"] for i in range(n)]
        b.sync()
        c = Device(build_dir, home, relay, "c")
        a.sync()
        for i, tid in enumerate(ids):
            a.call("update_task", {"id": tid, "data": {"title": f"A{i}"}, "userId": a.user})
        a.sync()
        c.sync()
        sync_until_quiet([a, b, c], rng)
        for i, tid in enumerate(ids):
            for d in (a, b, c):
                title = d.call("get_task", {"id": tid})["title"]
                check(title == f"A{i}", f"late join: {d.name} shows {title!r}, not A's title 'A{i}'")
        check_equal([a, b, c], "late join")
        for d in (a, b, c):
            d.driver.stop()
    finally:
        relay.stop()


def scene_link_delete(build_dir, home, rng, n):
    """Row 8: a deal's company set on one device while another deletes that company."""
    relay = Relay(build_dir, f"{home}/relay.db").start()
    try:
        a = Device(build_dir, home, relay, "a")
        b = Device(build_dir, home, relay, "b")
        c = Device(build_dir, home, relay, "c")
        devices = [a, b, c]
        sync_until_quiet(devices, rng)
        pairs = []
        for i in range(n):
            company = a.call("create_company", {"data": {"name": f"co{i}"}, "userId": a.user})["id"]
            deal = a.call("create_deal", {"data": {"name": f"deal{i}"}, "userId": a.user})["id"]
            pairs.append((company, deal))
        sync_until_quiet(devices, rng)
        for i, (company, deal) in enumerate(pairs):
            b.call("delete_company", {"id": company, "userId": b.user})
            a.call("update_deal", {"id": deal, "data": {"name": f"deal{i}", "company_id": company}, "userId": a.user})
        # Who hears of what first is drawn from the seed: B's delete, A's link, or each in turn.
        first = rng.choice([[a, b], [b, a], [c, a, b], [c, b, a]])
        for d in first:
            d.sync()
        sync_until_quiet(devices, rng)
        for i, (company, deal) in enumerate(pairs):
            for d in devices:
                held = d.call("get_deal", {"id": deal})
                check(held.get("company_id") is None,
                      f"link delete: {d.name} holds deal{i} with company {held.get('company_id')!r}")
        check_equal(devices, "link delete")
        # The edit form sends the deal as it holds it: it must work on every device.
        for d in devices:
            for i, (company, deal) in enumerate(pairs):
                held = d.call("get_deal", {"id": deal})
                data = {"name": f"{d.name}{i}"}
                if held.get("company_id") is not None:
                    data["company_id"] = held["company_id"]
                d.call("update_deal", {"id": deal, "data": data, "userId": d.user})
        sync_until_quiet(devices, rng)
        check_equal(devices, "link delete, after editing")
        for d in devices:
            d.driver.stop()
    finally:
        relay.stop()


SCENES = [
    ("same second", scene_same_second),
    ("clock behind", scene_clock_behind),
    ("late join", scene_late_join),
    ("link delete", scene_link_delete),
]


def main():
    build_dir = sys.argv[1]
    seed = seed_from_env("clock conflict")
    rng = random.Random(seed)
    repeats = 5 if soak() else 1
    records = 8 if soak() else 3
    run_scenes([(name, lambda home, scene=scene: scene(build_dir, home, rng, records)) for name, scene in SCENES],
               repeats, seed, "tovrell-clock-")
    print(f"clock conflict: {len(SCENES)} scenes x {repeats} converged on the causally last write, seed {seed}")


if __name__ == "__main__":
    run_main(main)
