#!/usr/bin/env python3
"""A person's actions in the real window at 1k and 100k records of every kind, beside the back end's
time for the same calls, in one run under Xvfb.

The window is build/tovrell started by WebKitWebDriver with the test switch on a data folder made by
window_data.py. For each action: the page receiving the input event (when its listener runs) to the final still frame
read from the display (a frame is still when nothing changes for STILL seconds), median of ROUNDS; the
largest gap between the page's requestAnimationFrame callbacks meanwhile; the commands the page sent.
After the window closes, the same commands with the same arguments go through tovrell-driver on the same
data folder, one at a time, and their round trips are summed per action (median of ROUNDS). The
memory of the window (UI, web and network processes) is read after every screen, against the bare
window's floor (tovrell-floor-window, as window_memory.py measures it).

  xvfb-run -a python3 bench/window_actions.py BUILD_DIR [--sets 1000,100000] [--rounds 5] [--table FILE]
                [--calls FILE]   (BENCH_DEBUG=1 prints where each frame changed)
"""
import argparse
import ctypes
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_data  # noqa: E402
import window_memory  # noqa: E402

STILL = 0.8  # seconds without a change before a frame counts as the final one
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CTRL = "\ue009"
BACKSPACE = "\ue003"
ESCAPE = "\ue00c"

GOALS = {  # ms at 100k
    "sidebar": 150, "search3": 100, "search12": 300, "palette": 350, "open": 150, "create": 250, "login": 600,
}

# Installed in the page before each action (again after a reload): the page's own input times, the
# commands it sends and the largest gap between animation frames while the action runs. The
# requestAnimationFrame heartbeat runs only while an action is timed (STOP ends it): a page that asks
# for a frame every frame is never idle, so the engine would neither collect its garbage nor give
# memory back, and the memory read after a screen would be the probe's, not the app's.
PROBE = r"""
if (!window.__bench) {
  const b = window.__bench = { inputs: [], calls: [], replies: [], maxGap: 0, last: 0, beat: 0 };
  // When the page receives the input. Key events typed through WebDriver all carry the first key's
  // timeStamp, which would count the typing itself, so the time the listener runs is taken.
  const at = () => performance.timeOrigin + performance.now();
  for (const type of ['keydown', 'pointerdown', 'click']) {
    document.addEventListener(type, (e) => b.inputs.push([type, at(e)]), true);
  }
  const handler = window.webkit.messageHandlers.invoke;
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => {
    b.calls.push(message);
    const sent = performance.timeOrigin + performance.now();
    const reply = post(message);
    reply.then(() => b.replies.push([JSON.parse(message).cmd, sent, performance.timeOrigin + performance.now()]));
    return reply;
  };
}
const b = window.__bench;
b.inputs = []; b.calls = []; b.replies = []; b.maxGap = 0; b.last = 0;
const beat = ++b.beat;
const tick = (t) => {
  if (b.beat !== beat) return;
  if (b.last) b.maxGap = Math.max(b.maxGap, t - b.last);
  b.last = t;
  requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
return true;
"""
STOP = "if (window.__bench) window.__bench.beat += 1; return true;"


class Grabber(window_memory.Screen):
    """The window's pixels, to tell one frame from the next, and when they were read. The display is
    read through the X server's shared memory (MIT-SHM) where it offers it: about 2 ms a frame
    against about 11 ms for a plain XGetImage, whose 4 MB come through the socket. A change is seen
    at most one read after it lands on the display, so the slower read added 10-15 ms to every figure.
    The right edge, where the overlay scroll bar fades in and out for a few seconds after the page's
    height changes, is left out."""

    WIDTH, HEIGHT = 1264, 800

    class ShmInfo(ctypes.Structure):
        _fields_ = [("shmseg", ctypes.c_ulong), ("shmid", ctypes.c_int), ("shmaddr", ctypes.c_void_p),
                    ("readOnly", ctypes.c_int)]

    def __init__(self):
        super().__init__()
        self.shm = None
        try:
            self.shm = self._attach_shm()
        except OSError:
            self.shm = None

    def _attach_shm(self):
        ext = ctypes.cdll.LoadLibrary("libXext.so.6")
        libc = ctypes.CDLL(None, use_errno=True)
        x = self.x
        if not ext.XShmQueryExtension(ctypes.c_void_p(self.display)):
            return None
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XDefaultVisual.restype = ctypes.c_void_p
        x.XDefaultVisual.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDefaultDepth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        ext.XShmCreateImage.restype = ctypes.POINTER(window_memory.Screen.XImage)
        ext.XShmCreateImage.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_void_p,
                                        ctypes.POINTER(Grabber.ShmInfo), ctypes.c_uint, ctypes.c_uint]
        ext.XShmAttach.argtypes = [ctypes.c_void_p, ctypes.POINTER(Grabber.ShmInfo)]
        ext.XShmGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(window_memory.Screen.XImage),
                                     ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        libc.shmget.argtypes = [ctypes.c_int, ctypes.c_size_t, ctypes.c_int]
        libc.shmat.restype = ctypes.c_void_p
        libc.shmat.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        libc.shmctl.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
        screen = x.XDefaultScreen(self.display)
        info = Grabber.ShmInfo()
        img = ext.XShmCreateImage(self.display, x.XDefaultVisual(self.display, screen),
                                  x.XDefaultDepth(self.display, screen), 2, None, ctypes.byref(info),
                                  self.WIDTH, self.HEIGHT)
        if not img:
            return None
        size = img.contents.bytes_per_line * img.contents.height
        info.shmid = libc.shmget(0, size, 0o1000 | 0o600)  # IPC_PRIVATE, IPC_CREAT
        if info.shmid < 0:
            return None
        address = libc.shmat(info.shmid, None, 0)
        if address in (None, ctypes.c_void_p(-1).value):
            libc.shmctl(info.shmid, 0, None)  # IPC_RMID
            return None
        info.shmaddr = address
        info.readOnly = 0
        img.contents.data = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint8))
        ok = ext.XShmAttach(self.display, ctypes.byref(info))
        x.XSync(self.display, 0)
        libc.shmctl(info.shmid, 0, None)  # gone once both sides detach
        if not ok:
            return None
        self._ext, self._info = ext, info
        return img, size, address

    def read(self):
        """The display's pixels and the time they were read (ms since the epoch)."""
        if self.shm is not None:
            img, size, address = self.shm
            if self._ext.XShmGetImage(self.display, self.root, img, 0, 0, 0xFFFFFFFF):
                at = time.time() * 1000
                return ctypes.string_at(address, size), img.contents.bytes_per_line, at
        img = self.x.XGetImage(self.display, self.root, 0, 0, self.WIDTH, self.HEIGHT, 0xFFFFFFFF, 2)
        at = time.time() * 1000
        if not img:
            return b"", 0, at
        im = img.contents
        raw = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        bpl = im.bytes_per_line
        self.x.XFree(im.data)
        self.x.XFree(img)
        return raw, bpl, at

    def frame(self):
        """The pixels (compared whole, not hashed) and the time they were read."""
        raw, bpl, at = self.read()
        if os.environ.get("BENCH_DEBUG"):
            prev = getattr(self, "_prev", None)
            if prev is not None and prev != raw and bpl:
                rows = [r for r in range(0, self.HEIGHT, 4) if raw[r * bpl:(r + 1) * bpl] != prev[r * bpl:(r + 1) * bpl]]
                cols = []
                if rows:
                    r = rows[0]
                    a, b = raw[r * bpl:(r + 1) * bpl], prev[r * bpl:(r + 1) * bpl]
                    cols = [c for c in range(0, self.WIDTH) if a[c * 4:c * 4 + 4] != b[c * 4:c * 4 + 4]]
                print(f"  change at {at % 100000:.0f}: rows {rows[:1]}-{rows[-1:]} cols {cols[:1]}-{cols[-1:]}",
                      file=sys.stderr)
            self._prev = raw
        return raw, at


class Watch:
    """Polls the display from before an input until the picture stays the same for STILL seconds."""

    def __init__(self, grabber):
        self.grabber = grabber
        self.reference, _ = grabber.frame()
        self.last_change = None

    def wait_still(self, timeout=20.0):
        end = time.time() + timeout
        previous = self.reference
        still_since = time.time()
        while time.time() < end:
            frame, at = self.grabber.frame()
            if frame != previous:
                self.last_change = at
                previous = frame
                still_since = at / 1000
            elif time.time() - still_since >= STILL:
                return self.last_change
            time.sleep(0.002)
        raise RuntimeError("the window never stood still")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Session:
    def __init__(self, env, binary):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=local"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.base = f"http://127.0.0.1:{self.port}"
        for _ in range(300):
            try:
                urllib.request.urlopen(self.base + "/status", timeout=1).read()
                break
            except OSError:
                time.sleep(0.05)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation", "--relay", "http://127.0.0.1:9"]}}}}
        self.id = self.request("POST", "/session", caps)["sessionId"]

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"content-type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(req, timeout=60) as res:
                value = json.loads(res.read())["value"]
        except urllib.error.HTTPError as e:
            value = json.loads(e.read()).get("value", {})
            raise WebDriverError(f"{value.get('error')}: {value.get('message', '')[:200]}")
        return value

    def cmd(self, method, path, body=None):
        return self.request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, args=()):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find_all(self, xpath):
        return [e[ELEMENT] for e in self.cmd("POST", "/elements", {"using": "xpath", "value": xpath})]

    def el(self, xpath, timeout=30.0):
        end = time.time() + timeout
        while True:
            found = self.find_all(xpath)
            if found:
                return found[0]
            if time.time() > end:
                raise RuntimeError(f"not found: {xpath}")
            time.sleep(0.05)

    def click(self, xpath):
        self.cmd("POST", f"/element/{self.el(xpath)}/click", {})

    def type(self, xpath, text):
        self.cmd("POST", f"/element/{self.el(xpath)}/value", {"text": text})

    def keys(self, *values):
        down = [{"type": "keyDown", "value": v} for v in values]
        up = [{"type": "keyUp", "value": v} for v in reversed(values)]
        self.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "kb", "actions": down + up}]})
        self.cmd("DELETE", "/actions")

    def close(self):
        try:
            self.cmd("DELETE", "")
        except Exception:
            pass
        try:
            os.killpg(self.proc.pid, 9)
        except ProcessLookupError:
            pass
        self.proc.wait()


def app_pid(driver_pid):
    for pid in window_memory.descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "tovrell":
                    return pid
        except OSError:
            pass
    return None


def window_rss(driver_pid, settle=None):
    """The window's memory once the page has been idle a moment (SETTLE waits for a still frame)."""
    if settle:
        settle()
        time.sleep(1.0)
    pid = app_pid(driver_pid)
    if pid is None:
        return None
    roles = {k: v for k, v in window_memory.sample(pid).items() if k != "other"}
    if os.environ.get("BENCH_DEBUG"):
        print("  memory " + ", ".join(f"{k} {v:.0f}" for k, v in roles.items()), file=sys.stderr)
    return sum(roles.values())


class Bench:
    def __init__(self, session, grabber, rounds):
        self.s = session
        self.grabber = grabber
        self.rounds = rounds
        self.figures = {}  # action -> list of ms
        self.gaps = {}  # action -> list of ms
        self.calls = {}  # action -> the commands of its first round
        self.memory = {}  # screen -> MiB

    def settle(self):
        Watch(self.grabber).wait_still()

    def timed(self, action, act, last_input="keydown"):
        """Runs `act` (the input) and records input-to-final-frame for `action`."""
        self.s.execute(PROBE)
        watch = Watch(self.grabber)
        act()
        final = watch.wait_still()
        b = self.s.execute("return window.__bench ? [window.__bench.inputs, window.__bench.calls, "
                           "window.__bench.maxGap, window.__bench.replies] : [[], [], 0, []]")
        self.s.execute(STOP)
        inputs, calls, gap, replies = b
        times = [t for kind, t in inputs if kind == last_input] or [t for _, t in inputs]
        if not times or final is None:
            raise RuntimeError(f"{action}: no input seen or nothing drawn")
        if os.environ.get("BENCH_DEBUG"):
            print(f"{action}: input {max(times) % 100000:.0f} final {final % 100000:.0f} gap {gap:.0f}", file=sys.stderr)
            for cmd, sent, answered in replies:
                print(f"  call {cmd} sent {sent % 100000:.0f} answered {answered % 100000:.0f}", file=sys.stderr)
        self.figures.setdefault(action, []).append(final - max(times) if last_input == "keydown" else final - min(times))
        self.gaps.setdefault(action, []).append(gap)
        self.calls.setdefault(action, calls)

    def screen(self, link):
        self.s.click(f"//aside//a[normalize-space()='{link}']")

    def login(self):
        for _ in range(self.rounds):
            if not self.s.find_all("//*[@id='login-username']"):
                self.s.click("//button[@aria-label='Sign out']")
            self.s.el("//*[@id='login-username']")
            self.settle()
            self.s.type("//*[@id='login-username']", window_data.USERNAME)
            self.s.type("//*[@id='login-password']", window_data.PASSWORD)
            self.settle()
            self.timed("login", lambda: self.s.click("//button[normalize-space()='Sign In']"), last_input="click")
        self.s.el("//aside")

    def sidebar(self, pid):
        for link in ("Contacts", "Companies", "Deals", "Tasks", "Notes", "Calendar"):
            for _ in range(self.rounds):
                self.screen("Settings")
                self.settle()
                self.timed(f"sidebar {link}", lambda: self.screen(link), last_input="click")
            self.memory[link] = window_rss(pid, self.settle)

    def list_search(self):
        field = "//input[@placeholder='Search contacts...']"
        self.screen("Contacts")
        self.settle()
        for _ in range(self.rounds):
            self.s.type(field, CTRL + "a" + CTRL + BACKSPACE)
            self.settle()
            for n, key in enumerate("Zhang", start=1):
                self.timed(f"search {'Zhang'[:n]}", lambda: self.s.type(field, key))
        self.s.type(field, CTRL + "a" + CTRL + BACKSPACE)
        self.settle()

    def palette(self):
        box = "//input[@placeholder='Search contacts, companies, deals...']"
        for _ in range(self.rounds):
            self.s.keys(ESCAPE)
            self.settle()
            self.s.keys(CTRL, "k")
            self.s.el(box)
            self.settle()
            self.timed("palette meeting", lambda: self.s.type(box, "meeting"))
        self.s.keys(ESCAPE)
        self.settle()

    def open_contact(self):
        for _ in range(self.rounds):
            self.screen("Contacts")
            self.s.el("//tbody/tr[2]")
            self.settle()
            self.timed("open contact", lambda: self.s.click("//tbody/tr[2]/td[1]"), last_input="click")

    def create_contact(self):
        for n in range(self.rounds):
            self.screen("Contacts")
            self.s.el("//tbody/tr[1]")
            self.settle()
            self.s.click("//button[normalize-space()='Add Contact']")
            self.s.type("//*[@id='contact-first-name']", f"Aaron{n}")
            self.s.type("//*[@id='contact-last-name']", f"Aaberg{n}")
            self.settle()
            self.timed("create contact", lambda: self.s.click("//button[normalize-space()='Create Contact']"),
                       last_input="click")


def replay(driver, env, calls, rounds):
    """Median over ROUNDS of the summed round trips of CALLS through the driver, in ms."""
    proc = subprocess.Popen([driver], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        # The first answer waits for the driver's set-up: a call no command answers, before the clock runs.
        proc.stdin.write(json.dumps({"id": 0, "cmd": "bench_warm_up", "args": {}}) + "\n")
        proc.stdin.flush()
        proc.stdout.readline()
        next_id = 0
        sums = []
        for _ in range(rounds):
            total = 0.0
            for message in calls:
                body = json.loads(message)
                next_id += 1
                line = json.dumps({"id": next_id, "cmd": body["cmd"], "args": body.get("args", {})})
                started = time.perf_counter()
                proc.stdin.write(line + "\n")
                proc.stdin.flush()
                while True:
                    reply = json.loads(proc.stdout.readline())
                    if reply.get("id") == next_id:
                        break
                if not reply.get("ok"):
                    print(f"replayed {body['cmd']} failed: {reply.get('error')}", file=sys.stderr)
                total += (time.perf_counter() - started) * 1000
            sums.append(total)
        return statistics.median(sums)
    finally:
        proc.stdin.close()
        proc.wait(timeout=60)


def run_set(build, records, rounds, grabber, keep=None, only=None):
    """KEEP: a folder that holds (or is to hold) the data set of RECORDS, kept after the run.
    ONLY: the steps to run (login always runs)."""
    root = os.path.join(keep, str(records)) if keep else tempfile.mkdtemp(prefix=f"tovrell-window-actions-{records}-")
    try:
        if not os.path.isdir(os.path.join(root, "data")):
            started = time.time()
            window_data.make_data_folder(os.path.join(build, "tovrell-driver"), root, records)
            print(f"{records} records made in {time.time() - started:.0f} s", file=sys.stderr)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(root, "data"), XDG_CONFIG_HOME=os.path.join(root, "config"),
                   XDG_CACHE_HOME=os.path.join(root, "cache"), NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(root, "no-session-bus"))
        # No blinking caret: the frame after the last change must stay still.
        os.makedirs(os.path.join(root, "config", "gtk-3.0"), exist_ok=True)
        with open(os.path.join(root, "config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-cursor-blink = false\ngtk-enable-animations = false\n")
        session = Session(env, os.path.join(build, "tovrell"))
        bench = Bench(session, grabber, rounds)
        try:
            # A kept data folder may open on the session a former run left signed in.
            session.el("//*[@id='login-username'] | //aside", timeout=60)
            bench.memory["sign-in screen"] = window_rss(session.proc.pid)
            bench.login()
            bench.memory["dashboard"] = window_rss(session.proc.pid, bench.settle)
            for step in ("sidebar", "list_search", "palette", "open_contact", "create_contact"):
                if only is None or step in only:
                    if step == "sidebar":
                        bench.sidebar(session.proc.pid)
                    else:
                        getattr(bench, step)()
            bench.memory["after every action"] = window_rss(session.proc.pid, bench.settle)
        finally:
            session.close()
        # The sync indicator's poll every ten seconds is not the action's.
        own = {action: [c for c in calls if json.loads(c)["cmd"] != "get_sync_manager_status"]
               for action, calls in bench.calls.items()}
        backend = {action: replay(os.path.join(build, "tovrell-driver"), env, calls, rounds) if calls else None
                   for action, calls in own.items()}
        return bench, backend
    finally:
        if not keep:
            shutil.rmtree(root, ignore_errors=True)


def goal_of(action):
    if action.startswith("sidebar"):
        return GOALS["sidebar"]
    if action.startswith("search"):
        return GOALS["search3"] if len(action.split()[1]) >= 3 else GOALS["search12"]
    return {"palette meeting": GOALS["palette"], "open contact": GOALS["open"], "create contact": GOALS["create"],
            "login": GOALS["login"]}[action]


def floor_rss(build, grabber):
    floor = os.path.join(build, "tovrell-floor-window")
    m = window_memory.measure([floor, "--compositing=never", "--cache-model=viewer"], 8.0, grabber)
    return sum(v for k, v in m["tour"].items())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sets", default="1000,100000")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--table")
    parser.add_argument("--calls", help="write the commands each action sent (JSON)")
    parser.add_argument("--keep", help="make the data sets in this folder once and reuse them")
    parser.add_argument("--only", help="comma-separated steps: sidebar,list_search,palette,open_contact,"
                        "create_contact (log-in always runs)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run under xvfb-run -a (no DISPLAY)")
    build = os.path.abspath(args.build)
    sets = [int(s) for s in args.sets.split(",")]
    grabber = Grabber()
    floor = floor_rss(build, grabber)
    only = set(args.only.split(",")) if args.only else None
    keep = os.path.abspath(args.keep) if args.keep else None
    results = {n: run_set(build, n, args.rounds, grabber, keep, only) for n in sets}
    big = max(sets)

    med = statistics.median
    out = [f"Actions in the window, medians of {args.rounds}, input to the final still frame (ms), "
           f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}", "",
           "| action | " + " | ".join(f"{n:,}" for n in sets) + f" | back end at {big:,} | goal at {big:,} | "
           f"largest frame gap at {big:,} |",
           "|---|" + "---|" * len(sets) + "---|---|---|"]
    for action in results[big][0].figures:
        window = [med(results[n][0].figures[action]) if action in results[n][0].figures else None for n in sets]
        goal = goal_of(action)
        verdict = "met" if window[-1] is not None and window[-1] <= goal else "MISSED"
        gap = max(results[big][0].gaps[action])
        backend = results[big][1][action]
        backend_text = "no call (the page's cache)" if backend is None else f"{backend:.1f}"
        out.append(f"| {action} | " + " | ".join("-" if w is None else f"{w:.0f}" for w in window) +
                   f" | {backend_text} | {goal} ({verdict}) | {gap:.0f}"
                   f"{'' if gap <= 100 else ' (over 100)'} |")
    out += ["", f"Window memory (UI + web + network RSS, MiB) against the bare window's {floor:.0f} MiB "
            "(goal: within 1.2x)", "", "| after | " + " | ".join(f"{n:,}" for n in sets) + " |",
            "|---|" + "---|" * len(sets)]
    for screen in results[big][0].memory:
        cells = []
        for n in sets:
            v = results[n][0].memory.get(screen)
            cells.append("-" if v is None else f"{v:.0f} ({v / floor:.2f}x)")
        out.append(f"| {screen} | " + " | ".join(cells) + " |")
    text = "\n".join(out)
    print(text)
    if args.calls:
        with open(args.calls, "w") as f:
            json.dump({n: {a: [json.loads(c)["cmd"] for c in calls] for a, calls in results[n][0].calls.items()}
                       for n in sets}, f, indent=1)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
