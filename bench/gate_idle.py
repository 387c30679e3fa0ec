"""The sign-in gate at rest: the program started through tools/run-app.sh as ./run starts it
on a machine without a display (a private Xvfb, software rendering), the gate shown with its
e-mail field focused and the caret blinking, and the CPU that the program and its helper
processes spend over 20 s, beside the display server's; then the same with no field
focused; then the floor of the web view itself: the page hidden and one bare input field
focused in the same window; last, the window hidden in the tray as a user leaves it (the
field focused, the window closed, which hides it), beside the unfocused figure with the
same 100 ms timer of the page's running in both, and how many times that timer ran while
hidden. Under each figure, every thread that ran: its share of a core
and how often a second it was put on a core. Not a test: it prints figures and fails only
when the page does not come up.

What the focused figure is made of: each time the caret shows or hides (twice a second) is
one frame of the web engine's pipeline, the same for a bare input as for the gate. The
page's main thread paints the caret and commits; its compositor thread draws and hands the
frame to the display compositor in the program, which draws the window's image for Qt;
around that three or so begin-frames pass between the two processes, every message through
an IO thread on each side. One such frame puts threads on a core some 60 times over both
processes, each time for a tenth of a millisecond or more of the engine's own work (a bare
wake-up costs some 10 us here). Qt then puts the whole frame on screen, not the caret's
rectangle (its software path makes a new scene node for every frame of the web view): most
of what the program's main thread and Xvfb spend.
Run it as
    python3 bench/gate_idle.py [--opengl] [--hidden-only] [--program PATH]
(--hidden-only: the unfocused and the hidden arms alone, without the focus emulation)
(--opengl: with Qt Quick's OpenGL path and Chromium's GPU path, which the program keeps only
when QSG_RHI_BACKEND names them on such a display) after tools/build-page.sh and tools/build.sh default --target zorvelin zv_route_helper_linux."""

import ctypes
import os
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))

from online_e2e import Page  # noqa: E402
from harness import PR_SET_CHILD_SUBREAPER, Program, free_port, wait_until  # noqa: E402

WINDOW_S = 20.0
SETTLE_S = 15.0
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of one process so far, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / TICKS


def descendants(pid):
    """The process and everything it started, found through the parents' ids."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parents.setdefault(int(stat.read().rsplit(")", 1)[1].split()[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(parents.get(p, []))
    return found


def tasks(pids):
    """(pid, tid) of every thread of those processes that still run."""
    for p in pids:
        try:
            tids = os.listdir(f"/proc/{p}/task")
        except OSError:
            continue
        for t in tids:
            yield p, int(t)


def thread_runs(pids):
    """{(pid, tid, thread name): (seconds on a core, times put on a core)} so far, from the
    scheduler's own counts, which are finer than the clock ticks of cpu_seconds."""
    found = {}
    for p, t in tasks(pids):
        try:
            with open(f"/proc/{p}/task/{t}/comm") as comm, open(f"/proc/{p}/task/{t}/schedstat") as sched:
                name = comm.read().strip()
                on_core_ns, _, runs = (int(v) for v in sched.read().split()[:3])
        except (OSError, ValueError):
            continue
        found[(p, t, name)] = (on_core_ns / 1e9, runs)
    return found


def measure(pids):
    before = {p: cpu_seconds(p) for p in pids}
    threads_before = thread_runs(pids)
    time.sleep(WINDOW_S)
    threads_after = thread_runs(pids)
    spent = {}
    for p, start in before.items():
        end = cpu_seconds(p)
        if start is not None and end is not None:
            spent[p] = end - start
    threads = {key: (seconds - threads_before[key][0], runs - threads_before[key][1])
               for key, (seconds, runs) in threads_after.items() if key in threads_before}
    return spent, threads


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def report(program_pid, display_pid, what):
    pids = descendants(program_pid)
    spent, threads = measure(pids + ([display_pid] if display_pid else []))
    program_total = sum(v for p, v in spent.items() if p != display_pid)
    runs = sum(n for (p, _, _), (_, n) in threads.items() if p != display_pid)
    # The scheduler's own count of the threads' time, finer than the clock ticks, is the
    # figure the hidden window is compared by.
    share = 100.0 * sum(s for (p, _, _), (s, _) in threads.items() if p != display_pid) / WINDOW_S
    print(f"  {what}: the program and its helpers {100.0 * program_total / WINDOW_S:.2f} % of one core "
          f"({share:.3f} % by the scheduler's count) "
          f"(Xvfb {100.0 * spent.get(display_pid, 0.0) / WINDOW_S:.2f} %), "
          f"their threads put on a core {runs / WINDOW_S:.0f} times a second")
    for p in sorted(spent, key=spent.get, reverse=True):
        if spent[p] <= 0.0 and p != display_pid:
            continue
        print(f"    {name_of(p)} ({p}): {100.0 * spent[p] / WINDOW_S:.2f} %")
        own = [(key, v) for key, v in threads.items() if key[0] == p]
        for (_, tid, name), (seconds, n) in sorted(own, key=lambda item: item[1][0], reverse=True):
            if seconds >= 0.0001 * WINDOW_S:
                print(f"      {name} ({tid}): {100.0 * seconds / WINDOW_S:.3f} %, {n / WINDOW_S:.1f} a second")
    return share


def child_named(parent, name, timeout=60.0):
    """The first child process of `parent` called `name`, once it exists."""
    def find():
        for pid in descendants(parent):
            if pid != parent and name_of(pid) == name:
                return pid
        return None
    return wait_until(find, timeout)


def start_as_run(binary, prefix, env=None):
    """The program as ./run starts it on a machine without a display: tools/run-app.sh brings
    up its own Xvfb, sound server and web-service stand-in, and the program picks the
    rendering. `env` is added to the program's environment. Answers the program's
    harness, run-app.sh's process and the log both write to."""
    work = tempfile.mkdtemp(prefix=prefix)
    program = Program(binary, work, free_port())
    program.env.update(env or {})
    program.env["ZV_RUN_PROGRAM"] = os.path.abspath(binary)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "QTWEBENGINE_CHROMIUM_FLAGS", "PULSE_SERVER", "ZV_HTTP_TEST_CONNECT_TO"):
        program.env.pop(key, None)
    log = open(os.path.join(work, "run.log"), "ab")
    runner = subprocess.Popen([os.path.join(here, "..", "tools", "run-app.sh")], env=program.env, stdout=log,
                              stderr=log, stdin=subprocess.DEVNULL, start_new_session=True)
    return program, runner, log


def stop_run(runner):
    """run-app.sh stops what it started, by process id, when it is told to end."""
    runner.terminate()
    try:
        runner.wait(timeout=60)
    except subprocess.TimeoutExpired:
        runner.kill()


def run(binary, opengl=False, hidden_only=False):
    program, runner, log = start_as_run(binary, "zv-gate-idle.", {"QSG_RHI_BACKEND": "opengl"} if opengl else None)
    try:
        app = child_named(runner.pid, "zorvelin")
        display = child_named(runner.pid, "Xvfb", 5)
        if not app:
            print("the program never started; see " + log.name)
            return 1
        _, client = program.page()
        page = Page(client)
        field = ".auth-overlay .auth-input"
        if not wait_until(lambda: page.js(f"document.querySelector('{field}') !== null"), 30):
            print("the sign-in gate never showed")
            return 1
        # The window as a user has it: focused, so the field's caret blinks.
        if not hidden_only:
            client.call("Emulation.setFocusEmulationEnabled", enabled=True)
        page.js(f"document.querySelector('{field}').focus()")
        focused = wait_until(lambda: page.js(f"document.activeElement === document.querySelector('{field}')"), 10)
        # Past the gate's entrance animation, and past the web engine's one-off work a few
        # seconds after a load: it compresses the page's large script sources once they are
        # no longer read (about 45 ms of deflate here), which is no cost of an idle window.
        time.sleep(SETTLE_S)
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        print(f"sign-in gate, {WINDOW_S:.0f} s under Xvfb as ./run starts it (load average {load}; "
              "the machine is shared):")
        if not hidden_only:
            report(app, display, "e-mail field focused" if focused else "e-mail field NOT focused")
        # The same window with no field focused: nothing blinks, so nothing should be drawn.
        # From here on a 100 ms timer of the page's runs, as the page's polls do: the hidden
        # window is compared with this figure, and the timer shows whether it keeps pace.
        page.js("window.__zvTicks = 0; window.__zvTicker = setInterval(() => window.__zvTicks++, 100); true")
        page.js("document.activeElement && document.activeElement.blur()")
        time.sleep(1)
        unfocused = report(app, display, "no field focused, a 100 ms timer of the page running")
        if not hidden_only:
            # What a blinking caret costs in this web view whatever the page: the page hidden and
            # a single plain input focused, in the same window.
            page.js("""(() => {
              document.getElementById('root').style.display = 'none';
              const bare = document.createElement('input');
              bare.id = 'zv-bare-input';
              bare.style.cssText = 'position: fixed; left: 100px; top: 100px; width: 240px';
              document.body.appendChild(bare);
              bare.focus();
              return true;
            })()""")
            bare = wait_until(lambda: page.js("document.activeElement?.id === 'zv-bare-input'"), 10)
            time.sleep(1)
            report(app, display, "the page hidden, one bare input focused" if bare else "bare input NOT focused")
            page.js("document.getElementById('zv-bare-input').remove(); "
                    "document.getElementById('root').style.display = ''; true")
        # Hidden in the tray as a user leaves it: the field focused, then the window closed,
        # which only hides it. Nothing is on screen, so nothing should be drawn; the
        # page's timers keep their pace.
        # Without the focus emulation of the arms above: the debugging protocol implements it
        # as a capture of the page, and a captured page stays "visible" and draws on while its
        # window is hidden, which no user's window does; the capture ends a moment after.
        client.call("Emulation.setFocusEmulationEnabled", enabled=False)
        time.sleep(2)
        page.js(f"document.querySelector('{field}').focus()")
        page.js("window.__ZORVELIN__.invoke('plugin:window|close', {label: 'main'}); true")
        wait_until(lambda: page.js("document.visibilityState") == "hidden", 10)
        time.sleep(1)
        ticks_before, since = page.js("window.__zvTicks"), time.monotonic()
        hidden = report(app, display, "hidden in the tray, the field focused before (document.visibilityState "
                        f"{page.js('document.visibilityState')!r})")
        ticks, elapsed = page.js("window.__zvTicks") - ticks_before, time.monotonic() - since
        page.js("clearInterval(window.__zvTicker); true")
        print(f"  hidden over shown with no field focused: {hidden / unfocused if unfocused else float('inf'):.2f}x "
              f"(goal at most 1.5x); a 100 ms timer of the page ran {ticks} times while hidden "
              f"(about {elapsed * 10:.0f} in the {elapsed:.1f} s between the counts if it keeps pace)")
        return 0
    finally:
        stop_run(runner)


if __name__ == "__main__":
    # The helpers the program starts stay this script's children, to be stopped with it.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    args = sys.argv[1:]
    sys.exit(run(args[args.index("--program") + 1] if "--program" in args else
                 os.path.join(here, "..", "build", "default", "src", "zorvelin_main", "zorvelin"),
                 "--opengl" in args, "--hidden-only" in args))
