#!/usr/bin/env python3
"""One running app per data folder, in the real window under Xvfb (run inside xvfb-run).

A second start on the same folder hands over to the running app and ends without opening a window
or a database; a folder whose lock is held by a process that does not answer makes the start report
and end with the fatal status; a lock left by a killed app does not block the next start."""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
app = os.path.join(build, "tovrell")
smoke = os.path.join(build, "tovrell-smoke")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def env_for(root, display=True):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(root, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    if not display:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    return env


def wait_for(test, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.1)
    return False


def open_files(pid, folder):
    """The files of `folder` that process `pid` holds open."""
    names = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith(folder):
                names.append(os.path.basename(target))
    except OSError:
        pass
    return names


root = tempfile.mkdtemp(prefix="tovrell-instance-")
first = None
try:
    folder = os.path.join(root, "data", "com.tovrell.app")
    first = subprocess.Popen([app], env=env_for(root), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # Set-up has run once the first app holds both databases open.
    up = wait_for(lambda: {"tovrell.db", "tovrell_crypto.db"} <= set(open_files(first.pid, folder)), 60)
    check(up, "the first app opens its databases")
    check(os.path.exists(os.path.join(folder, "instance.sock")), "the first app listens for later starts")

    # A second start on the same folder, with no display at all: had it gone on to its own window it
    # would end with the fatal status; it hands over and ends with 0 instead.
    second = subprocess.Popen([app], env=env_for(root, display=False), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    seen_files = set()
    while second.poll() is None:
        seen_files.update(open_files(second.pid, folder))
        time.sleep(0.005)
    out, err = second.communicate(timeout=30)
    check(second.returncode == 0, f"second start: status {second.returncode}, stderr {err!r}")
    check("already running" in err and "brought to the front" in err, f"second start says so: {err!r}")
    check(not seen_files & {"tovrell.db", "tovrell_crypto.db"}, f"second start opened {sorted(seen_files)}")
    check(first.poll() is None, "the first app keeps running")

    # The first app dies without a chance to clean up; the next start takes the folder over.
    first.send_signal(signal.SIGKILL)
    first.wait(timeout=30)
    check(os.path.exists(os.path.join(folder, "instance.sock")), "the killed app left its socket file")
    r = subprocess.run([smoke, os.path.join(root, "after-crash.png")], env=env_for(root), capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 0, f"start after a crash: status {r.returncode}, stderr {r.stderr[-400:]!r}")
    check('command {"ok":true,"value":false}' in r.stdout, f"start after a crash answers commands: {r.stdout!r}")

    # The lock is held by a process that never answers: the start reports and opens nothing.
    held = os.path.join(root, "held")
    held_folder = os.path.join(held, "data", "com.tovrell.app")
    os.makedirs(held_folder, mode=0o700)
    with open(os.path.join(held_folder, "instance.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        blocked = subprocess.Popen([app], env=env_for(held), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True)
        try:
            _, err = blocked.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            blocked.kill()
            _, err = blocked.communicate()
    check(blocked.returncode == 101, f"lock held without an answer: status {blocked.returncode}")
    check("already running" in err, f"lock held without an answer: {err!r}")
    check(not os.path.exists(os.path.join(held_folder, "tovrell.db")), "no database is made while the lock is held")
finally:
    if first is not None and first.poll() is None:
        first.kill()
        first.wait()
    shutil.rmtree(root, ignore_errors=True)

sys.exit(1 if failures else 0)
