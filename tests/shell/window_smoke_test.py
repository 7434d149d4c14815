#!/usr/bin/env python3
"""The real window under Xvfb: start-up on a fresh data folder, a command through the page bridge,
a snapshot that is not blank, exit 0 soon after the window closes; the fatal starts end with 101."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

build = sys.argv[1]
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def env_for(root):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = os.path.join(root, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(root, "config")
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    return env


root = tempfile.mkdtemp(prefix="tovrell-smoke-")
try:
    shot = os.path.join(root, "window.png")
    proc = subprocess.Popen(["xvfb-run", "-a", os.path.join(build, "tovrell-smoke"), shot],
                            env=env_for(root), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = []
    closing_at = None
    deadline = time.time() + 120
    for line in proc.stdout:
        lines.append(line.rstrip("\n"))
        if line.startswith("closing"):
            closing_at = time.monotonic()
        if time.time() > deadline:
            break
    status = proc.wait(timeout=30)
    exited_at = time.monotonic()
    stderr = proc.stderr.read()
    print("\n".join(lines))
    check(status == 0, f"exit status {status}, stderr: {stderr}")
    check(closing_at is not None and exited_at - closing_at < 2.0, "process ends within 2 s of the window closing")
    command = next((l for l in lines if l.startswith("command ")), "")
    check(command == 'command {"ok":true,"value":false}', f"check_has_user round trip through the bridge: {command!r}")
    snap = next((l for l in lines if l.startswith("snapshot ")), "")
    colours = int(snap.split()[-1]) if snap else 0
    check(colours >= 8, f"the snapshot is not blank ({colours} colours)")
    app_dir = os.path.join(root, "data", "com.tovrell.app")
    for name in ("tovrell.db", "tovrell_crypto.db", "webview"):
        check(os.path.exists(os.path.join(app_dir, name)), f"{name} exists in the data folder")
    check((os.stat(app_dir).st_mode & 0o777) == 0o700, "the data folder is private (0700)")
    if os.environ.get("TOVRELL_SMOKE_SHOT"):
        shutil.copy(shot, os.environ["TOVRELL_SMOKE_SHOT"])

    # A data file that is not a database ends the start with the fatal report.
    bad = tempfile.mkdtemp(prefix="tovrell-bad-", dir=root)
    os.makedirs(os.path.join(bad, "data", "com.tovrell.app"))
    with open(os.path.join(bad, "data", "com.tovrell.app", "tovrell.db"), "wb") as f:
        f.write(b"this is not a database, just text long enough to fill a header page" * 20)
    r = subprocess.run(["xvfb-run", "-a", os.path.join(build, "tovrell")], env=env_for(bad),
                       capture_output=True, text=True, timeout=60)
    check(r.returncode == 101, f"garbage database: status {r.returncode}")
    check("Failed to set WAL mode: " in r.stderr, f"garbage database report: {r.stderr!r}")

    # No display at all is a fatal report too.
    env = env_for(root)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    r = subprocess.run([os.path.join(build, "tovrell")], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 101, f"no display: status {r.returncode}")
finally:
    shutil.rmtree(root, ignore_errors=True)

sys.exit(1 if failures else 0)
