"""Shared pieces of the robustness suites: a driver process speaking the JSON-lines protocol, a relay
process, the replay seed, and the database checks that every suite runs after a fault.

Every driver gets data and config folders of its own and no session bus, so it keeps its keys in a
file and never touches the desktop's keyring."""
import http.client
import json
import os
import queue
import random
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

RECORD_TABLES = {
    "contact": "contacts",
    "company": "companies",
    "deal": "deals",
    "task": "tasks",
    "note": "notes",
    "calendar_event": "calendar_events",
}

VERBOSE = os.environ.get("ROBUST_VERBOSE") == "1"
ANSWER_TIMEOUT = float(os.environ.get("ROBUST_ANSWER_TIMEOUT", "120"))


def seed_from_env(name):
    """The suite's random seed: ROBUST_SEED when set, else a fresh one. Printed so that a failing run can
    be replayed with ROBUST_SEED=<seed>."""
    text = os.environ.get("ROBUST_SEED")
    seed = int(text) if text else random.SystemRandom().randrange(1, 2**31)
    print(f"{name}: seed {seed} (replay with ROBUST_SEED={seed})", flush=True)
    return seed


def soak():
    """True under `make soak`: the suites run their long forms."""
    return os.environ.get("ROBUST_SOAK") == "1"


def clock_shim_path(build_dir):
    """The library that moves a process's wall clock by TOVRELL_CLOCK_OFFSET_SECONDS (LD_PRELOAD)."""
    return os.path.abspath(os.path.join(build_dir, "libtovrell_clock_shim.so"))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Driver:
    """One tovrell-driver on its own data folder. Answers are matched to requests by id, so task commands
    that answer out of order are fine."""

    def __init__(self, build_dir, home, relay_url=None, name="driver", clock_offset=None):
        self.build_dir = build_dir
        self.home = home
        self.relay_url = relay_url
        self.name = name
        # Seconds this driver's wall clock runs ahead (negative: behind), through the clock shim.
        self.clock_offset = clock_offset
        self.proc = None
        self.next_id = 1
        self.answers = {}
        self.cond = threading.Condition()
        self.closed = False

    @property
    def data_dir(self):
        return os.path.join(self.home, "data", "com.tovrell.app")

    @property
    def db_path(self):
        return os.path.join(self.data_dir, "tovrell.db")

    def start(self):
        os.makedirs(os.path.join(self.home, "data"), exist_ok=True)
        os.makedirs(os.path.join(self.home, "config"), exist_ok=True)
        env = dict(os.environ)
        env["XDG_DATA_HOME"] = os.path.join(self.home, "data")
        env["XDG_CONFIG_HOME"] = os.path.join(self.home, "config")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/tovrell-robustness-bus"
        if self.clock_offset is not None:
            shim = clock_shim_path(self.build_dir)
            check(os.path.exists(shim), f"{shim} is missing: the clock shim is built with the tests")
            env["LD_PRELOAD"] = shim
            env["TOVRELL_CLOCK_OFFSET_SECONDS"] = str(int(self.clock_offset))
        args = [os.path.join(self.build_dir, "tovrell-driver")]
        if self.relay_url:
            args += ["--relay", self.relay_url]
        self.stderr = open(os.path.join(self.home, f"{self.name}.stderr"), "ab")
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=env)
        self.answers = {}
        self.closed = False
        threading.Thread(target=self._read, args=(self.proc,), daemon=True).start()
        return self

    def _read(self, proc):
        for line in proc.stdout:
            try:
                answer = json.loads(line)
            except ValueError:
                answer = {"id": None, "ok": False, "error": "driver wrote a line that is not JSON: %r" % line[:200]}
            with self.cond:
                self.answers.setdefault(answer.get("id"), []).append(answer)
                self.cond.notify_all()
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def send_line(self, raw):
        """Writes one raw request line (bytes, without the line end)."""
        self.proc.stdin.write(raw + b"\n")
        self.proc.stdin.flush()

    def send(self, cmd, args=None):
        """Sends a command without waiting; returns its id."""
        rid = self.next_id
        self.next_id += 1
        request = {"id": rid, "cmd": cmd}
        if args is not None:
            request["args"] = args
        if VERBOSE:
            print(f"{self.name} -> {rid} {cmd[:40]} {json.dumps(args)[:120]}", file=sys.stderr, flush=True)
        self.send_line(json.dumps(request).encode())
        return rid

    def wait(self, rid, timeout=ANSWER_TIMEOUT):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.answers.get(rid):
                if self.closed:
                    raise Failure(f"{self.name} ended (status {self.proc.poll()}) before answering request {rid}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"{self.name} did not answer request {rid} within {timeout:.0f} s (a hang)")
                self.cond.wait(left)
            return self.answers[rid].pop(0)

    def next_answer(self, timeout=ANSWER_TIMEOUT):
        """The next answer of any id (for lines whose id the driver cannot read)."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for rid, waiting in self.answers.items():
                    if waiting:
                        return waiting.pop(0)
                if self.closed:
                    raise Failure(f"{self.name} ended (status {self.proc.poll()}) before answering")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure(f"{self.name} did not answer within {timeout:.0f} s (a hang)")
                self.cond.wait(left)

    def answered(self, rid):
        with self.cond:
            return bool(self.answers.get(rid))

    def call(self, cmd, args=None, timeout=ANSWER_TIMEOUT):
        return self.wait(self.send(cmd, args), timeout)

    def value(self, cmd, args=None, timeout=ANSWER_TIMEOUT):
        answer = self.call(cmd, args, timeout)
        check(answer.get("ok"), f"{self.name}: {cmd} failed: {str(answer.get('error'))[:300]}")
        return answer["value"]

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def kill(self):
        if self.alive():
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.stderr.close()

    def stop(self, timeout=ANSWER_TIMEOUT):
        """Ends input and waits for the driver to finish its work and exit."""
        if self.proc is None:
            return
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure(f"{self.name} did not exit within {timeout:.0f} s after its input ended")
        self.stderr.close()
        check(status == 0, f"{self.name} exited with status {status}")


class Relay:
    """One tovrell-relay process on loopback. A restart keeps the port and the database file."""

    def __init__(self, build_dir, db_path, port=0, args=()):
        self.build_dir = build_dir
        self.db_path = db_path
        self.port = port
        self.args = list(args)  # further command-line options, such as limits
        self.proc = None

    def start(self):
        deadline = time.monotonic() + 30
        while True:
            self.log = open(self.db_path + ".stderr", "ab")
            self.proc = subprocess.Popen(
                [os.path.join(self.build_dir, "tovrell-relay"), "--listen", f"127.0.0.1:{self.port}", "--db", self.db_path]
                + self.args,
                stdout=subprocess.PIPE, stderr=self.log)
            line = self.proc.stdout.readline().decode()
            if line.startswith("listening on "):
                self.port = int(line.strip().rsplit(":", 1)[1])
                return self
            self.proc.wait()
            self.log.close()
            # The port of a killed relay can stay taken for a moment.
            check(time.monotonic() < deadline, f"relay did not start: status {self.proc.returncode}")
            time.sleep(0.2)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        if self.proc:
            self.proc.wait()
            self.log.close()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(30)
            self.log.close()

    def post(self, path, body, timeout=30):
        """POSTs JSON; returns (status, parsed body or None). A connection failure raises OSError."""
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
        try:
            with urllib.request.urlopen(request, timeout=timeout) as reply:
                data = reply.read()
                status = reply.status
        except urllib.error.HTTPError as e:
            return e.code, None
        except http.client.HTTPException as e:
            # A reply cut short by a dying relay: as good as no connection.
            raise ConnectionError(str(e)) from e
        try:
            return status, json.loads(data) if data else None
        except ValueError:
            return status, None


class Heartbeat:
    """Keeps devices listed at a relay that removes silent ones, whatever the machine's speed: an empty
    acknowledgement in a device's name every half second counts as a request of that device. Devices
    left out of it go quiet."""

    def __init__(self, relay, username, password):
        self.relay = relay
        self.username = username
        self.password = password
        self.devices = set()
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def keep(self, device_id, on=True):
        with self.lock:
            (self.devices.add if on else self.devices.discard)(device_id)

    def _run(self):
        while not self.stopping.wait(0.5):
            with self.lock:
                devices = list(self.devices)
            for device_id in devices:
                try:
                    self.relay.post("/devices/sync-ack", {"username": self.username, "password": self.password,
                                                          "device_id": device_id, "message_ids": []})
                except OSError:
                    pass

    def stop(self):
        self.stopping.set()
        self.thread.join()


# ---- database checks -------------------------------------------------------------------------------

def open_db(path):
    conn = sqlite3.connect(path, timeout=30)
    conn.text_factory = bytes
    return conn


def integrity(conn):
    rows = conn.execute("PRAGMA integrity_check").fetchall()
    return [r[0].decode() if isinstance(r[0], bytes) else r[0] for r in rows]


def change_log_faults(conn, local_only=True):
    """Where the records and the change log disagree. For every record that the log names, its last log
    row says INSERT or UPDATE exactly when the row exists, and DELETE exactly when the row is gone and a
    tombstone holds its place; no existing row is tombstoned. With `local_only`, every row and every
    tombstone was made here, so each must have its log rows too. Records that came from a peer carry no
    local log row; pass local_only=False where peers write."""
    faults = []
    for entity, table in RECORD_TABLES.items():
        rows = {r[0] for r in conn.execute(f"SELECT id FROM {table}")}
        tombs = {r[0] for r in conn.execute("SELECT entity_id FROM sync_tombstones WHERE entity_type = ?", (entity,))}
        last = {}
        for eid, op in conn.execute(
                "SELECT entity_id, op_type FROM sync_oplog WHERE entity_type = ? ORDER BY sequence_id", (entity,)):
            last[eid] = op.decode()
        for eid, op in last.items():
            exists = eid in rows
            if op in ("INSERT", "UPDATE") and not exists and (local_only or eid not in tombs):
                faults.append(f"{entity} {eid!r}: last change {op} but no row")
            if op == "DELETE" and exists:
                faults.append(f"{entity} {eid!r}: last change DELETE but the row exists")
            if op == "DELETE" and eid not in tombs:
                faults.append(f"{entity} {eid!r}: deleted without a tombstone")
        for eid in rows & tombs:
            faults.append(f"{entity} {eid!r}: row exists and is tombstoned")
        if local_only:
            for eid in rows - last.keys():
                faults.append(f"{entity} {eid!r}: row without a change-log row")
            for eid in tombs - last.keys():
                faults.append(f"{entity} {eid!r}: tombstone without a change-log row")
    return faults


def table_contents(conn, table):
    """Every row of a record table, sorted, for comparing devices. Columns naming the local user differ
    between devices of one account by design, so they are left out."""
    cols = [r[1].decode() if isinstance(r[1], bytes) else r[1] for r in conn.execute(f"PRAGMA table_info({table})")]
    keep = [c for c in cols if c not in ("created_by", "assignee_id")]
    return sorted(conn.execute(f"SELECT {', '.join(keep)} FROM {table}").fetchall())


def record_tables(db_path):
    """Every record table of a device's database as `table_contents` gives it, for comparing devices."""
    conn = open_db(db_path)
    try:
        return {t: table_contents(conn, t) for t in RECORD_TABLES.values()}
    finally:
        conn.close()


# ---- enrolled devices --------------------------------------------------------------------------------

def enrol(driver, password, name, account="ann"):
    """Makes the local user of `account`, names the device and registers it at the driver's relay; returns
    the local user's id."""
    user = driver.value("signup", {"username": account, "password": password, "displayName": "Ann"})["user_id"]
    driver.value("initialize_device", {"deviceName": name, "userId": user})
    driver.value("sync_register_device", {"username": account, "password": password, "deviceName": name})
    return user


def device_id(driver):
    return driver.value("get_sync_manager_status")["device_id"]


class Device:
    """One enrolled driver of the account "ann": its local user and its device id. restart() starts it again
    on the same folder, with another clock offset."""

    def __init__(self, build_dir, home, relay, name, password, clock_offset=None):
        self.build_dir = build_dir
        self.home = f"{home}/{name}"
        self.relay = relay
        self.name = name
        self.start(clock_offset)
        self.user = enrol(self.driver, password, name)
        self.device_id = device_id(self.driver)

    def start(self, clock_offset):
        self.clock_offset = clock_offset
        self.driver = Driver(self.build_dir, self.home, self.relay.url, name=self.name, clock_offset=clock_offset).start()

    def restart(self, clock_offset):
        self.driver.stop()
        self.start(clock_offset)

    def call(self, cmd, args=None):
        return self.driver.value(cmd, args)

    def sync(self):
        """One cycle, which must report no error."""
        result = self.call("sync_now", {})
        check(not result["errors"], f"{self.name} sync: {result['errors']}")
        return result

    def tables(self):
        return record_tables(self.driver.db_path)

    def quarantined(self):
        folder = os.path.join(self.driver.data_dir, "quarantine")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def log_faults(self):
        """Change-log faults; records from peers carry no local log row."""
        conn = open_db(self.driver.db_path)
        try:
            return change_log_faults(conn, local_only=False)
        finally:
            conn.close()


def sync_until_quiet(devices, rng, rounds=12):
    """Sync rounds in a seeded order until a whole round moves nothing either way and nothing is unsent."""
    for _ in range(rounds):
        order = list(devices)
        rng.shuffle(order)
        results = [d.sync() for d in order]
        moved = sum(r["pulled"] + r["pushed"] for r in results)
        waiting = any(d.call("get_unsynced_ops", {"limit": 1}) for d in devices)
        if moved == 0 and not waiting:
            return
    raise Failure("the devices did not go quiet")


def check_equal(devices, scene, quarantine=False):
    """The devices hold equal record tables and sound change logs; with `quarantine`, none has set anything
    aside in its quarantine folder."""
    first = devices[0].tables()
    for d in devices[1:]:
        tables = d.tables()
        for table in first:
            check(tables[table] == first[table],
                  f"{scene}: {d.name} and {devices[0].name} differ in {table}:\n  {tables[table][:3]}\n  {first[table][:3]}")
    for d in devices:
        faults = d.log_faults()
        check(not faults, f"{scene}: {d.name} change log: " + "; ".join(faults[:5]))
        if quarantine:
            check(not d.quarantined(), f"{scene}: {d.name} quarantined {d.quarantined()}")


# ---- running a suite ---------------------------------------------------------------------------------

def run_scenes(scenes, repeats, seed, prefix):
    """Runs every (name, scene) `repeats` times, each time in a fresh folder passed to it; a failure names
    the scene, the round and the seed."""
    for repeat in range(repeats):
        for name, scene in scenes:
            with tempfile.TemporaryDirectory(prefix=prefix) as home:
                try:
                    scene(home)
                except Failure as e:
                    raise Failure(f"{name} (round {repeat + 1}, seed {seed}): {e}") from e


def run_main(main, fail_prefix="FAILED", fail_stream=None):
    """A suite's entry point: exits with what main() returns (None: 0), or prints a Failure and exits 1
    (by default on standard error)."""
    try:
        status = main()
    except Failure as e:
        print(f"{fail_prefix}: {e}", file=fail_stream or sys.stderr)
        status = 1
    sys.exit(status)


# ---- a link between a device and the relay -----------------------------------------------------------

class Proxy:
    """A TCP proxy on loopback in front of `port`, for one device's link to the relay. What the device
    sends goes at most `upstream_rate` bytes a second (None: at full speed); answers come back at full
    speed. With `cut_after`, a connection that has sent more than that many bytes since its last answer
    is closed with a reset, as a relay closes a body too slow for the room it holds."""

    def __init__(self, port, upstream_rate=None, cut_after=None):
        import socket
        self.target = port
        self.upstream_rate = upstream_rate
        self.cut_after = cut_after
        self.cuts = 0
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _accept(self):
        import socket
        while not self.stopping.is_set():
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            link = {"unanswered": 0, "closed": False}
            threading.Thread(target=self._up, args=(client, server, link), daemon=True).start()
            threading.Thread(target=self._down, args=(server, client, link), daemon=True).start()

    @staticmethod
    def _reset(*socks):
        import socket
        import struct
        for s in socks:
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            except OSError:
                pass

    def _up(self, client, server, link):
        # Paced in slices of a twentieth of a second's worth, so the rate holds over any window.
        slice_bytes = max(256, (self.upstream_rate or 0) // 20) if self.upstream_rate else 65536
        started = time.monotonic()
        sent = 0
        try:
            while True:
                data = client.recv(slice_bytes)
                if not data:
                    server.shutdown(1)
                    return
                for at in range(0, len(data), slice_bytes):
                    part = data[at:at + slice_bytes]
                    if self.upstream_rate:
                        due = started + sent / self.upstream_rate
                        now = time.monotonic()
                        if due > now:
                            time.sleep(due - now)
                        elif now - due > 1.0:
                            # Idle for a while: the link does not save up for a burst.
                            started, sent = now, 0
                    server.sendall(part)
                    sent += len(part)
                    link["unanswered"] += len(part)
                    if self.cut_after is not None and link["unanswered"] > self.cut_after:
                        self.cuts += 1
                        self._reset(client, server)
                        return
        except OSError:
            self._reset(client, server)

    def _down(self, server, client, link):
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    client.shutdown(1)
                    return
                link["unanswered"] = 0
                client.sendall(data)
        except OSError:
            self._reset(client, server)

    def stop(self):
        self.stopping.set()
        self.listener.close()
