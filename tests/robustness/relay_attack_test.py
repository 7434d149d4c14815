"""The relay against hostile clients on loopback, one row per attack: slow header senders, chunked and
oversized bodies, floods of headers, password guessing from many connections, log-in timing, huge
acknowledgements and pushes next to other accounts' pulls, queue and device quotas, kept-alive
latency and cross-origin log-ins. Each row prints what it measured and the condition it must meet.

A bystander account pulls all along; the relay's resident memory is sampled all along.

usage: relay_attack_test.py BUILD_DIR [--relay PATH] [--measure-only]
  --relay PATH     the relay program to attack (default BUILD_DIR/tovrell-relay)
  --measure-only   print the figures without judging them, and start the relay with no options
                   (for a relay that predates them)
ROBUST_SOAK=1 runs the long form: more connections, larger bodies, longer attacks, default quotas."""
import http.client
import json
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from harness import Failure, run_main, soak

LONG = soak()
ORIGIN = "tovrell://localhost"


class Relay:
    """A relay process on a free loopback port; `prefix` runs it under another command (such as prlimit)."""

    def __init__(self, program, db_path, args, prefix=()):
        self.port = 0
        self.stderr_path = db_path + ".stderr"
        self.log = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(list(prefix) + [program, "--listen", "127.0.0.1:0", "--db", db_path] + list(args),
                                     stdout=subprocess.PIPE, stderr=self.log)
        line = self.proc.stdout.readline().decode()
        if not line.startswith("listening on "):
            raise Failure(f"relay did not start: {line!r}")
        self.port = int(line.strip().rsplit(":", 1)[1])

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def rss_mb(self):
        try:
            with open(f"/proc/{self.proc.pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) / 1024
        except OSError:
            pass
        return 0.0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Client:
    """Requests from one loopback source address; a new connection each time unless kept."""

    def __init__(self, relay, source="127.0.0.1", timeout=30):
        self.relay = relay
        self.source = source
        self.timeout = timeout

    def connect(self):
        return http.client.HTTPConnection("127.0.0.1", self.relay.port, timeout=self.timeout,
                                          source_address=(self.source, 0))

    def post(self, path, body, headers=None, conn=None):
        """(status, body bytes, headers); status 0 when the connection failed."""
        own = conn is None
        conn = conn or self.connect()
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        try:
            conn.request("POST", path, body=data, headers=dict({"Content-Type": "application/json"}, **(headers or {})))
            reply = conn.getresponse()
            return reply.status, reply.read(), dict(reply.getheaders())
        except (OSError, http.client.HTTPException):
            return 0, b"", {}
        finally:
            if own:
                conn.close()


def auth(user, device):
    return {"username": user, "password": f"pw-{user}", "device_id": device}


def register(client, user, device, password=None):
    body = {"device_id": device, "device_name": device, "username": user, "password": password or f"pw-{user}",
            "identity_key": "a2V5"}
    return client.post("/devices/register", body)[0]


class Watch(threading.Thread):
    """The bystander's pulls and the relay's memory, sampled until stopped."""

    def __init__(self, relay):
        super().__init__(daemon=True)
        self.relay = relay
        self.client = Client(relay, timeout=20)
        self.samples = []  # (start time, seconds or None for a failure)
        self.memory = []  # (time, MB)
        self.halt = threading.Event()
        self.inflight = None  # when the pull under way began

    def run(self):
        def memory():
            while not self.halt.is_set():
                self.memory.append((time.monotonic(), self.relay.rss_mb()))
                time.sleep(0.02)
        threading.Thread(target=memory, daemon=True).start()
        while not self.halt.is_set():
            start = time.monotonic()
            self.inflight = start
            status = self.client.post("/devices/sync-pull", auth("bystander", "by-1"))[0]
            self.samples.append((start, time.monotonic() - start if status == 200 else None))
            self.inflight = None
            time.sleep(0.05)

    def window(self, start, end):
        taken = [s for s in self.samples if start <= s[0] <= end]
        # A pull still waiting at the end of the window counts with the time it has waited so far.
        late = [s for s in self.samples if s[0] < start and s[1] is not None and s[0] + s[1] > start]
        times = [s[1] for s in taken + late if s[1] is not None]
        inflight = self.inflight
        if inflight is not None and inflight <= end:
            times.append(time.monotonic() - inflight)
        failed = sum(1 for s in taken if s[1] is None)
        before = [m for t, m in self.memory if t < start][-1:]
        peak = max([m for t, m in self.memory if start <= t <= end + 0.1] + before, default=0.0)
        return {"pulls": len(taken), "failed": failed, "slowest_s": max(times, default=0.0), "rss_peak_mb": peak}


class Table:
    def __init__(self, judge):
        self.judge = judge
        self.failures = []

    def row(self, number, attack, measured, condition, holds):
        verdict = "" if not self.judge else ("  [holds]" if holds else "  [FAILS]")
        print(f"row {number}: {attack}\n    measured: {measured}\n    must: {condition}{verdict}", flush=True)
        if self.judge and not holds:
            self.failures.append(number)


def slow_headers(relay, watch, table, connections, seconds, interval):
    socks = []
    for _ in range(connections):
        # From an address of the attacker's own: the bystander's address has its own connection cap.
        s = socket.create_connection(("127.0.0.1", relay.port), timeout=5, source_address=("127.0.1.1", 0))
        s.sendall(b"POST /devices/sync-pull HTTP/1.1\r\nHost: relay\r\n")
        socks.append(s)
    start = time.monotonic()
    closed_after = []
    n = 0
    while time.monotonic() - start < seconds:
        time.sleep(interval)
        for s in socks:
            if s.fileno() < 0:
                continue
            try:
                s.sendall(b"X-Slow-%d: 1\r\n" % n)
            except OSError:
                closed_after.append(time.monotonic() - start)
                s.close()
        n += 1
    end = time.monotonic()
    for s in socks:
        s.close()
    w = watch.window(start, end)
    table.row(1, f"{connections} connections sending one header line every {interval:g} s for {seconds} s",
              f"bystander pulls {w['pulls']}, failed {w['failed']}, slowest {w['slowest_s'] * 1000:.0f} ms; "
              f"slow connections closed by the relay: {len(closed_after)}/{connections}"
              + (f" (after {min(closed_after):.0f}-{max(closed_after):.0f} s)" if closed_after else ""),
              "bystander answered within 1 s, none failed",
              w["failed"] == 0 and w["slowest_s"] < 1.0)


def chunked_bodies(relay, watch, table, login_mb, push_mb):
    results = []
    start = time.monotonic()

    def send_chunked(path, prefix, megabytes, suffix):
        s = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n".encode())
        chunk = b"A" * (1 << 20)
        sent = 0
        try:
            s.sendall(b"%x\r\n%s\r\n" % (len(prefix), prefix))
            for _ in range(megabytes):
                s.sendall(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                sent += 1
            s.sendall(b"%x\r\n%s\r\n0\r\n\r\n" % (len(suffix), suffix))
            reply = s.recv(200).split(b"\r\n", 1)[0].decode(errors="replace")
        except OSError as e:
            reply = f"connection closed after {sent} MB ({e.__class__.__name__})"
        s.close()
        results.append((path, megabytes, reply))

    send_chunked("/devices/login", b'{"username":"bystander","password":"', login_mb, b'"}')
    push = json.dumps(dict(auth("bystander", "by-1"))).encode()[:-1] + \
        b',"targets":[{"target_device_id":"by-2","encrypted_payload":"'
    send_chunked("/devices/sync-push", push, push_mb, b'"}]}')
    end = time.monotonic()
    w = watch.window(start, end)
    stored = Client(relay).post("/devices/sync-pull", auth("bystander", "by-2"))
    count = len(json.loads(stored[1])["messages"]) if stored[0] == 200 else -1
    table.row(2, f"chunked bodies: a {login_mb} MB log-in and a {push_mb} MB push",
              "; ".join(f"{p} {mb} MB -> {r}" for p, mb, r in results) +
              f"; messages stored from them {count}; relay peak {w['rss_peak_mb']:.0f} MB; "
              f"bystander slowest {w['slowest_s'] * 1000:.0f} ms, failed {w['failed']}",
              "413, nothing stored, memory under 200 MB, bystander within 1 s",
              all(" 413 " in r or "closed" in r for _, _, r in results) and count == 0 and
              w["rss_peak_mb"] < 200 and w["slowest_s"] < 1.0 and w["failed"] == 0)


def header_flood(relay, watch, table, headers):
    start = time.monotonic()
    s = socket.create_connection(("127.0.0.1", relay.port), timeout=30)
    s.sendall(b"POST /devices/sync-pull HTTP/1.1\r\nHost: relay\r\n")
    line = b"X-Flood-%06d: " + b"F" * 8170 + b"\r\n"
    sent = 0
    try:
        for i in range(headers):
            s.sendall(line % i)
            sent += 1
        s.sendall(b"Content-Length: 2\r\n\r\n{}")
        reply = s.recv(200).split(b"\r\n", 1)[0].decode(errors="replace")
    except OSError as e:
        try:
            reply = s.recv(200).split(b"\r\n", 1)[0].decode(errors="replace") or e.__class__.__name__
        except OSError:
            reply = e.__class__.__name__
    s.close()
    end = time.monotonic()
    w = watch.window(start, end)
    table.row(3, f"{headers} headers of 8 KB on one connection",
              f"sent {sent} headers; reply {reply!r}; relay peak {w['rss_peak_mb']:.0f} MB; "
              f"bystander slowest {w['slowest_s'] * 1000:.0f} ms, failed {w['failed']}",
              "431, memory under 200 MB, bystander within 1 s",
              "431" in reply and w["rss_peak_mb"] < 200 and w["slowest_s"] < 1.0 and w["failed"] == 0)


def guessers(relay, connections, seconds, results):
    """Runs in a process of its own, so that its threads do not slow the bystander's measurements."""
    counts = {}
    lock = threading.Lock()
    until = time.monotonic() + seconds

    def guess(n):
        client = Client(relay, source=f"127.0.4.{n % 250 + 1}", timeout=60)
        i = 0
        while time.monotonic() < until:
            status = client.post("/devices/login", {"username": "victim", "password": f"guess-{n}-{i}"})[0]
            with lock:
                counts[status] = counts.get(status, 0) + 1
            i += 1

    threads = [threading.Thread(target=guess, args=(n,), daemon=True) for n in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    results.put(counts)


def guessing_crowd(relay, watch, table, connections, seconds):
    results = multiprocessing.Queue()
    crowd = multiprocessing.Process(target=guessers, args=(relay, connections, seconds, results), daemon=True)
    start = time.monotonic()
    crowd.start()
    # The bystander's cached log-in, too, next to its pulls.
    logins = []
    while time.monotonic() - start < seconds:
        t0 = time.monotonic()
        status = Client(relay, timeout=30).post("/devices/login", {"username": "bystander",
                                                                    "password": "pw-bystander"})[0]
        logins.append(time.monotonic() - t0 if status == 200 else None)
        time.sleep(0.1)
    end = time.monotonic()
    counts = results.get(timeout=180)
    crowd.join(60)
    w = watch.window(start, end)
    login_times = [x for x in logins if x is not None]
    slowest_login = max(login_times, default=0.0)
    table.row(4, f"{connections} connections guessing one account's password for {seconds} s",
              f"guess answers {dict(sorted(counts.items()))}; bystander pulls slowest {w['slowest_s'] * 1000:.0f} ms "
              f"(failed {w['failed']}), its cached log-ins slowest {slowest_login * 1000:.0f} ms "
              f"(failed {logins.count(None)})",
              "other clients within 1 s, none failed",
              w["failed"] == 0 and w["slowest_s"] < 1.0 and logins.count(None) == 0 and slowest_login < 1.0)


def guessing_budget(relay, table, judge, max_guesses):
    owner = Client(relay, source="127.0.0.1")
    guesser = Client(relay, source="127.0.5.1")
    stranger = Client(relay, source="127.0.5.2")
    right = {"username": "victim5", "password": "pw-victim5"}
    owner.post("/devices/login", right)  # the owner's address has given the right password
    answered = []
    t0 = time.monotonic()
    retry_after = None
    for i in range(max_guesses):
        status, _, headers = guesser.post("/devices/login", {"username": "victim5", "password": f"wrong-{i}"})
        answered.append(status)
        if status == 429:
            retry_after = headers.get("Retry-After")
            break
    rate = len(answered) / (time.monotonic() - t0)
    wrong = answered.count(401)
    locked = stranger.post("/devices/login", right)[0]
    owner_during = owner.post("/devices/login", right)[0]
    later = None
    if retry_after is not None:
        time.sleep(float(retry_after) + 0.5)
        later = stranger.post("/devices/login", right)[0]
    else:
        later = stranger.post("/devices/login", right)[0]
    table.row(5, "password guessing from one address, then the right password from another",
              f"{wrong} wrong guesses answered 401 ({rate:.0f}/s) before "
              + (f"429 with Retry-After {retry_after}" if retry_after else f"none refused in {len(answered)}")
              + f"; right password at once: {locked}; the owner's known address meanwhile: {owner_during}; "
              f"right password after Retry-After: {later}",
              "429 with Retry-After past the budget, the right password 429 until it recovers and 200 after, "
              "the owner's own address unaffected",
              retry_after is not None and 1 <= wrong <= 15 and locked == 429 and later == 200 and owner_during == 200)


def login_timing(relay, table, samples, accounts):
    unknown, wrong = [], []
    for i in range(samples):
        for kind, out in (("wrong", wrong), ("unknown", unknown)):
            source = f"127.0.{6 if kind == 'wrong' else 7}.{i % 250 + 1}"
            user = f"timing-{i % accounts}" if kind == "wrong" else f"ghost-{i}"
            t0 = time.monotonic()
            status = Client(relay, source=source).post("/devices/login", {"username": user, "password": "nope"})[0]
            if status == 401:
                out.append(time.monotonic() - t0)
    mu = statistics.median(unknown) * 1000 if unknown else 0
    mw = statistics.median(wrong) * 1000 if wrong else 0
    gap = abs(mu - mw) / max(mu, mw, 1e-9)
    table.row(6, f"log-in timing, {samples} of each failure",
              f"median unknown user {mu:.1f} ms, wrong password {mw:.1f} ms (gap {gap * 100:.0f}%)",
              "medians within 20% of each other", len(unknown) == len(wrong) == samples and gap <= 0.2)


def send_all(relay, requests, results):
    """Sends every (path, body) at once from threads of this process; puts the replies' statuses."""
    replies = []
    lock = threading.Lock()

    def send(n, path, body):
        # Each from an address of its own: one address may hold only a share of the body budget.
        status = Client(relay, source=f"127.0.8.{n + 1}", timeout=120).post(path, body)[0]
        with lock:
            replies.append((path.rsplit("-", 1)[1], status))

    threads = [threading.Thread(target=send, args=(n,) + request) for n, request in enumerate(requests)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    results.put(replies)


def head_of_line(relay, table, ack_ids, pushes, push_mb):
    samples = []
    halt = threading.Event()

    def pulls():
        client = Client(relay, timeout=60)
        while not halt.is_set():
            t0 = time.monotonic()
            status = client.post("/devices/sync-pull", auth("bystander", "by-1"))[0]
            samples.append((time.monotonic() - t0) if status == 200 else None)
            time.sleep(0.01)

    ack = json.dumps(dict(auth("big", "big-2"), message_ids=[f"{i:09d}" for i in range(ack_ids)])).encode()
    payload = "B" * (push_mb << 20)
    push = json.dumps(dict(auth("big", "big-1"), targets=[{"target_device_id": "big-2",
                                                           "encrypted_payload": payload}])).encode()
    results = multiprocessing.Queue()
    # The senders run in a process of their own, so that they do not slow the pulls being measured.
    senders = multiprocessing.Process(target=send_all, args=(relay, [("/devices/sync-ack", ack)] +
                                                             [("/devices/sync-push", push)] * pushes, results),
                                      daemon=True)
    watcher = threading.Thread(target=pulls, daemon=True)
    watcher.start()
    time.sleep(0.3)
    baseline = len(samples)
    senders.start()
    replies = results.get(timeout=300)
    senders.join(60)
    time.sleep(0.2)
    halt.set()
    watcher.join(60)
    during = samples[baseline:]
    times = [x for x in during if x is not None]
    slowest = max(times, default=0.0)
    table.row(7, f"an ack of {ack_ids} made-up ids and {pushes} pushes of {push_mb} MiB at once",
              f"replies {sorted(replies)}; other account's pulls meanwhile {len(during)}, "
              f"slowest {slowest * 1000:.0f} ms, median {statistics.median(times) * 1000 if times else 0:.1f} ms, "
              f"failed {during.count(None)}",
              "other accounts' pulls stall under 100 ms", slowest < 0.1 and during.count(None) == 0)
    # The big account's queue is emptied so that later rows start clean.
    client = Client(relay)
    while True:
        status, body, _ = client.post("/devices/sync-pull", auth("big", "big-2"))
        ids = [m["id"] for m in json.loads(body)["messages"]] if status == 200 else []
        if not ids:
            break
        client.post("/devices/sync-ack", dict(auth("big", "big-2"), message_ids=ids))


def quotas(relay, table, max_messages, max_devices):
    client = Client(relay)
    confirmed = 0
    refused = None
    batch = 50
    n = 0
    while confirmed < max_messages:
        targets = [{"target_device_id": "q-2", "encrypted_payload": f"m-{n + i}"} for i in range(batch)]
        status, body, _ = client.post("/devices/sync-push", dict(auth("quota", "q-1"), targets=targets))
        if status != 200:
            refused = (status, body.decode(errors="replace"))
            break
        n += batch
        confirmed += json.loads(body)["stored"]
    if refused is None:
        # Past the quota by the smallest step.
        status, body, _ = client.post("/devices/sync-push", dict(auth("quota", "q-1"), targets=[
            {"target_device_id": "q-2", "encrypted_payload": f"m-{n}"}]))
        if status != 200:
            refused = (status, body.decode(errors="replace"))
        else:
            confirmed += 1
    got = []
    while True:
        status, body, _ = client.post("/devices/sync-pull", auth("quota", "q-2"))
        messages = json.loads(body)["messages"] if status == 200 else []
        if not messages:
            break
        got += [m["encrypted_payload"] for m in messages]
        client.post("/devices/sync-ack", dict(auth("quota", "q-2"), message_ids=[m["id"] for m in messages]))
    intact = got == [f"m-{i}" for i in range(confirmed)]
    devices = 2
    device_refusal = None
    while devices <= max_devices:
        status = client.post("/devices/register", {"device_id": f"q-{devices + 1}", "device_name": "Q",
                                                   "username": "quota", "password": "pw-quota",
                                                   "identity_key": "a2V5"})
        if status[0] != 200:
            device_refusal = (status[0], status[1].decode(errors="replace"))
            break
        devices += 1
    table.row(8, f"queueing for one device (up to {max_messages}) and enrolling devices (up to {max_devices})",
              f"{confirmed} messages confirmed, then "
              + (f"refused {refused[0]} {refused[1]!r}" if refused else "no refusal")
              + f"; all confirmed delivered intact after: {intact} ({len(got)}); {devices} devices, then "
              + (f"refused {device_refusal[0]} {device_refusal[1]!r}" if device_refusal else "no refusal"),
              "push past the quota refused (507) with nothing lost; device cap refused at registration",
              refused is not None and refused[0] == 507 and intact and device_refusal is not None and
              device_refusal[0] == 403)


def kept_alive(relay, table, requests):
    client = Client(relay)
    conn = client.connect()
    times = []
    for _ in range(requests):
        t0 = time.monotonic()
        status = client.post("/devices/sync-pull", auth("bystander", "by-1"), conn=conn)[0]
        if status == 200:
            times.append(time.monotonic() - t0)
    conn.close()
    rest = times[1:]
    median = statistics.median(rest) * 1000 if rest else 0
    mean = statistics.mean(rest) * 1000 if rest else 0
    table.row(9, f"{requests} pulls on one kept-alive connection",
              f"after the first: median {median:.2f} ms, mean {mean:.2f} ms ({len(times)} answered)",
              "under 2 ms per request", len(times) == requests and median < 2.0)


def cross_origin(relay, table):
    client = Client(relay)
    seen = {}
    for origin in ("https://evil.example", ORIGIN):
        conn = client.connect()
        conn.request("OPTIONS", "/devices/login", headers={"Origin": origin, "Access-Control-Request-Method": "POST"})
        pre = conn.getresponse()
        pre.read()
        conn.close()
        status, _, headers = client.post("/devices/login", {"username": "bystander", "password": "pw-bystander"},
                                         headers={"Origin": origin})
        seen[origin] = (pre.getheader("Access-Control-Allow-Origin"), headers.get("Access-Control-Allow-Origin"))
    table.row(10, "/devices/login called from another web site and from the app's page",
              "; ".join(f"{o}: preflight {a!r}, answer {b!r}" for o, (a, b) in seen.items()),
              "granted to the app's own origin only",
              seen["https://evil.example"] == (None, None) and seen[ORIGIN] == (ORIGIN, ORIGIN))


# Rows 11-17: a relay under many slow clients and bursts, started with a connection cap of 1,024 and a
# 4 MiB body budget (2 MiB bodies) so that the caps are reached quickly. Attackers come from loopback
# addresses of their own (127.0.1x.y), many of them where a per-address cap would otherwise hide the
# total one; a prober pulls from its own address every 0.25 s on a new connection each time.

PRESSURE_OPTIONS = ["--max-connections", "1024", "--max-buffered-bytes", str(4 << 20),
                    "--max-body-bytes", str(2 << 20), "--new-accounts", "10"]
PROBE_SOURCE = "127.0.20.1"


class Probe(threading.Thread):
    """Pulls with a 50 KB body (room it needs in the body budget) every 0.25 s until stopped."""

    def __init__(self, relay):
        super().__init__(daemon=True)
        self.client = Client(relay, source=PROBE_SOURCE, timeout=10)
        self.body = dict(auth("prober", "pr-1"), padding="P" * 50000)
        self.samples = []  # (start, seconds, status)
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            start = time.monotonic()
            status = self.client.post("/devices/sync-pull", self.body)[0]
            self.samples.append((start, time.monotonic() - start, status))
            self.halt.wait(0.25)

    def judge(self, start, end):
        taken = [s for s in self.samples if start <= s[0] <= end]
        late = [s for s in taken if s[2] != 200 or s[1] >= 1.0]
        slowest = max((s[1] for s in taken), default=0.0)
        statuses = sorted({s[2] for s in taken})
        text = f"probe pulls {len(taken)}, slowest {slowest * 1000:.0f} ms, statuses {statuses}, late or failed {len(late)}"
        return text, len(taken) > 0 and not late


def address_of(n, block):
    return f"127.0.{block}.{n % 250 + 1}" if n < 250 else f"127.{block}.{n // 250}.{n % 250 + 1}"


def slow_crowd(port, kind, connections, addresses, seconds, interval, results, block=None):
    """Runs in a process of its own. Keeps `connections` slow connections open from `addresses`
    source addresses (opening a new one whenever the relay closes one) for `seconds`. `block` picks the
    addresses' range; by default each kind has its own."""
    block = block or (11 if kind == "headers" else 12)
    sources = [address_of(n, block) for n in range(addresses)]
    head = (b"POST /devices/sync-pull HTTP/1.1\r\nHost: relay\r\n" if kind == "headers" else
            b"POST /devices/sync-push HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
            b"Content-Length: 33000000\r\n\r\n")
    socks = [None] * connections
    opened = closed = refused = 0

    def open_one(i):
        nonlocal opened, refused
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=2, source_address=(sources[i % addresses], 0))
            s.sendall(head)
            socks[i] = s
            opened += 1
        except OSError:
            socks[i] = None
            refused += 1

    for i in range(connections):
        open_one(i)
    until = time.monotonic() + seconds
    n = 0
    while time.monotonic() < until:
        time.sleep(interval)
        for i, s in enumerate(socks):
            if s is None:
                open_one(i)
                continue
            try:
                s.sendall(b"X-Slow-%d: 1\r\n" % n if kind == "headers" else b"0123456789")
            except OSError:
                closed += 1
                s.close()
                open_one(i)
        n += 1
    for s in socks:
        if s is not None:
            s.close()
    results.put({"opened": opened, "closed by the relay": closed, "refused": refused})


def crowd_row(relay, probe, table, number, kind, connections, addresses, seconds, interval):
    results = multiprocessing.Queue()
    crowd = multiprocessing.Process(target=slow_crowd, args=(relay.port, kind, connections, addresses, seconds,
                                                             interval, results), daemon=True)
    start = time.monotonic()
    crowd.start()
    counts = results.get(timeout=seconds + 120)
    crowd.join(30)
    end = time.monotonic()
    text, holds = probe.judge(start, end)
    what = "header line" if kind == "headers" else "10 body bytes (of a declared 33 MB)"
    table.row(number, f"{connections} slow connections from {addresses} addresses, one {what} every "
              f"{interval:g} s for {seconds} s, connection cap 1,024",
              f"{text}; attackers {counts}", "every probe answered 200 within 1 s", holds)


def burst_then_trickle(relay, probe, table, seconds):
    """Two connections from two addresses send 1.99 MiB of a 2 MiB body at once, then a byte every 3 s."""
    socks = []
    burst = b"A" * (2 * 1024 * 1024 - 20 * 1024)
    for n in range(2):
        s = socket.create_connection(("127.0.0.1", relay.port), timeout=10, source_address=(f"127.0.13.{n + 1}", 0))
        s.sendall(b"POST /devices/sync-push HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n" % (2 * 1024 * 1024))
        s.sendall(burst)
        socks.append(s)
    # A body that has just arrived at full speed cannot be told from a fast sender's: the relay sees
    # it stall once a second has passed without pace, so the probes count from 2 s after the burst.
    start = time.monotonic() + 2.0
    closed_after = []
    begun = time.monotonic()
    while time.monotonic() - begun < seconds:
        time.sleep(3)
        for s in socks:
            if s.fileno() < 0:
                continue
            try:
                s.sendall(b"A")
            except OSError:
                closed_after.append(time.monotonic() - begun)
                s.close()
    end = time.monotonic()
    for s in socks:
        s.close()
    text, holds = probe.judge(start, end)
    # The body in the probes' way is closed for their room at once; the other, while the budget has room
    # for the probes, only once it has kept under the 500 B/s floor for a whole 20 s window (long form).
    closed_needed = 2 if seconds > 22 else 1
    table.row(13, f"two bodies of 1.99 MiB at once into a 4 MiB budget, then a byte every 3 s for {seconds} s",
              f"{text} (from 2 s after the burst); trickling connections closed by the relay: {len(closed_after)}/2"
              + (f" (after {min(closed_after):.0f}-{max(closed_after):.0f} s)" if closed_after else ""),
              "every probe answered 200 within 1 s; the trickling body in their way closed"
              + (", the other within the 20 s floor window" if closed_needed == 2 else ""),
              holds and len(closed_after) >= closed_needed)


def parallel_guesses(relay, table):
    """Nine wrong passwords, then eight at once from eight addresses with one failure left."""
    t0 = time.monotonic()
    for n in range(9):
        Client(relay, source=f"127.0.14.{n + 1}").post("/devices/login", {"username": "guessed", "password": f"w{n}"})
    barrier = threading.Barrier(8)
    statuses = []
    lock = threading.Lock()

    def guess(n):
        client = Client(relay, source=f"127.0.14.{n + 21}")
        conn = client.connect()
        conn.connect()
        barrier.wait()
        status = client.post("/devices/login", {"username": "guessed", "password": f"x{n}"}, conn=conn)[0]
        conn.close()
        with lock:
            statuses.append(status)

    threads = [threading.Thread(target=guess, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    # The default budget: 10 failures, one more every 30 s.
    remainder = 1 + int((time.monotonic() - t0) / 30)
    checked = statuses.count(401)
    table.row(14, "9 wrong passwords, then 8 at once from 8 addresses with 1 failure left in the budget",
              f"answers {sorted(statuses)}: {checked} checked, budget remainder {remainder}",
              "at most the remainder checked, the rest 429", checked <= remainder and
              statuses.count(429) == len(statuses) - checked and len(statuses) == 8)


def first_pulls(relay, table, accounts):
    """Accounts whose password no check has passed yet pull at the same moment, each as the desktop
    client does: a 429 with a Retry-After of at most 10 s is waited out and tried once more."""
    for n in range(accounts):
        if register(Client(relay, source=f"127.0.15.{n + 1}"), f"first-{n}", f"f-{n}") != 200:
            raise Failure(f"could not register first-{n}")
    barrier = threading.Barrier(accounts)
    outcomes = []
    lock = threading.Lock()

    def cycle(n):
        client = Client(relay, source=f"127.0.15.{n + 1}", timeout=60)
        barrier.wait()
        t0 = time.monotonic()
        status, _, headers = client.post("/devices/sync-pull", auth(f"first-{n}", f"f-{n}"))
        waited = False
        if status == 429 and headers.get("Retry-After", "").isdigit() and int(headers["Retry-After"]) <= 10:
            time.sleep(int(headers["Retry-After"]))
            waited = True
            status = client.post("/devices/sync-pull", auth(f"first-{n}", f"f-{n}"))[0]
        with lock:
            outcomes.append((status, waited, time.monotonic() - t0))

    threads = [threading.Thread(target=cycle, args=(n,)) for n in range(accounts)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    ok = sum(1 for s, _, _ in outcomes if s == 200)
    table.row(15, f"{accounts} accounts make their first pull at the same moment",
              f"{ok} of {len(outcomes)} answered 200, {sum(1 for _, w, _ in outcomes if w)} after waiting out a 429; "
              f"slowest {max((t for _, _, t in outcomes), default=0):.1f} s",
              "every first pull succeeds within its cycle", ok == accounts)


def slow_readers(relay, table, readers, megabytes):
    """Accounts with large queues pull and then read their answers slowly."""
    chunk = "R" * ((2 << 20) - 4096)
    for n in range(readers):
        client = Client(relay, source=f"127.0.16.{n + 1}")
        user = f"reader-{n}"
        for device in ("rd-a", "rd-b"):
            if register(client, user, f"{device}-{n}") != 200:
                raise Failure(f"could not register {user}")
        for _ in range(megabytes // 2):
            status = client.post("/devices/sync-push", dict(auth(user, f"rd-a-{n}"), targets=[
                {"target_device_id": f"rd-b-{n}", "encrypted_payload": chunk}]))[0]
            if status != 200:
                raise Failure(f"could not queue for {user}: {status}")
    base = relay.rss_mb()
    peak = [base]
    halt = threading.Event()

    def memory():
        while not halt.is_set():
            peak[0] = max(peak[0], relay.rss_mb())
            time.sleep(0.02)

    sampler = threading.Thread(target=memory, daemon=True)
    sampler.start()
    socks = []
    for n in range(readers):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.bind((f"127.0.16.{n + 1}", 0))
        s.connect(("127.0.0.1", relay.port))
        body = json.dumps(auth(f"reader-{n}", f"rd-b-{n}")).encode()
        s.sendall(b"POST /devices/sync-pull HTTP/1.1\r\nHost: relay\r\nContent-Type: application/json\r\n"
                  b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
        socks.append(s)
    time.sleep(3)  # nobody reads: the answers wait at the relay
    other = Client(relay, source=PROBE_SOURCE).post("/devices/sync-pull", auth("prober", "pr-1"))[0]
    statuses = []
    for s in socks:
        s.settimeout(30)
        try:
            statuses.append(int(s.recv(64).split(b" ")[1]))
        except (OSError, IndexError, ValueError):
            statuses.append(0)
        s.close()
    halt.set()
    sampler.join(5)
    table.row(16, f"{readers} clients leave pull answers of up to {megabytes} MiB unread",
              f"relay {base:.0f} MB before, peak {peak[0]:.0f} MB; answers {sorted(statuses)}; another client's pull {other}",
              "relay memory under 200 MB", peak[0] < 200 and other == 200)


def account_flood(relay, table, attempts):
    client = Client(relay, source="127.0.17.1")
    statuses, retry_after = [], None
    for n in range(attempts):
        status, _, headers = client.post("/devices/register", {
            "device_id": f"flood-{n}", "device_name": "F", "username": f"flood-{n}", "password": "pw",
            "identity_key": "a2V5"})
        statuses.append(status)
        if status == 429 and retry_after is None:
            retry_after = headers.get("Retry-After")
    other = register(Client(relay, source="127.0.17.2"), "not-flood", "nf-1")
    table.row(17, f"one address registers {attempts} new accounts",
              f"{statuses.count(200)} created, then {statuses.count(429)} answered 429 (Retry-After {retry_after} s); "
              f"another address meanwhile: {other}",
              "429 with Retry-After past the budget, other addresses unaffected",
              statuses[:10] == [200] * 10 and statuses[10:] == [429] * (attempts - 10) and retry_after is not None
              and other == 200)


def pressure_rows(program, tmp, table, judge):
    relay = Relay(program, os.path.join(tmp, "pressure.db"), PRESSURE_OPTIONS if judge else [])
    try:
        if register(Client(relay, source=PROBE_SOURCE), "prober", "pr-1") != 200:
            raise Failure("could not register the prober")
        probe = Probe(relay)
        probe.start()
        crowd_row(relay, probe, table, 11, "headers", 3000 if LONG else 1500, 100, 30 if LONG else 6, 2)
        crowd_row(relay, probe, table, 12, "bodies", 3000 if LONG else 1500, 100, 30 if LONG else 6, 2)
        burst_then_trickle(relay, probe, table, 30 if LONG else 10)
        probe.halt.set()
        probe.join(15)
        parallel_guesses(relay, table)
        first_pulls(relay, table, 16)
        slow_readers(relay, table, 12, 16 if LONG else 6)
        account_flood(relay, table, 12)
    finally:
        relay.stop()


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    build = args[0]
    program = os.path.join(build, "tovrell-relay")
    if "--relay" in args:
        program = args[args.index("--relay") + 1]
    judge = "--measure-only" not in args
    quota = 10000 if LONG else 500
    options = [] if not judge else [
        "--header-timeout", "5", "--account-refill", "2", "--address-refill", "2",
        "--queue-max-messages", str(quota)]
    table = Table(judge)
    with tempfile.TemporaryDirectory() as tmp:
        relay = Relay(program, os.path.join(tmp, "relay.db"), options)
        started = time.monotonic()
        try:
            client = Client(relay)
            for user, devices in (("bystander", ["by-1", "by-2"]), ("victim", ["v-1"]), ("victim5", ["v5-1"]),
                                  ("big", ["big-1", "big-2"]), ("quota", ["q-1", "q-2"])):
                for device in devices:
                    if register(client, user, device) != 200:
                        raise Failure(f"could not register {user}/{device}")
            accounts = 20
            for i in range(accounts):
                register(client, f"timing-{i}", f"t-{i}")
            watch = Watch(relay)
            watch.start()
            time.sleep(0.3)
            slow_headers(relay, watch, table, 64 if LONG else 8, 60 if LONG else 8, 4 if LONG else 1)
            chunked_bodies(relay, watch, table, 1024 if LONG else 256, 300 if LONG else 100)
            header_flood(relay, watch, table, 100000 if LONG else 20000)
            guessing_crowd(relay, watch, table, 100 if LONG else 32, 30 if LONG else 5)
            watch.halt.set()
            guessing_budget(relay, table, judge, 400 if LONG else 40)
            login_timing(relay, table, 40 if LONG else 30, accounts)
            head_of_line(relay, table, 2500000, 4 if LONG else 2, 30)
            quotas(relay, table, quota if judge else (20000 if LONG else 2000), 64 if judge else 100)
            kept_alive(relay, table, 1000 if LONG else 100)
            cross_origin(relay, table)
            # The database and its WAL (there while the relay runs) are the owner's alone.
            modes = {name: oct(os.stat(os.path.join(tmp, name)).st_mode & 0o777)
                     for name in ("relay.db", "relay.db-wal", "relay.db-shm") if os.path.exists(os.path.join(tmp, name))}
        finally:
            relay.stop()
        pressure_rows(program, tmp, table, judge)
        print(f"files at rest: {modes}; {time.monotonic() - started:.0f} s in all", flush=True)
        if judge and any(m != "0o600" for m in modes.values()):
            table.failures.append("files")
    if table.failures:
        print(f"relay attack: rows failing: {table.failures}")
        return 1
    print("relay attack: every row holds" if judge else "relay attack: measured")
    return 0


if __name__ == "__main__":
    run_main(main, fail_prefix="FAIL", fail_stream=sys.stdout)
