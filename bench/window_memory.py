#!/usr/bin/env python3
"""The window's memory and start-up beside its floor, measured in one run under Xvfb.

Subjects, started in turn (alternating over the rounds, each with a fresh data folder):
  app          tovrell-tour: the app as shipped, with a scripted tour of every screen
  floor        tovrell-floor-window with the app's settings (no accelerated compositing, the
               document-viewer cache model): a bare window showing a static 150 KB page
  floor-gpu    the same bare window with accelerated compositing on
  floor-webkit the same bare window with WebKit's defaults (compositing on, web-browser cache model)
For each: the first painted frame (read from the display: the first frame that is not one colour) and the
first screen (the page shows its heading), in ms after the process was started; then
the resident memory (RSS, MiB) of the UI process, its web process and its network process, SETTLE
seconds after start and again SETTLE seconds after the tour of every screen (the floor has no
screens, so its second figure is the same page a little later). RSS rather than PSS: the shares of
the libraries' pages move with whatever else runs on the machine.

  xvfb-run -a python3 bench/window_memory.py BUILD_DIR [--rounds N] [--settle S] [--table FILE]
"""
import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROLES = ("app", "web", "network")


class Screen:
    """Reads the virtual display's pixels (libX11 through ctypes, about 20 ms a frame)."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                    ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    def __init__(self):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(Screen.XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.display = x.XOpenDisplay(None)
        self.root = x.XDefaultRootWindow(self.display)

    def drawn(self, width=1280, height=800):
        """Whether the window's area (it opens at the top left) holds more than one colour."""
        img = self.x.XGetImage(self.display, self.root, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not img:
            return False
        im = img.contents
        frame = ctypes.string_at(im.data, im.bytes_per_line * im.height)
        self.x.XFree(im.data)
        self.x.XFree(img)
        return frame != frame[:4] * (len(frame) // 4)

    def watch_first_paint(self, started_ms, until):
        """Milliseconds from `started_ms` to the first frame with anything drawn in the window."""
        while not until():
            if self.drawn():
                return time.time() * 1000 - started_ms
            time.sleep(0.005)
        return None


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def role_of(pid, root):
    if pid == root:
        return "app"
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return None
    if comm.startswith("WebKitWebProces"):
        return "web"
    if comm.startswith("WebKitNetworkPr"):
        return "network"
    return "other"


def kib(path, key):
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def sample(root):
    """RSS per role, in MiB."""
    rss = {r: 0.0 for r in ROLES + ("other",)}
    for pid in descendants(root):
        role = role_of(pid, root)
        if role is None:
            continue
        rss[role] += kib(f"/proc/{pid}/status", "VmRSS") / 1024
    return rss


class Run:
    def __init__(self, argv, env):
        self.lines = []
        self.cond = threading.Condition()
        self.started = time.time() * 1000
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                     start_new_session=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, prefix, seconds):
        end = time.monotonic() + seconds
        with self.cond:
            while True:
                for line in self.lines:
                    if line.startswith(prefix):
                        return line
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise RuntimeError(f"no {prefix!r} line; got {self.lines[-5:]}")
                self.cond.wait(left)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def measure(argv, settle, screen):
    import json
    work = tempfile.mkdtemp(prefix="tovrell-window-memory-")
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(work, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    # A bus address that leads nowhere: with none, GLib starts a session bus (and the accessibility
    # bus) of its own for every window, and those outlive the run.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(work, "no-session-bus")
    env["NO_AT_BRIDGE"] = "1"
    run = Run(argv, env)
    try:
        first_paint = screen.watch_first_paint(run.started, lambda: time.time() * 1000 - run.started > 30000)
        paint = json.loads(run.wait_line("paint ", 60)[len("paint "):])
        run.wait_line("ready", 10)
        first_screen = paint["origin"] + paint["screen"] - run.started
        time.sleep(max(0.0, settle - (time.time() * 1000 - run.started) / 1000))
        at_start = sample(run.proc.pid)
        run.proc.stdin.write("tour\n")
        run.proc.stdin.flush()
        run.wait_line("toured", 180)
        time.sleep(settle)
        after_tour = sample(run.proc.pid)
        return {"paint": first_paint, "screen": first_screen, "start": at_start, "tour": after_tour}
    finally:
        run.stop()
        shutil.rmtree(work, ignore_errors=True)


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=8.0)
    parser.add_argument("--table")
    parser.add_argument("--app", help="another build of the tour program, to compare a change")
    parser.add_argument("--only", help="comma-separated subjects")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        sys.exit("run under xvfb-run -a (no DISPLAY)")
    build = os.path.abspath(args.build)
    floor = os.path.join(build, "tovrell-floor-window")
    subjects = {
        "app": [os.path.abspath(args.app) if args.app else os.path.join(build, "tovrell-tour")],
        "floor": [floor, "--compositing=never", "--cache-model=viewer"],
        "floor-gpu": [floor, "--compositing=always", "--cache-model=viewer"],
        "floor-webkit": [floor, "--compositing=always", "--cache-model=browser"],
    }
    if args.only:
        subjects = {k: v for k, v in subjects.items() if k in args.only.split(",")}
    results = {name: [] for name in subjects}
    screen = Screen()
    for r in range(args.rounds):
        order = list(subjects) if r % 2 == 0 else list(reversed(subjects))
        for name in order:
            results[name].append(measure(subjects[name], args.settle, screen))
            print(f"round {r + 1} {name} done", file=sys.stderr)

    def fig(name, moment, role):
        return median([m[moment][role] for m in results[name]])

    def total(name, moment):
        return median([sum(m[moment][k] for k in ROLES + ("other",)) for m in results[name]])

    def ms(v):
        return "-" if v is None else f"{v:.0f} ms"

    out = [f"Window memory and start-up, {args.rounds} rounds (medians), settle {args.settle:g} s, "
           f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}", "",
           "| subject | first paint | first screen | moment | UI process | web process | network process | "
           "RSS total |",
           "|---|---|---|---|---|---|---|---|"]
    for name in subjects:
        for moment, label in (("start", "at start"), ("tour", "after every screen")):
            out.append(f"| {name} | {ms(median([m['paint'] for m in results[name]]))} | "
                       f"{ms(median([m['screen'] for m in results[name]]))} | {label} | "
                       + " | ".join(f"{fig(name, moment, role):.0f}" for role in ROLES)
                       + f" | {total(name, moment):.0f} |")
    if "app" not in results or "floor" not in results:
        print("\n".join(out))
        return
    out += ["", "| figure | app | floor | ratio |", "|---|---|---|---|"]
    for moment, label in (("start", "at start"), ("tour", "after every screen")):
        for role in ROLES:
            a, f = fig("app", moment, role), fig("floor", moment, role)
            out.append(f"| {role} process {label} (RSS MiB) | {a:.0f} | {f:.0f} | {a / f:.2f} |")
        a, f = total("app", moment), total("floor", moment)
        out.append(f"| three processes {label} (RSS MiB) | {a:.0f} | {f:.0f} | {a / f:.2f} |")
    for key, label in (("paint", "first painted frame"), ("screen", "first screen")):
        a, f = median([m[key] for m in results["app"]]), median([m[key] for m in results["floor"]])
        if a is not None and f is not None:
            out.append(f"| {label} (ms after start) | {a:.0f} | {f:.0f} | {a / f:.2f} |")
    text = "\n".join(out)
    print(text)
    if args.table:
        with open(args.table, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
