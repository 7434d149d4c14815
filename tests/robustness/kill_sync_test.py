"""Crash safety of applying a pulled backlog: one device leaves a few hundred changes at the relay and a
second device is killed with SIGKILL at random moments while its sync cycle applies them. After every
kill its database passes the integrity check and the change-log check (records from the peer carry no
local log row, so only the rows this device logged are held to it), and the contacts it holds are
exactly those the peer had after some whole number of its messages: a message is applied in full or
not at all.
Restarts go on until the device has everything: its six tables then equal the peer's.

usage: kill_sync_test.py BUILD_DIR [KILLS]"""
import random
import sys
import tempfile
import time

from harness import (Driver, Relay, change_log_faults, check, enrol, integrity, open_db, record_tables, run_main,
                     seed_from_env, soak)

PASSWORD = "backlog-pw-123"


BATCH = 100  # change-log rows per message


def states_after_each_message(peer_db):
    """The ids of the peer's contacts after each whole message of its backlog, in order."""
    conn = open_db(peer_db)
    try:
        rows = conn.execute("SELECT entity_id, op_type, field_values FROM sync_oplog "
                            "WHERE entity_type = 'contact' ORDER BY sequence_id").fetchall()
    finally:
        conn.close()
    state, states = set(), [set()]
    for n, (rid, op, _values) in enumerate(rows, start=1):
        if op == b"DELETE":
            state.discard(rid)
        else:
            state.add(rid)
        if n % BATCH == 0 or n == len(rows):
            states.append(set(state))
    return states


def main():
    build_dir = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else (30 if soak() else 6)
    changes = 1500 if soak() else 300
    seed = seed_from_env("kill sync")
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="tovrell-kill-sync-") as home:
        relay = Relay(build_dir, f"{home}/relay.db").start()
        try:
            peer = Driver(build_dir, f"{home}/peer", relay.url, name="peer").start()
            peer_user = enrol(peer, PASSWORD, "peer")
            victim = Driver(build_dir, f"{home}/victim", relay.url, name="victim").start()
            enrol(victim, PASSWORD, "victim")
            victim.stop()
            # The peer's backlog: creates, updates and deletes of its own records.
            made = []
            for n in range(changes):
                if made and rng.random() < 0.3:
                    rid = rng.choice(made)
                    peer.value("update_contact", {"id": rid, "data": {"first_name": "Ann", "last_name": f"u{n}"},
                                                  "userId": peer_user})
                elif made and rng.random() < 0.1:
                    rid = made.pop(rng.randrange(len(made)))
                    peer.value("delete_contact", {"id": rid, "userId": peer_user})
                else:
                    made.append(peer.value("create_contact", {"data": {"first_name": "Ann", "last_name": f"c{n}"},
                                                              "userId": peer_user})["id"])
            while peer.value("get_unsynced_ops", {"limit": 1}):
                result = peer.value("sync_now", {})
                check(not result["errors"], f"peer sync: {result['errors']}")
            peer.stop()
            peer_ids = {r[0] for r in open_db(peer.db_path).execute(
                "SELECT entity_id FROM sync_oplog WHERE entity_type = 'contact'")}
            whole_messages = states_after_each_message(peer.db_path)

            done = False
            rounds = 0
            while not done:
                rounds += 1
                check(rounds <= kills + 30, "the backlog never arrived in full")
                victim = Driver(build_dir, f"{home}/victim", relay.url, name="victim").start()
                rid = victim.send("sync_now", {})
                if rounds <= kills:
                    time.sleep(rng.uniform(0.02, 0.5))
                    victim.kill()
                else:
                    result = victim.wait(rid)
                    check(result["ok"] and not result["value"]["errors"], f"victim sync: {result}")
                    done = result["value"]["pulled"] == 0 and not victim.value("get_unsynced_ops", {"limit": 1})
                    victim.stop()
                conn = open_db(victim.db_path)
                try:
                    check(integrity(conn) == ["ok"], f"round {rounds}: integrity check: {integrity(conn)[:5]}")
                    faults = change_log_faults(conn, local_only=False)
                    check(not faults, f"round {rounds}: change log: " + "; ".join(faults[:5]))
                    # The records held, not their values: a message applied again before its
                    # acknowledgement may set a same-second value back until the later one comes again.
                    held = {r[0] for r in conn.execute("SELECT id FROM contacts")}
                    check(held in whole_messages,
                          f"round {rounds}: the contacts are not the peer's after a whole number of messages")
                    check(held <= peer_ids | {r[0] for r in conn.execute(
                        "SELECT entity_id FROM sync_oplog WHERE entity_type = 'contact'")},
                          f"round {rounds}: the device holds contacts nobody made")
                finally:
                    conn.close()
            check(record_tables(victim.db_path) == record_tables(peer.db_path), "after the backlog the devices differ")
        finally:
            relay.stop()
    print(f"kill sync: {kills} kills while applying a backlog of {changes} changes survived, devices equal, seed {seed}")


if __name__ == "__main__":
    run_main(main)
