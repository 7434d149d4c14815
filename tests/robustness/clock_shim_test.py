"""The clock shim that the skewed-clock suites rely on: a driver started with its clock 30 s behind
stamps a new contact 30 s behind the wall clock (the C++ clock), and SQLite's datetime('now') in the
same process (its file system layer's clock) is behind by as much. A shim that missed either clock
would leave a skewed device half on true time, and the sync suites would test nothing.

usage: clock_shim_test.py BUILD_DIR"""
import calendar
import sys
import tempfile
import time

from harness import Driver, check, open_db, run_main

OFFSET = -30


def unix_seconds(stamp):
    return calendar.timegm(time.strptime(stamp.decode() if isinstance(stamp, bytes) else stamp, "%Y-%m-%d %H:%M:%S"))


def check_behind(what, stamp, before, after):
    """`stamp` was taken between `before` and `after` (true wall clock) on a clock OFFSET seconds off."""
    seconds = unix_seconds(stamp)
    check(int(before) + OFFSET <= seconds <= int(after) + OFFSET,
          f"{what} {stamp!r} is not {-OFFSET} s behind the wall clock "
          f"(taken between {time.strftime('%H:%M:%S', time.gmtime(before))} and "
          f"{time.strftime('%H:%M:%S', time.gmtime(after))})")


def main():
    build_dir = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tovrell-clock-shim-") as home:
        before = time.time()
        driver = Driver(build_dir, home, name="behind", clock_offset=OFFSET).start()
        try:
            user = driver.value("signup", {"username": "ann", "password": "clock-pw-123", "displayName": "Ann"})
            contact = driver.value("create_contact", {"data": {"first_name": "Ann", "last_name": "Skew"},
                                                      "userId": user["user_id"]})
            after = time.time()
            check_behind("the contact's created_at", contact["created_at"], before, after)
            conn = open_db(driver.db_path)
            try:
                # Written at set-up by the column default, on SQLite's own clock.
                (done_at,) = conn.execute("SELECT done_at FROM setup_steps").fetchone()
            finally:
                conn.close()
            check_behind("SQLite's datetime('now')", done_at, before, after)
        finally:
            driver.stop()
    print(f"clock shim: a driver {-OFFSET} s behind stamps records and SQLite defaults {-OFFSET} s behind")


if __name__ == "__main__":
    run_main(main)
