"""The programs under test: where the build put them, and how much longer than a plain build's they
may take to do something (a sanitizer build is slower)."""
import os
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.environ.get("BC_SERVER", os.path.join(ROOT, "build", "shell", "brindlecart-server"))

# How much slower than a plain build the program under test may be (a sanitizer build is): bounds on
# how soon it does something are stretched by this much.
TIME_SCALE = float(os.environ.get("BC_TIME_SCALE", "1"))

# How long a program of ours may take to start: to show its window, or to print its first line. A
# plain build does within a second; 30 s covers a machine busy with other builds, and TIME_SCALE a
# sanitizer build besides (whose window took up to 17 s beside two CPU-bound processes).
START_TIMEOUT = 30 * TIME_SCALE


def wait_until(predicate, timeout, interval=0.02):
    """Polls predicate until it is true or timeout seconds have passed; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)
