"""Crash safety of the relay: devices of one account push to each other and pull and acknowledge
while the relay is killed with SIGKILL at random moments and restarted on the same port and file.
Every push that the relay confirmed as stored is delivered to each of its targets (no acknowledged
message is lost), no device ever receives a message addressed to another device or naming another
sender, and a message that was acknowledged and confirmed removed is not delivered again.

usage: kill_relay_test.py BUILD_DIR [KILLS]"""
import base64
import json
import random
import sys
import tempfile
import threading
import time

from harness import Relay, check, run_main, seed_from_env, soak

USER = {"username": "relay-kill", "password": "kill-pw-123"}


def payload(sender, targets, n):
    text = json.dumps({"from": sender, "to": targets, "n": n}).encode()
    return base64.b64encode(text).decode()


def read_payload(text):
    return json.loads(base64.b64decode(text))


class Device:
    def __init__(self, device_id):
        self.device_id = device_id
        self.confirmed = set()  # n of pushes to this device that the relay confirmed stored
        self.delivered = {}  # message id -> n, everything pull ever answered
        self.removed = set()  # message ids whose acknowledgement the relay confirmed
        self.again = []  # message ids delivered after their removal was confirmed

    def auth(self):
        return dict(USER, device_id=self.device_id)


def push_loop(relay, devices, sender, rng, stop, counter, lock, errors):
    while not stop.is_set():
        targets = rng.sample([d for d in devices if d is not sender], rng.randint(1, len(devices) - 1))
        with lock:
            counter[0] += 1
            n = counter[0]
        ids = [t.device_id for t in targets]
        body = dict(sender.auth(), targets=[{"target_device_id": t, "encrypted_payload": payload(sender.device_id, ids, n)}
                                            for t in ids])
        try:
            status, reply = relay.post("/devices/sync-push", body, timeout=10)
        except OSError:
            continue  # the relay is down: unknown whether it stored, and nothing is claimed
        if status == 200:
            if not (isinstance(reply, dict) and reply.get("stored") == len(ids)):
                errors.append(f"push answered 200 with {reply!r} for {len(ids)} targets")
                continue
            with lock:
                for t in targets:
                    t.confirmed.add(n)
        elif status != 500:
            errors.append(f"push answered {status}")


def pull_once(relay, device, errors, ack=True):
    status, reply = relay.post("/devices/sync-pull", device.auth(), timeout=10)
    if status != 200:
        if status != 500:
            errors.append(f"pull answered {status}")
        return 0
    messages = reply["messages"]
    for m in messages:
        data = read_payload(m["encrypted_payload"])
        if device.device_id not in data["to"] or m["sender_device_id"] != data["from"]:
            errors.append(f"{device.device_id} received {data} from {m['sender_device_id']}")
        if m["id"] in device.removed:
            device.again.append(m["id"])
        device.delivered[m["id"]] = data["n"]
    if ack and messages:
        ids = [m["id"] for m in messages]
        status, _ = relay.post("/devices/sync-ack", dict(device.auth(), message_ids=ids), timeout=10)
        if status == 200:
            device.removed.update(ids)
    return len(messages)


def pull_loop(relay, device, stop, errors):
    while not stop.is_set():
        try:
            pull_once(relay, device, errors)
        except OSError:
            time.sleep(0.01)


def main():
    build_dir = sys.argv[1]
    kills = int(sys.argv[2]) if len(sys.argv) > 2 else (60 if soak() else 8)
    seed = seed_from_env("kill relay")
    rng = random.Random(seed)
    with tempfile.TemporaryDirectory(prefix="tovrell-kill-relay-") as home:
        relay = Relay(build_dir, f"{home}/relay.db").start()
        devices = [Device(f"device-{i}-{seed}") for i in range(3)]
        for d in devices:
            status, _ = relay.post("/devices/register", dict(USER, device_id=d.device_id, device_name=d.device_id,
                                                             identity_key="a2V5"))
            check(status == 200, f"register {d.device_id}: {status}")
        errors = []
        lock = threading.Lock()
        counter = [0]
        for round_no in range(1, kills + 1):
            stop = threading.Event()
            threads = [threading.Thread(target=push_loop, args=(relay, devices, d, random.Random(rng.random()), stop,
                                                                counter, lock, errors)) for d in devices]
            threads += [threading.Thread(target=pull_loop, args=(relay, d, stop, errors)) for d in devices]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(0.1, 0.8))
            relay.kill()
            stop.set()
            for t in threads:
                t.join()
            relay.start()
            check(not errors, f"round {round_no}: " + "; ".join(errors[:5]))
        # Drain: every confirmed push must come out for its target.
        for d in devices:
            while pull_once(relay, d, errors):
                pass
            check(not errors, "; ".join(errors[:5]))
            got = set(d.delivered.values())
            lost = d.confirmed - got
            check(not lost, f"{d.device_id}: {len(lost)} confirmed messages never delivered, e.g. {sorted(lost)[:5]}")
            check(not d.again, f"{d.device_id}: {len(d.again)} messages delivered again after their removal")
        relay.stop()
        confirmed = sum(len(d.confirmed) for d in devices)
    print(f"kill relay: {kills} kills survived, {confirmed} confirmed deliveries all arrived, seed {seed}")


if __name__ == "__main__":
    run_main(main)
