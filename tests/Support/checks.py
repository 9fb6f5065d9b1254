"""Counted checks for the Python test drivers: each failure is printed with
its detail (cut to a readable length); the driver exits with 1 when any
failed. wait_for polls a condition until it holds or the time is up."""

import sys
import time


def wait_for(condition, seconds=30.0):
    """The condition's first true value within the seconds, else its value
    once they are up."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}"[:3000])

    def report(self, label):
        """Prints "<label>: N passed, M failed" (what ctest looks for) and
        gives the driver's exit code."""
        print(f"{label}: {self.passed} passed, {self.failed} failed")
        return 0 if self.failed == 0 else 1


def command_line(doc, count):
    """A driver's arguments after "run", or None (with its usage printed)
    when the command line is not "run" and that many arguments."""
    if len(sys.argv) != count + 2 or sys.argv[1] != "run":
        print(doc)
        return None
    return sys.argv[2:]
