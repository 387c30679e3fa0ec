"""The lines each end-to-end check prints, "CHECK name: ok", "CHECK name: FAILED detail"
or "CHECK name: skipped (why)", and the last line "N passed, N failed": the suites and
./test's report read them. Each is flushed at once, so that it stands in order with
the output of the programs a journey starts."""


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"CHECK {name}: ok", flush=True)
        else:
            self.failed += 1
            print(f"CHECK {name}: FAILED {detail}", flush=True)

    def skip(self, name, why):
        print(f"CHECK {name}: skipped ({why})", flush=True)

    def summary(self):
        """Prints the last line the suites read and answers the exit code."""
        print(f"{self.passed} passed, {self.failed} failed", flush=True)
        return 0 if self.failed == 0 else 1
