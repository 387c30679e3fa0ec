#!/usr/bin/env python3
"""What ./run starts (tools/run-app.sh: the local stand-in of the web service and
the program pointed at it) on a machine whose environment names a proxy that
leads nowhere: the program still reaches the stand-in, for ./run exempts the
service's names from the proxy.

    python3 tests/e2e/run_proxy_e2e.py BINARY WORK_FOLDER

BINARY is only checked to exist: tools/run-app.sh starts the default build's
program, as ./run does after building it."""

import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from harness import Program, end_runs, free_port, harness_main, settle  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RUN_APP = os.path.join(HERE, "..", "..", "tools", "run-app.sh")


def run(binary, work):
    checks = Checks()
    if not os.path.exists(binary):
        checks.check("the program is built", False, binary)
        return checks.summary()
    program = Program(binary, work, free_port())
    dead_proxy = f"http://127.0.0.1:{free_port()}"
    env = dict(program.env)
    for name in ("ZV_HTTP_TEST_CONNECT_TO", "ZV_HTTP_TEST_CA_FILE", "NO_PROXY", "no_proxy"):
        env.pop(name, None)
    env.update({"HTTPS_PROXY": dead_proxy, "HTTP_PROXY": dead_proxy, "ALL_PROXY": dead_proxy,
                "no_proxy": "intranet.example"})
    log = open(program.log_path, "ab")
    proc = subprocess.Popen(["bash", RUN_APP], env=env, stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        _, page = program.page(timeout=90)
        outcome = settle(page, "window.__ZORVELIN__.invoke('check_for_updates')")
        latest = outcome.get("ok", {}).get("latestVersion") if isinstance(outcome.get("ok"), dict) else None
        checks.check("./run reaches the stand-in past a proxy in the environment", latest is not None, outcome)
        page.close()
    except (TimeoutError, RuntimeError, ConnectionError, OSError) as error:
        checks.check("./run reaches the stand-in past a proxy in the environment", False, repr(error))
    finally:
        # run-app.sh stops what it started (the stand-in, the program) on its way out.
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                pass
        end_runs([proc], orphans=True)
    return checks.summary()


if __name__ == "__main__":
    harness_main(run)
