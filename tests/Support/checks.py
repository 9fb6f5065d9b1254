"""Counted checks for the Python test drivers: each failure is printed with
its detail (cut to a readable length); the driver exits with 1 when any
failed."""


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
