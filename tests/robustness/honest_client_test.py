"""The relay never shuts out an honest user, one row per case of the field report, against the real
relay program on loopback (clients from addresses 127.0.x.y of their own):

  2  a stranger guesses the owner's password from many addresses: the owner's registered device, from
     new addresses each time, is answered on every pull and log-in; the stranger's guesses stay bounded
  3  an office behind one address: others' mistyped log-ins never refuse a colleague's device
  4  under an open-file limit of 1,024 the relay lowers its connection cap and says so; a crowd of slow
     header senders is shed at that cap, an honest device's cycles stay under a second and nothing
     fails with a database error
  5  a crowd of large bodies keeping pace fills the body budget: the honest device's cycles all succeed
  6  options that cannot work, and unknown ones, are refused at start naming the option
  7  whatever answers on the relay's address sends a pull answer of 1 GiB: the device ends the exchange
     with a clear error, applies nothing, and its memory stays bounded

ROBUST_SOAK=1 runs the long forms (longer attacks, larger crowds, the default body budget).
usage: honest_client_test.py BUILD_DIR [--rows 2,3,...]  (rows 4 and 5 judge latencies: run them alone)"""
import http.server
import json
import multiprocessing
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import Driver, Failure, enrol, run_main, soak
from relay_attack_test import Client, Relay, Table, address_of, auth, register, slow_crowd

LONG = soak()
PASSWORD = "honest-pw-123"


class RelayProcess(Relay):
    def __init__(self, build, db_path, args=(), prefix=()):
        super().__init__(os.path.join(build, "tovrell-relay"), db_path, args, prefix)


def honest_cycles(driver, user, seconds, halt=None):
    """Creates a note and syncs, again and again: [(seconds, errors)]."""
    cycles = []
    until = time.monotonic() + seconds
    n = 0
    while time.monotonic() < until and not (halt and halt.is_set()):
        driver.value("create_note", {"data": {"title": f"honest-{n}", "body": "b" * 2000}, "userId": user})
        t0 = time.monotonic()
        result = driver.value("sync_now", {})
        cycles.append((time.monotonic() - t0, result["errors"]))
        n += 1
        time.sleep(0.2)
    return cycles


# ---- row 2 -------------------------------------------------------------------------------------------

def stranger(port, user, guesses, per_second, device, results):
    """`guesses` guesses, `per_second` a second, each from another address; naming `device` when given."""
    counts = {}
    for i in range(guesses):
        t0 = time.monotonic()
        body = {"username": user, "password": f"guess-{i}"}
        if device:
            body["device_id"] = device
        status = Client(type("R", (), {"port": port})(), source=address_of(i % 200, 31)).post("/devices/login", body)[0]
        counts[status] = counts.get(status, 0) + 1
        time.sleep(max(0.0, 1.0 / per_second - (time.monotonic() - t0)))
    results.put(counts)


def guessing_stranger(build, tmp, table):
    relay = RelayProcess(build, os.path.join(tmp, "row2.db"))
    try:
        client = Client(relay)
        for device in ("own-phone", "own-laptop"):
            if register(client, "owner", device) != 200:
                raise Failure("could not register the owner")
        # Once a second for 90 s in the long form; twice a second for 8 s in the short one.
        rate = 1 if LONG else 2
        seconds = 90 if LONG else 8
        guesses = seconds * rate
        results = multiprocessing.Queue()
        guesser = multiprocessing.Process(target=stranger, args=(relay.port, "owner", guesses, rate, None, results))
        guesser.start()
        time.sleep(12 / rate)  # the account's budget is spent by then
        statuses = []
        n = 0
        while guesser.is_alive():
            phone = Client(relay, source=f"127.0.32.{n % 250 + 1}")  # the phone's address changes each time
            statuses.append(phone.post("/devices/sync-pull", auth("owner", "own-phone"))[0])
            statuses.append(phone.post("/devices/login", dict(auth("owner", "own-phone")))[0])
            n += 1
            time.sleep(0.5)
        counts = results.get(timeout=30)
        guesser.join(10)
        # Without a device the owner's right password shares the stranger's budget: refused while it is
        # spent (measured only: a unit refilled just then lets it through).
        plain = Client(relay, source="127.0.33.1").post("/devices/login", {"username": "owner",
                                                                            "password": "pw-owner"})[0]
        bound = 10 + seconds / 30 + 1
        table.row(2, f"a stranger guesses the owner's password {rate} a second from 200 addresses for {seconds} s; "
                  "the owner's phone pulls and logs in from a new address every 0.5 s",
                  f"guesses answered {dict(sorted(counts.items()))}; the phone's answers {sorted(set(statuses))} "
                  f"({len(statuses)} requests); the right password from a new address without a device: {plain}",
                  f"every request of the phone answered 200; at most {bound:.0f} guesses checked (401), the rest 429",
                  set(statuses) == {200} and counts.get(401, 0) <= bound and
                  counts.get(401, 0) + counts.get(429, 0) == guesses)

        # A stranger who knows the laptop's id: guesses in its name are bounded by its own budget, and
        # refuse the laptop alone.
        results = multiprocessing.Queue()
        knowing = multiprocessing.Process(target=stranger, args=(relay.port, "owner", 14, 2, "own-laptop", results))
        knowing.start()
        knowing.join(60)
        counts = results.get(timeout=30)
        laptop = Client(relay, source="127.0.34.1").post("/devices/sync-pull", auth("owner", "own-laptop"))[0]
        phone = Client(relay, source="127.0.34.2").post("/devices/sync-pull", auth("owner", "own-phone"))[0]
        table.row("2b", "the stranger knows the laptop's device id and makes 14 guesses in its name, 2 a second",
                  f"guesses answered {dict(sorted(counts.items()))}; then the laptop's pull {laptop}, "
                  f"the phone's pull {phone}",
                  "at most 11 guesses checked; the laptop refused (429), the phone answered 200",
                  counts.get(401, 0) <= 11 and laptop == 429 and phone == 200)
    finally:
        relay.stop()


# ---- row 3 -------------------------------------------------------------------------------------------

def office(build, tmp, table):
    relay = RelayProcess(build, os.path.join(tmp, "row3.db"))
    try:
        office_address = "127.0.40.1"
        colleagues = 20
        for n in range(colleagues):
            # Each set up at home; half of them have also logged in at the office before.
            if register(Client(relay, source=f"127.0.41.{n + 1}"), f"colleague-{n}", f"col-{n}") != 200:
                raise Failure(f"could not register colleague-{n}")
            if n % 2 == 0:
                Client(relay, source=office_address).post("/devices/login", {"username": f"colleague-{n}",
                                                                             "password": f"pw-colleague-{n}"})
        typos = []
        for n in range(30):
            typos.append(Client(relay, source=office_address).post(
                "/devices/login", {"username": f"colleage-{n % 3}", "password": "typo"})[0])
        statuses = []
        for n in range(colleagues):
            client = Client(relay, source=office_address)
            statuses.append(client.post("/devices/sync-pull", auth(f"colleague-{n}", f"col-{n}"))[0])
            statuses.append(client.post("/devices/login", auth(f"colleague-{n}", f"col-{n}"))[0])
        more = Client(relay, source=office_address).post("/devices/login", {"username": "colleage-0",
                                                                             "password": "typo"})[0]
        table.row(3, f"30 mistyped log-ins over 3 user names from an office address, then {colleagues} colleagues' "
                  "devices pull and log in from it",
                  f"typos answered {sorted(set(typos))}, one more typo {more}; colleagues' answers "
                  f"{sorted(set(statuses))} ({len(statuses)} requests)",
                  "every colleague's request answered 200; further typos from the address 429",
                  set(statuses) == {200} and more == 429)
    finally:
        relay.stop()


# ---- row 4 -------------------------------------------------------------------------------------------

def raise_file_limit(connections):
    """Room for `connections` sockets in this process, as far as the hard limit allows."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(hard, connections + 256)
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def header_crowd(port, connections, addresses, seconds, results):
    """In a process of its own: slow header senders from many addresses, a header line a second each,
    reopened whenever closed."""
    raise_file_limit(connections)
    slow_crowd(port, "headers", connections, addresses, seconds, 1, results, block=42)


def low_file_limit(build, tmp, table):
    relay = RelayProcess(build, os.path.join(tmp, "row4.db"), prefix=["prlimit", "--nofile=1024:1024", "--"])
    try:
        time.sleep(0.2)
        said = [line for line in relay.stderr().splitlines() if "connection cap" in line]
        laptop = Driver(build, os.path.join(tmp, "row4-laptop"), relay.url, name="row4-laptop").start()
        desk = Driver(build, os.path.join(tmp, "row4-desk"), relay.url, name="row4-desk").start()
        try:
            user = enrol(laptop, PASSWORD, "laptop")
            enrol(desk, PASSWORD, "desk")
            laptop.value("sync_now", {})
            seconds = 30 if LONG else 6
            results = multiprocessing.Queue()
            crowd = multiprocessing.Process(target=header_crowd, args=(relay.port, 1500, 100, seconds, results))
            crowd.start()
            time.sleep(1.5)  # the crowd is in
            cycles = honest_cycles(laptop, user, seconds - 2)
            counts = results.get(timeout=seconds + 60)
            crowd.join(30)
            desk_result = desk.value("sync_now", {})
        finally:
            laptop.stop()
            desk.stop()
        log = relay.stderr()
        failures = [line for line in log.splitlines() if " 500" in line or "unable to open" in line]
        slowest = max((t for t, _ in cycles), default=0.0)
        errors = [e for _, es in cycles for e in es]
        table.row(4, "the relay under an open-file limit of 1,024 (default cap 8,192); 1,500 slow header senders "
                  f"from 100 addresses for {seconds} s; an honest device creates a note and syncs meanwhile",
                  f"start-up says {said}; attackers {counts}; {len(cycles)} honest cycles, slowest "
                  f"{slowest * 1000:.0f} ms, errors {errors[:3]}; the other device's cycle errors "
                  f"{desk_result['errors']}; relay failures {failures[:3]}",
                  "the cap said and lowered, every honest cycle under 1 s without errors, no database error",
                  len(said) == 1 and "open-file limit is 1024" in said[0] and counts["closed by the relay"] > 0
                  and cycles and slowest < 1.0 and not errors and not desk_result["errors"] and not failures)
    finally:
        relay.stop()


# ---- row 5 -------------------------------------------------------------------------------------------

def body_crowd(port, connections, addresses, declared, rate, seconds, results):
    """In a process of its own: pushes of `declared` bytes sent at `rate` bytes a second each, in pace,
    reopened whenever the relay closes one."""
    raise_file_limit(connections)
    sources = [address_of(n, 51) for n in range(addresses)]
    head = (b"POST /devices/sync-push HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % declared)
    socks = [None] * connections
    opened = closed = 0
    tick = 0.25
    chunk = b"A" * int(rate * tick)

    def open_one(i):
        nonlocal opened
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(sources[i % addresses], 0))
            s.setblocking(False)
            s.send(head)
            socks[i] = s
            opened += 1
        except OSError:
            socks[i] = None

    for i in range(connections):
        open_one(i)
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        started = time.monotonic()
        for i, s in enumerate(socks):
            if s is None:
                open_one(i)
                continue
            try:
                s.send(chunk)
            except BlockingIOError:
                pass
            except OSError:
                closed += 1
                s.close()
                open_one(i)
        time.sleep(max(0.0, tick - (time.monotonic() - started)))
    for s in socks:
        if s is not None:
            s.close()
    results.put({"opened": opened, "closed by the relay": closed})


def full_body_budget(build, tmp, table):
    args = [] if LONG else ["--max-buffered-bytes", str(8 << 20), "--max-body-bytes", str(2 << 20)]
    connections, addresses = (600, 100) if LONG else (64, 32)
    declared = (32 << 20) if LONG else (2 << 20)
    relay = RelayProcess(build, os.path.join(tmp, "row5.db"), args)
    try:
        laptop = Driver(build, os.path.join(tmp, "row5-laptop"), relay.url, name="row5-laptop").start()
        desk = Driver(build, os.path.join(tmp, "row5-desk"), relay.url, name="row5-desk").start()
        try:
            user = enrol(laptop, PASSWORD, "laptop")
            enrol(desk, PASSWORD, "desk")
            laptop.value("sync_now", {})
            seconds = 90 if LONG else 12
            results = multiprocessing.Queue()
            crowd = multiprocessing.Process(target=body_crowd, args=(relay.port, connections, addresses, declared,
                                                                     20 << 10, seconds, results))
            crowd.start()
            time.sleep(seconds / 3)  # the budget is full by then
            cycles = honest_cycles(laptop, user, seconds * 2 / 3 - 1)
            counts = results.get(timeout=seconds + 60)
            crowd.join(30)
        finally:
            laptop.stop()
            desk.stop()
        errors = [e for _, es in cycles for e in es]
        table.row(5, f"{connections} pushes of {declared >> 20} MiB from {addresses} addresses at 20 KiB/s each "
                  f"(in pace) into a {8 if not LONG else 256} MiB body budget; an honest device syncs meanwhile",
                  f"attackers {counts}; {len(cycles)} honest cycles, slowest {max(t for t, _ in cycles):.1f} s, "
                  f"failed {sum(1 for _, es in cycles if es)}: {errors[:3]}",
                  "every honest cycle succeeds", cycles and not errors)
    finally:
        relay.stop()


# ---- row 6 -------------------------------------------------------------------------------------------

def refused_options(build, tmp, table):
    cases = [
        (["--max-buffered-bytes", "1"], "--max-buffered-bytes 1 is smaller than one largest body"),
        (["--max-body-bytes", "100000", "--max-buffered-bytes", "1000000", "--max-buffered-bytes-per-address",
          "2000000"],
         "--max-buffered-bytes-per-address 2000000 is larger than the whole body budget"),
        (["--max-answer-bytes", "1000"], "--max-answer-bytes 1000 is smaller than one largest message"),
        (["--max-connections", "10", "--max-connections-per-address", "20"],
         "--max-connections-per-address 20 is larger than the whole connection cap"),
        (["--bogus", "1"], "unknown option --bogus"),
        (["--max-connections", "lots"], "--max-connections lots: expected a whole number from 1 to"),
        (["--db"], "--db needs a value"),
    ]
    outcomes = []
    for args, expected in cases:
        run = subprocess.run([os.path.join(build, "tovrell-relay"), "--listen", "127.0.0.1:0",
                              "--db", os.path.join(tmp, "row6.db")] + args,
                             capture_output=True, timeout=30)
        first = run.stderr.decode(errors="replace").splitlines()[:1]
        outcomes.append((args, run.returncode, first, run.returncode == 2 and not run.stdout
                         and first and expected in first[0]))
    table.row(6, "the relay started with options that cannot work and with wrong ones",
              "; ".join(f"{' '.join(a)} -> {code} {line}" for a, code, line, _ in outcomes),
              "each refused at start (status 2, nothing served) with a message naming the option and why",
              all(ok for *_, ok in outcomes))


# ---- row 7 -------------------------------------------------------------------------------------------

class HugeAnswerRelay(http.server.ThreadingHTTPServer):
    """Answers like a relay, but a pull with 1 GiB of messages, its length announced on the first pull
    and not on later ones (the answer then ends when the connection closes); counts what it sent."""
    daemon_threads = True
    sent = 0
    pulls = 0


class HugeAnswerHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if self.path == "/devices/sync-pull":
            prefix = b'{"messages":[{"id":"m1","sender_device_id":"other","created_at":"t","encrypted_payload":"'
            suffix = b'"}]}'
            total = 1 << 30
            self.server.pulls += 1
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            if self.server.pulls == 1:
                self.send_header("Content-Length", str(len(prefix) + total + len(suffix)))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(prefix)
                block = b"A" * (1 << 20)
                for _ in range(total >> 20):
                    self.wfile.write(block)
                    self.server.sent += len(block)
                self.wfile.write(suffix)
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path == "/devices/register":
            answer = {"device_id": body.get("device_id"), "user_id": "u1", "is_new_user": True}
        elif self.path == "/devices/login":
            answer = {"user_id": "u1", "is_new_user": False, "devices": [
                {"device_id": d, "device_name": d, "registered_at": "t", "last_seen": "t"}
                for d in (body.get("device_id", "me"), "other")]}
        elif self.path == "/devices/sync-push":
            answer = {"stored": len(body.get("targets", []))}
        else:
            answer = {}
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def huge_answer(build, tmp, table):
    server = HugeAnswerRelay(("127.0.0.1", 0), HugeAnswerHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}"
    device = Driver(build, os.path.join(tmp, "row7"), url, name="row7").start()
    try:
        enrol(device, PASSWORD, "laptop")
        t0 = time.monotonic()
        results = [device.value("sync_now", {}) for _ in range(2)]
        seconds = time.monotonic() - t0
        with open(f"/proc/{device.proc.pid}/status") as f:
            peak = [int(line.split()[1]) // 1024 for line in f if line.startswith("VmHWM:")][0]
        notes = device.value("list_notes", {})
    finally:
        device.stop()
        server.shutdown()
        server.server_close()
    pulled = [e for r in results for e in r["errors"] if e.startswith("Pull: ")]
    table.row(7, "whatever answers on the relay's address sends a pull answer of 1 GiB, its length announced, "
              "then not",
              f"two cycles in {seconds:.1f} s, errors {pulled}; the answer's sender got {server.sent >> 20} MiB out; "
              f"the device's peak memory {peak} MB; pulled {[r['pulled'] for r in results]}, notes {len(notes)}",
              "a clear error each time, nothing applied, the device's memory under 300 MB",
              len(pulled) == 2 and all("larger than" in e and "more than a relay ever sends" in e for e in pulled)
              and all(r["pulled"] == 0 for r in results) and not notes and peak < 300)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    build = sys.argv[1]
    rows = {2: guessing_stranger, 3: office, 4: low_file_limit, 5: full_body_budget, 6: refused_options,
            7: huge_answer}
    chosen = sorted(rows)
    if "--rows" in sys.argv:
        chosen = [int(r) for r in sys.argv[sys.argv.index("--rows") + 1].split(",")]
    table = Table(True)
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as tmp:
        for row in chosen:
            rows[row](build, tmp, table)
    print(f"{time.monotonic() - started:.0f} s in all", flush=True)
    if table.failures:
        print(f"honest client: rows failing: {table.failures}")
        return 1
    print("honest client: every row holds")
    return 0


if __name__ == "__main__":
    run_main(main, fail_prefix="FAIL", fail_stream=sys.stdout)
