"""What the running engine costs in the program: the program started through tools/run-app.sh
as ./run starts it on a machine without a display (a private Xvfb and a private PulseAudio),
a tone played into the cable as a game would, and the engine started and stopped over the
page's bridge, run after run. Each run measures 20 s with the engine running and 20 s with
it stopped: the program's share of one core (it and its helper processes), and under the
running figure every thread the engine started, with its share of a core and how often a
second it went to sleep of its own accord (voluntary context switches: its wake-ups). The
engine's cost is the running figure less the stopped one of the same run. Beside it, in the
same window, a bare thread of ours that only wakes every 5 ms (bench/bare_wakeups.cpp, at
the stream threads' scheduling): what 200 wake-ups a second cost this machine at this
moment, so runs on a loaded machine compare. Each run ends with the engine's threads
together (their share and wake-ups) against that bare thread, and the goal: at most 300
wake-ups a second, and at most twice the bare thread plus the chain's own 0.5 %. Not a
test: it prints figures and fails only when the engine does not run.
Run it as
    python3 bench/engine_cost.py [--runs N] [--program PATH]
(--program: another build of the program, to measure two builds side by side)
after tools/build-page.sh and tools/build.sh default --target zorvelin zv_route_helper_linux bare_wakeups."""

import ctypes
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

from gate_idle import child_named, cpu_seconds, descendants, start_as_run, stop_run, tasks, thread_runs  # noqa: E402
from harness import PR_SET_CHILD_SUBREAPER, environ_of, settle, wait_until  # noqa: E402

WINDOW_S = 20.0
RATE = 48000
CHAIN_BUDGET_PCT = 0.5
ENGINE_REQUEST = {
    "captureDevice": "CABLE Output (VB-Audio Virtual Cable)",
    "renderDevice": "Headphones",
    "settings": {"eqGains": [0] * 10, "preampDb": 0, "bypass": False, "limiterEnabled": True,
                 "limiterCeilingDb": -1},
}


def voluntary_switches(pids):
    """{(pid, tid): voluntary context switches so far}: each one a thread going to sleep
    of its own accord, so one wake-up of it."""
    found = {}
    for p, t in tasks(pids):
        try:
            with open(f"/proc/{p}/task/{t}/status") as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        found[(p, t)] = int(line.split()[1])
        except (OSError, ValueError):
            continue
    return found


def window(pids):
    """Over WINDOW_S: each process's CPU seconds, and each thread's seconds on a core and
    voluntary switches, as {(pid, tid, name): (seconds, switches)}."""
    before = {p: cpu_seconds(p) for p in pids}
    threads_before, switches_before = thread_runs(pids), voluntary_switches(pids)
    time.sleep(WINDOW_S)
    threads_after, switches_after = thread_runs(pids), voluntary_switches(pids)
    spent = sum(end - before[p] for p in pids
                if before[p] is not None and (end := cpu_seconds(p)) is not None)
    threads = {}
    for key, (seconds, _) in threads_after.items():
        if key in threads_before and key[:2] in switches_before and key[:2] in switches_after:
            threads[key] = (seconds - threads_before[key][0],
                            switches_after[key[:2]] - switches_before[key[:2]])
    return spent / WINDOW_S * 100.0, threads


class Tone:
    """A 1 kHz tone played into the cable through pacat, as a game plays, until stopped."""

    def __init__(self, env):
        self.player = subprocess.Popen(
            ["pacat", "--playback", "--device=cable_input", "--format=float32le", f"--rate={RATE}",
             "--channels=2", "--latency-msec=40", "--client-name=zorvelin-bench-game"],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        block = bytearray()
        for i in range(RATE // 10):
            v = 0.25 * math.sin(2.0 * math.pi * 1000.0 * i / RATE)
            block += struct.pack("<ff", v, v)
        self.block = bytes(block)
        self.feeder = threading.Thread(target=self.feed, daemon=True)
        self.feeder.start()

    def feed(self):
        try:
            while True:
                self.player.stdin.write(self.block)
        except (BrokenPipeError, ValueError, OSError):
            pass

    def stop(self):
        self.player.terminate()
        self.player.wait(timeout=10)


class BareThread:
    """bench/bare_wakeups: one thread that wakes every 5 ms and does nothing else."""

    def __init__(self, binary):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        tid, self.scheduling = self.process.stdout.readline().split()
        self.key = (self.process.pid, int(tid))

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def engine_running(page):
    status = settle(page, "window.__ZORVELIN__.invoke('audio_engine_status')").get("ok") or {}
    return status if status.get("running") else None


def run(binary, bare_binary, runs):
    program, runner, log = start_as_run(binary, "zv-engine-cost.")
    tone = bare = None
    try:
        bare = BareThread(bare_binary)
        app = child_named(runner.pid, "zorvelin")
        if not app:
            print("the program never started; see " + log.name)
            return 1
        _, page = program.page()
        # Nothing focused, so no caret blinks in the figures.
        page.evaluate("document.activeElement && document.activeElement.blur()")
        pulse = {k: v for k, v in environ_of(app).items() if k.startswith(("PULSE_", "XDG_RUNTIME_DIR"))}
        tone = Tone(dict(os.environ, **pulse))
        engine_cost, on_figures, off_figures, per_thread = [], [], [], {}
        together, bare_figures = [], []
        for n in range(runs):
            before_start = {(p, t) for p, t, _ in thread_runs(descendants(app))}
            outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', "
                                   f"{{request: {json.dumps(ENGINE_REQUEST)}}})")
            if "ok" not in outcome or not wait_until(lambda: engine_running(page), 20):
                print(f"the engine did not start: {outcome}; see " + log.name)
                return 1
            # Past the start-up: the ring filled and the streams at their steady pace.
            wait_until(lambda: (engine_running(page) or {}).get("bufferFrames", 0) > 0, 10)
            time.sleep(2)
            load_on = " ".join(open("/proc/loadavg").read().split()[:3])
            on, threads = window(descendants(app) + [bare.process.pid])
            status = engine_running(page)
            if not status:
                print("the engine stopped while measured; see " + log.name)
                return 1
            settle(page, "window.__ZORVELIN__.invoke('stop_audio_engine')")
            wait_until(lambda: not engine_running(page), 20)
            time.sleep(1)
            load_off = " ".join(open("/proc/loadavg").read().split()[:3])
            off, _ = window(descendants(app))
            engine_cost.append(on - off)
            on_figures.append(on)
            off_figures.append(off)
            bare_seconds, bare_switches = next(
                (v for key, v in threads.items() if key[:2] == bare.key), (0.0, 0))
            own = {key: v for key, v in threads.items()
                   if key[:2] not in before_start and key[0] != bare.process.pid and v[0] > 0.0}
            own_pct = 100.0 * sum(seconds for seconds, _ in own.values()) / WINDOW_S
            own_wakeups = sum(switches for _, switches in own.values()) / WINDOW_S
            bare_pct = 100.0 * bare_seconds / WINDOW_S
            together.append((own_pct, own_wakeups))
            bare_figures.append((bare_pct, bare_switches / WINDOW_S))
            print(f"run {n + 1}: engine running {on:.2f} % of a core (load average {load_on}), stopped "
                  f"{off:.2f} % (load average {load_off}): the engine {on - off:.2f} %; render target "
                  f"{status.get('renderTargetMs')} ms, {status.get('underruns')} underruns, "
                  f"{status.get('xruns')} stream xruns")
            for (_, tid, name), (seconds, switches) in sorted(own.items(), key=lambda item: -item[1][0]):
                print(f"    {name} ({tid}): {100.0 * seconds / WINDOW_S:.3f} %, {switches / WINDOW_S:.1f} wake-ups "
                      "a second")
            # The engine's threads by the order they started in: capture stream, render
            # stream and so on, the same in every run.
            limit = 2.0 * bare_pct + CHAIN_BUDGET_PCT
            print(f"    the engine's threads together {own_pct:.3f} %, {own_wakeups:.0f} wake-ups a second; "
                  f"the bare 5 ms thread ({bare.scheduling}) beside them {bare_pct:.3f} %, "
                  f"{bare_switches / WINDOW_S:.0f} a second; goal: at most 300 a second and at most "
                  f"{limit:.3f} % (twice the bare thread plus {CHAIN_BUDGET_PCT} %): "
                  f"{'met' if own_wakeups <= 300 and own_pct <= limit else 'NOT met'}")
            for i, ((_, _, name), (seconds, switches)) in enumerate(sorted(own.items(), key=lambda item: item[0][1])):
                per_thread.setdefault((i, name), []).append((seconds, switches))
        print(f"median of {runs} runs: the engine {statistics.median(engine_cost):.2f} % of a core "
              f"(running {statistics.median(on_figures):.2f} %, stopped {statistics.median(off_figures):.2f} %); "
              f"its threads in the order they started: " +
              ", ".join(f"{name} {100.0 * statistics.median(s for s, _ in v) / WINDOW_S:.3f} % and "
                        f"{statistics.median(w for _, w in v) / WINDOW_S:.0f} wake-ups a second"
                        for (_, name), v in sorted(per_thread.items())))
        ratios = [own / bare_pct if bare_pct > 0 else math.inf for (own, _), (bare_pct, _) in zip(together, bare_figures)]
        print(f"median of {runs} runs: the engine's threads together {statistics.median(o for o, _ in together):.3f} % "
              f"and {statistics.median(w for _, w in together):.0f} wake-ups a second; the bare 5 ms thread "
              f"{statistics.median(b for b, _ in bare_figures):.3f} % and "
              f"{statistics.median(w for _, w in bare_figures):.0f} a second; the engine's threads over the bare "
              f"thread's, paired per run: {statistics.median(ratios):.2f}x")
        return 0
    finally:
        if tone:
            tone.stop()
        if bare:
            bare.stop()
        stop_run(runner)


if __name__ == "__main__":
    # The helpers the program starts stay this script's children, to be stopped with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    args = sys.argv[1:]
    count = int(args[args.index("--runs") + 1]) if "--runs" in args else 5
    build = os.path.join(here, "..", "build", "default")
    program = args[args.index("--program") + 1] if "--program" in args else os.path.join(build, "src", "zorvelin_main",
                                                                                         "zorvelin")
    sys.exit(run(program, os.path.join(build, "bench", "bare_wakeups"), count))
