"""The desktop shell's end-to-end checks: the real zorvelin program under a private X
display (harness.py holds the harness), as journeys run one after another.

Usage: shell_e2e.py BINARY WORK_FOLDER [JOURNEY...]   (DISPLAY must name the private display)
       shell_e2e.py --list
Runs the named journeys (all of them, in order, when none is named). A step that
breaks ends its own journey only. Prints one line per check and ends with
"N passed, N failed".
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from harness import (APP_VERSION, FAKE_APO_SETUP, OWN_INDEX, REPO, ForeignSite, Pointer, PrivateDisplay, Program,  # noqa: E402
                     RootWatcher, Terminal, default_sink, end_runs, environ_of, exit_code_of, files_under,
                     free_port, journeys_main, main_window, menu_popup, png_pixel, processes_naming,
                     program_copy, program_pid, program_windows, settle, setup_runs, tray_icon, wait_for_text, wait_until,
                     window_names)

ENGINE_REQUEST = {
    "captureDevice": "CABLE Output (VB-Audio Virtual Cable)",
    "renderDevice": "Headphones",
    "settings": {"eqGains": [0, 0], "preampDb": 0, "bypass": False, "limiterEnabled": True, "limiterCeilingDb": -1},
}
GPU_ON = " (GPU path on)"
NO_TRAY_LINE = "[澜岑] no notification area shows the tray icon: closing the window minimises it instead of hiding it"


def file_chooser(program, page, checks):
    """The page's file chooser is Qt's dialog, in the program's language (its title is
    Qt's own text for "Open", then the program's name), opening in the user's home, not
    in the folder the program was started in: a bare name typed into it is the home's
    file. Qt's record of the dialog stays in the page's data folder."""
    probe = "chooser-probe.txt"
    for folder, text in ((program.env["HOME"], "home"), (program.cwd, "working folder")):
        with open(os.path.join(folder, probe), "w") as out:
            out.write(text)
    page.call("Runtime.evaluate", userGesture=True, expression="""(() => {
        const input = document.createElement('input'); input.type = 'file';
        input.accept = '.csv,.txt,text/csv,text/plain';
        input.addEventListener('change', async () => { window.__chosen = await input.files[0].text(); });
        document.body.appendChild(input); input.click(); return 1; })()""")
    title = wait_until(lambda: next((name for name in window_names() if name.endswith(" — 澜岑")), None), 20)
    pointer = Pointer()
    # The dialog's window is there before it takes the keyboard: keys typed sooner are lost.
    wait_until(lambda: program_windows().get(pointer.focus(), "").endswith(" — 澜岑"))
    for char in probe:
        pointer.key(ord(char))
    pointer.key(0xff0d)  # Return chooses the typed name
    chosen = wait_until(lambda: page.evaluate("window.__chosen || null"), 20)
    closed = wait_until(lambda: not any(name.endswith(" — 澜岑") for name in window_names()), 20)
    if not closed:
        pointer.key(0xff1b)  # Escape closes a dialog that kept the name
    checks.check("the file chooser speaks Chinese", title == "打开 — 澜岑" and closed, (title, closed))
    checks.check("the file chooser opens in the user's home", chosen == "home", chosen)
    log = open(program.log_path, errors="replace").read()
    data = log.split("[澜岑] WebView2 data directory: ")[-1].split("\n")[0] if "data directory: " in log else ""
    settings = [os.path.exists(os.path.join(folder, "QtProject.conf"))
                for folder in (data, program.env["XDG_CONFIG_HOME"], os.path.join(program.env["HOME"], ".config"))]
    checks.check("the file chooser's settings stay in the page's data folder",
                 data != "" and settings == [True, False, False], (data, settings))


def start_with_stored(program, started, checks, name, marker):
    """A new start of the program, added to `started`, whose page must find the marker
    an earlier run stored. Answers the run and its page."""
    proc = program.start()
    started.append(proc)
    _, page = program.page()
    kept = page.evaluate("localStorage.getItem('zorvelin.e2e')")
    checks.check(name, kept == marker, kept)
    return proc, page


def quit_ways(program, started, checks, page, pointer, label):
    """The tray menu's quit item, then the system's request to end (SIGTERM), each
    ending the program with 0 and keeping what the page stored. Answers the copy
    started last and its page."""
    marker = f"tray-{os.getpid()}-{time.time()}"
    page.evaluate(f"localStorage.setItem('zorvelin.e2e', {json.dumps(marker)}); 1")
    # The copy running now may be one the program started itself (the elevated restart),
    # re-parented to this harness; the zombies of Chromium's helpers beside it are not it.
    running = program_pid(os.getpid())
    icon = wait_until(tray_icon)
    pointer.click(*icon, button=3)
    popup = wait_until(lambda: menu_popup(main_window()[0]))
    code = None
    if popup:
        x, y, w, h = popup
        pointer.click(x + w // 2, y + h * 3 // 4, button=1)  # the second of two items: quit
        code = exit_code_of(running, started, 30)
    checks.check("tray menu quit ends the program with 0" + label, popup is not None and code == 0, (popup, code))
    page.close()
    if code != 0:
        raise RuntimeError("the program did not end, so it cannot be started anew")
    restarted, page = start_with_stored(program, started, checks, "local storage survives quit and start" + label, marker)

    # The system's request to end (log-out, shutdown) takes the same way out.
    marker = f"term-{os.getpid()}-{time.time()}"
    page.evaluate(f"localStorage.setItem('zorvelin.e2e', {json.dumps(marker)}); 1")
    page.close()
    restarted.send_signal(signal.SIGTERM)
    code = restarted.wait(timeout=30)
    checks.check("SIGTERM ends the program through its event loop" + label, code == 0, code)
    return start_with_stored(program, started, checks, "local storage survives SIGTERM" + label, marker)


def without_display(binary, work, checks):
    """No display at all, and a display that does not answer: the start-up failure
    report and code instead of the window system plugin's abort."""
    program = Program(binary, os.path.join(work, "no-display"), free_port())
    for display in (None, ":" + str(60000 + os.getpid() % 5000)):
        env = dict(program.env)
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        done = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        checks.check(f"without a display ({display or 'DISPLAY unset'}) the start fails with 101",
                     done.returncode == 101 and "error while building Zorvelin: " in done.stderr,
                     (done.returncode, done.stderr[-300:]))


def outside_the_rig(binary, work, checks, started, gpu, with_sigterm=False):
    """A desktop without a notification area that then goes away under the running
    program; with_sigterm: the system's request to end comes at the same moment, as
    at a log-out."""
    label = (GPU_ON if gpu else "") + (" (SIGTERM with it)" if with_sigterm else "")
    program = Program(binary, os.path.join(work, "no-tray" + label.replace(" ", "-")), free_port())
    program.use_gpu(gpu)
    # A Linux desktop names no LOCALAPPDATA; this one names its own data folder.
    del program.env["LOCALAPPDATA"]
    program.env["XDG_DATA_HOME"] = os.path.join(work, "no-tray", "xdg-data")
    display = PrivateDisplay()
    program.env["DISPLAY"] = display.name
    try:
        proc = program.start()
        started.append(proc)
        _, page = program.page()
        data = os.path.join(program.env["XDG_DATA_HOME"], "com.zorvelin.apo", "WebView2")
        checks.check("data folder under XDG_DATA_HOME without LOCALAPPDATA" + label,
                     wait_for_text(program.log_path, "[澜岑] WebView2 data directory: " + data), data)
        window_id, fields = wait_until(lambda: main_window(display.name)[1].get("Map State") == "IsViewable" and
                                       main_window(display.name))
        checks.check("without a tray host one line says so" + label, wait_for_text(program.log_path, NO_TRAY_LINE))
        watcher = RootWatcher(display.name)
        outcome = settle(page, "window.__ZORVELIN__.invoke('plugin:window|close', {label: 'main'})")
        asked = wait_until(lambda: watcher.poll())
        _, fields = main_window(display.name)
        checks.check("without a tray host close minimises instead of hiding" + label,
                     outcome == {"ok": None} and asked == [int(window_id, 16)] and
                     fields.get("Map State") == "IsViewable" and proc.poll() is None, (outcome, asked, fields))

        if default_sink() is None:
            checks.skip(f"display loss with the engine running{label}", "no sound server")
            return
        outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
        running = isinstance(outcome.get("ok"), dict) and outcome["ok"].get("running") is True
        checks.check("engine runs with the cable as the default device" + label, running and default_sink() == "cable_input",
                     (outcome, default_sink()))
        marker = f"display-{os.getpid()}-{time.time()}"
        page.evaluate(f"localStorage.setItem('zorvelin.e2e', {json.dumps(marker)}); 1")
        page.close()
        display.stop()
        if with_sigterm:
            proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            code = None
        checks.check("display loss ends the program with 0 and sets the playback device back" + label,
                     code == 0 and default_sink() == "speakers", (code, default_sink()))

        program.env["DISPLAY"] = os.environ["DISPLAY"]
        again, page = start_with_stored(program, started, checks, "local storage survives display loss" + label, marker)
        page.close()
        again.send_signal(signal.SIGTERM)
        again.wait(timeout=30)
    finally:
        display.stop()


def clean_root_start(binary, work, checks, started):
    """A start as root with the clean environment an elevated start gives (no
    sandbox switch from outside, no LOCALAPPDATA): the page comes up, and its
    data folder is the user's data folder of every Linux desktop."""
    if os.geteuid() != 0:
        checks.skip("start as root with a clean environment", "needs root")
        return
    folder = os.path.join(work, "clean")
    home, tmp, runtime = (os.path.join(folder, name) for name in ("home", "tmp", "runtime"))
    for path in (home, tmp, runtime):
        os.makedirs(path, mode=0o700, exist_ok=True)
    port = free_port()
    program = Program(binary, folder, port)
    program.env = {
        "PATH": os.environ["PATH"], "HOME": home, "USER": "root", "LOGNAME": "root",
        "DISPLAY": os.environ["DISPLAY"], "TMPDIR": tmp, "XDG_RUNTIME_DIR": runtime,
        # What the harness needs to reach and draw the page; the program adds the rest.
        "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}", "QTWEBENGINE_CHROMIUM_FLAGS": "--disable-gpu",
    }
    proc = program.start()
    started.append(proc)
    try:
        _, page = program.page()
    except TimeoutError as error:
        checks.check("start as root with a clean environment reaches the page", False, repr(error))
        return
    checks.check("start as root with a clean environment reaches the page", True)
    data = os.path.join(home, ".local", "share", "com.zorvelin.apo", "WebView2")
    checks.check("data folder under ~/.local/share without LOCALAPPDATA",
                 wait_for_text(program.log_path, "[澜岑] WebView2 data directory: " + data), data)
    marker = f"clean-{os.getpid()}-{time.time()}"
    page.evaluate(f"localStorage.setItem('zorvelin.e2e', {json.dumps(marker)}); 1")
    page.close()
    proc.send_signal(signal.SIGTERM)
    code = proc.wait(timeout=30)
    stored = os.path.join(data, "Local Storage")
    checks.check("the page's storage is written to that folder", code == 0 and os.path.isdir(stored) and
                 (os.stat(data).st_mode & 0o777) == 0o700, (code, os.listdir(data) if os.path.isdir(data) else None))


def crash_journey(binary, work, checks, started):
    """kill -9 with the engine on the cable: the cable stays the default until the
    next start of the program, which gives the saved device back before its window
    opens. That start also refuses to play into the cable it captures. The sound
    server is the one ZV_SOUND_SERVER names (PulseAudio when unset)."""
    label = f" ({os.environ.get('ZV_SOUND_SERVER', 'PulseAudio')})"
    if default_sink() is None:
        checks.skip(f"the default device comes back after a crash{label}", "no sound server")
        return
    folder = os.path.join(work, "crash" + label.strip(" ()"))
    program = Program(binary, folder, free_port())
    # The user's own home, so the saved device goes where it goes on a desktop.
    home = os.path.join(folder, "home")
    os.makedirs(home, mode=0o700, exist_ok=True)
    program.env["HOME"] = home
    program.env.pop("XDG_STATE_HOME", None)
    if "ZV_PIPEWIRE_PIDS" in os.environ:
        program.env["PIPEWIRE_RUNTIME_DIR"] = os.environ["XDG_RUNTIME_DIR"]
    saved = os.path.join(home, ".local", "state", "com.zorvelin.apo", "saved-playback-device")

    def saved_text():
        return open(saved, encoding="utf-8").read() if os.path.exists(saved) else None

    before = default_sink()
    proc = program.start()
    started.append(proc)
    _, page = program.page()
    outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
    running = isinstance(outcome.get("ok"), dict) and outcome["ok"].get("running") is True
    checks.check("with the engine on the cable the saved device is kept in the user's state folder" + label,
                 before == "speakers" and running and default_sink() == "cable_input" and
                 saved_text() == "speakers\nSpeakers\n", (before, outcome, default_sink(), saved_text()))
    page.close()
    proc.kill()
    proc.wait(timeout=30)
    checks.check("kill -9 leaves the cable the default" + label, default_sink() == "cable_input", default_sink())

    again = program.start()
    started.append(again)
    _, page = program.page()
    # Given back in the setup step, before the window: settled once the page answers.
    checks.check("the next start gives the original default back" + label,
                 default_sink() == "speakers" and saved_text() is None, (default_sink(), saved_text()))
    loop = dict(ENGINE_REQUEST, renderDevice="CABLE Input (VB-Audio Virtual Cable)")
    outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(loop)}}})")
    checks.check("a start that would play into the captured cable is refused" + label,
                 outcome == {"err": "输出设备不能是所捕获虚拟线缆的播放端：CABLE Input (VB-Audio Virtual Cable)",
                             "type": "string"} and default_sink() == "speakers", (outcome, default_sink()))

    # Started, stopped and ended as the user would: the default stays the speakers.
    outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
    on_cable = default_sink() == "cable_input"
    settle(page, "window.__ZORVELIN__.invoke('stop_audio_engine')")
    page.close()
    again.send_signal(signal.SIGTERM)
    code = again.wait(timeout=30)
    checks.check("after it a start, a stop and the end leave the speakers the default" + label,
                 on_cable and code == 0 and default_sink() == "speakers" and saved_text() is None,
                 (outcome, code, default_sink(), saved_text()))


RESTORE_FAILED = "failed to restore default audio device"
START_DURING_EXIT_ROUNDS = 10
ROUTE_HELPER_MISSING = "[zorvelin] failed to restore default audio device: 找不到音频路由助手 audio-route-helper.exe。"


def start_during_exit(binary, work, checks, started):
    """The tray's quit with the engine running and a new start at once, again and
    again: a copy runs after each (the new one, once the old has ended), none is lost.
    Then the route program is missing at the quit: the exit says so and ends with 0,
    the saved device's file stays, and the next start with the route program back
    gives the device back. Prints the loop's figure."""
    if default_sink() is None:
        checks.skip("a start made during the exit runs", "no sound server")
        return
    folder = os.path.join(work, "start-during-exit")
    helper_name = "audio-route-helper"
    with open(os.path.join(os.path.dirname(os.path.realpath(binary)), helper_name), "rb") as source:
        helper_bytes = source.read()
    app_folder = os.path.join(folder, "app")
    program = Program(program_copy(binary, app_folder, {helper_name: helper_bytes}), folder, free_port())
    saved = os.path.join(program.env["XDG_STATE_HOME"], "com.zorvelin.apo", "saved-playback-device")
    pointer = Pointer()
    proc = program.start()
    started.append(proc)
    outcomes = []
    try:
        _, page = program.page()
        for _ in range(START_DURING_EXIT_ROUNDS):
            outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
            if not (isinstance(outcome.get("ok"), dict) and default_sink() == "cable_input"):
                outcomes.append(f"no engine: {outcome!r}")
                break
            icon = wait_until(tray_icon)
            pointer.click(*icon, button=3)
            popup = wait_until(lambda: menu_popup(main_window()[0]))
            if not popup:
                outcomes.append("no tray menu")
                break
            x, y, w, h = popup
            pointer.click(x + w // 2, y + h * 3 // 4)  # the second of two items: quit
            new = program.start()  # at once
            started.append(new)
            page.close()
            code = proc.wait(timeout=60)
            proc = new
            try:
                _, page = program.page(60)
                runs = new.poll() is None
            except (TimeoutError, ConnectionError, RuntimeError):
                runs = False
            outcomes.append("ran" if code == 0 and runs and default_sink() == "speakers"
                            else f"exit {code}, the new copy ran: {runs}, default {default_sink()}")
            print(f"start during the exit {len(outcomes)}: {outcomes[-1]}", flush=True)
            if not runs:
                break
        lost = [o for o in outcomes if o != "ran"]
        print(f"FIGURE {len(outcomes)} starts made at once after the tray's quit with the engine running: "
              f"{len(outcomes) - len(lost)} ran, {len(lost)} lost {lost}", flush=True)
        checks.check(f"a start made during the exit runs once the old copy has ended ({START_DURING_EXIT_ROUNDS} rounds)",
                     len(outcomes) == START_DURING_EXIT_ROUNDS and not lost, outcomes)
        if lost:
            return

        # The route program missing at the quit: the saved device outlives the failed restore.
        outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
        kept = open(saved).read() if os.path.exists(saved) else None
        os.remove(os.path.join(app_folder, helper_name))
        page.close()
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(timeout=60)
        log = open(program.log_path, errors="replace").read()
        checks.check("with the route program missing the end says so, ends with 0 and keeps the saved device's file",
                     isinstance(outcome.get("ok"), dict) and code == 0 and ROUTE_HELPER_MISSING in log and
                     kept == "speakers\nSpeakers\n" and os.path.exists(saved) and default_sink() == "cable_input",
                     (outcome, code, kept, os.path.exists(saved), default_sink(), log[-600:]))
        program_copy(binary, app_folder, {helper_name: helper_bytes})
        proc = program.start()
        started.append(proc)
        _, page = program.page()
        # Given back in the setup step, which need not be over when the page is up.
        wait_until(lambda: default_sink() == "speakers" and not os.path.exists(saved))
        checks.check("the next start with the route program back gives the device back, and the file goes",
                     default_sink() == "speakers" and not os.path.exists(saved), (default_sink(), os.path.exists(saved)))
        page.close()
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    except (TimeoutError, ConnectionError, RuntimeError) as error:
        checks.check("the journey of starts during the exit ran to its end", False, (repr(error), outcomes))


def run_journey(repo, work, checks):
    """./run as a user starts it on a terminal without a display, a sound server or
    XDG_RUNTIME_DIR: a second ./run meanwhile, then Ctrl+C, and what is left."""
    folder = os.path.join(work, "run-journey")
    home, tmp = os.path.join(folder, "home"), os.path.join(folder, "tmp")
    for path in (home, tmp):
        os.makedirs(path, mode=0o700, exist_ok=True)
    port = free_port()
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("PULSE_", "XDG_", "QT", "ZV_", "DISPLAY", "WAYLAND_"))}
    env.update({"HOME": home, "TMPDIR": tmp, "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}",
                "ZV_RUN_STANDIN_STATE": os.path.join(folder, "standin-state")})
    # The install check and the build, seen through the tools they run first.
    shims, steps = os.path.join(folder, "shims"), os.path.join(folder, "steps.log")
    os.makedirs(shims, exist_ok=True)
    for tool in ("dpkg-query", "cmake", "npm"):
        real = shutil.which(tool, path=env["PATH"])
        if real:
            with open(os.path.join(shims, tool), "w") as shim:
                shim.write(f"#!/bin/sh\necho {tool} >> '{steps}'\nexec '{real}' \"$@\"\n")
            os.chmod(os.path.join(shims, tool), 0o700)
    env["PATH"] = shims + os.pathsep + env["PATH"]

    def steps_run():
        return open(steps).read().split() if os.path.exists(steps) else []
    first = Terminal([os.path.join(repo, "run")], env, repo)
    try:
        try:
            target = cdp.wait_for_page(port, OWN_INDEX, 600)
            page = cdp.Cdp(target["webSocketDebuggerUrl"])
            def bridge_answers():
                try:
                    return page.evaluate("window.__ZORVELIN__.invoke('plugin:app|version')") == APP_VERSION
                except RuntimeError:  # the bridge's script is not in the page yet
                    return False
            if not wait_until(bridge_answers, 60):
                raise TimeoutError("the bridge never answered")
        except (TimeoutError, RuntimeError, ConnectionError) as error:
            checks.check("./run starts the program", False, (repr(error), first.text()[-2000:]))
            return
        # What the newcomer's first ./run does is said on the terminal; the stand-in gets
        # only the service's own certificates, kept for the next ./run.
        certs = os.path.join(folder, "standin-state", "certs")
        made = sorted(os.listdir(certs)) if os.path.isdir(certs) else None
        checks.check("./run says it makes the stand-in's certificates, and makes only the service's",
                     "[standin] making the test certificates" in first.text() and
                     made == ["api.key", "api.pem", "ca.key", "ca.pem", "download.key", "download.pem"],
                     (made, first.text()[-1500:]))
        app = program_pid(first.pid)
        app_env = environ_of(app) if app else {}
        runtime = app_env.get("XDG_RUNTIME_DIR", "")
        mode = os.stat(runtime).st_mode & 0o777 if runtime and os.path.isdir(runtime) else None
        checks.check("./run gives its session a private XDG_RUNTIME_DIR (0700)",
                     runtime.startswith(tmp + "/") and mode == 0o700, (runtime, mode))

        # Autostart on and off again: nothing of it stays in the home.
        outcome = [settle(page, f"window.__ZORVELIN__.invoke('set_autostart', {{enabled: {on}}})")
                   for on in ("true", "false")]
        checks.check("autostart on and off through the page", outcome == [{"ok": None}] * 2, outcome)

        # A second ./run while the first runs: brings the window forward, touches nothing of the first.
        ports_file = os.path.join(folder, "standin-state", "ports.json")
        ports = open(ports_file, "rb").read() if os.path.exists(ports_file) else None
        settle(page, "window.__ZORVELIN__.invoke('plugin:window|close', {label: 'main'})")
        # Hidden first: else a window that was never hidden would pass for one brought forward.
        hidden = wait_until(lambda: page.evaluate("document.visibilityState") == "hidden")
        steps_before = steps_run()
        began = time.monotonic()
        second = subprocess.run([os.path.join(repo, "run")], env=env, cwd=repo, capture_output=True, text=True,
                                timeout=600, stdin=subprocess.DEVNULL)
        shown = wait_until(lambda: page.evaluate("document.visibilityState") == "visible")
        print(f"FIGURE the second ./run ended after {time.monotonic() - began:.1f} s "
              f"(load {open('/proc/loadavg').read().split()[0]})", flush=True)
        checks.check("a second ./run brings the window forward before the install check and the build",
                     "dpkg-query" in steps_before and "cmake" in steps_before and steps_run() == steps_before,
                     (steps_before, steps_run()))
        still = open(ports_file, "rb").read() if os.path.exists(ports_file) else None
        checks.check("a second ./run says the program runs and brings its window forward",
                     second.returncode == 0 and hidden and shown and
                     "the program is already running; brought its window forward" in second.stdout,
                     (second.returncode, hidden, shown, second.stdout[-600:], second.stderr[-600:]))
        checks.check("a second ./run leaves the first one's session alone",
                     ports is not None and still == ports and first.code is None and os.path.isdir(runtime) and
                     "[run] no display" not in second.stdout and "[run] no sound server" not in second.stdout,
                     (ports is not None, still == ports, first.code, second.stdout[-600:]))

        # The engine switches the default device to the cable; Ctrl+C must set it back.
        pulse = {k: v for k, v in app_env.items() if k.startswith("PULSE_")}
        outcome = settle(page, f"window.__ZORVELIN__.invoke('start_audio_engine', {{request: {json.dumps(ENGINE_REQUEST)}}})")
        on_cable = subprocess.run(["pactl", "get-default-sink"], env=dict(os.environ, **pulse),
                                  capture_output=True, text=True).stdout.strip()
        checks.check("the engine runs on ./run's private sound server with the cable as the default device",
                     isinstance(outcome.get("ok"), dict) and on_cable == "cable_input", (outcome, on_cable))
        # The server's own report of every change of its default device, until it ends.
        changes = subprocess.Popen(["pactl", "subscribe"], env=dict(os.environ, **pulse),
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        wait_until(lambda: subprocess.run(["pactl", "list", "short", "clients"], env=dict(os.environ, **pulse),
                                          capture_output=True, text=True).stdout.count("pactl") >= 2)
        page.close()
        first.ctrl_c()
        code = first.wait(120)
        seen = changes.communicate(timeout=60)[0] if code is not None else ""
        text = first.text()
        checks.check("Ctrl+C ends ./run with 0 and the program sets the default device back first",
                     code == 0 and RESTORE_FAILED not in text and "Event 'change' on server" in seen,
                     (code, seen[-300:], text[-1500:]))
        checks.check("the terminal shows no Qt information and no complaint about XDG_RUNTIME_DIR",
                     "qt.webenginecontext" not in text and "XDG_RUNTIME_DIR" not in text, text[-3000:])
        left = wait_until(lambda: processes_naming(folder) == [], 30)
        checks.check("nothing started by ./run runs on", left, processes_naming(folder))
        # The engine's log stays on purpose, to be read after a failed start.
        left = [path for path in files_under(tmp) if path != "zorvelin-engine.log"]
        checks.check("nothing is left in the temporary folder", left == [], left)
        # The page's data (every file of the web engine among it), the autostart switch's
        # store and Qt's shader cache are the program's own; its state folder is left
        # empty by a run that gave the playback device back.
        own_folders = (".config/", ".local/", ".local/share/", ".local/state/", ".local/state/com.zorvelin.apo/")
        stray = [path for path in files_under(home) if path not in own_folders and
                 not path.startswith((".local/share/com.zorvelin.apo/", ".config/zorvelin/", ".cache/"))]
        checks.check("nothing but the program's own data is left in the home", stray == [], stray)
    finally:
        first.kill()


def page_journey(binary, work, checks, started):
    """The page from its own origin, the window as the desktop shows it, the commands
    and built-ins through the bridge, and the origins it refuses."""
    program = Program(binary, work, free_port())
    # A home and a working folder of its own: the file chooser must open in the former.
    program.env["HOME"], program.cwd = os.path.join(work, "page-home"), os.path.join(work, "page-cwd")
    for folder in (program.env["HOME"], program.cwd):
        os.makedirs(folder, exist_ok=True)
    first = program.start()
    started.append(first)
    target, page = program.page()
    checks.check("page served from the own origin", target["url"] == OWN_INDEX, target["url"])

    # Hidden in the tray, the page's timers must keep their pace: Chromium runs
    # without background throttling (Qt lists the switches it started it with).
    log = open(program.log_path, errors="replace").read()
    checks.check("Chromium without background throttling",
                 all(flag in log for flag in ("disable-background-timer-throttling",
                                              "disable-renderer-backgrounding",
                                              "disable-backgrounding-occluded-windows")))

    # This display draws OpenGL in software: the program chooses Qt Quick's software
    # renderer and Chromium without its GPU path, by itself (Qt's report of its set-up).
    report = log.split("qt.webenginecontext:")[-1] if "qt.webenginecontext:" in log else ""
    checks.check("the program chooses the software renderer on a display without a GPU",
                 "Using Supported QSG Backend: no" in report and "*  disable-gpu " in report, report[:1500])

    file_chooser(program, page, checks)

    window_id, fields = wait_until(lambda: main_window()[1].get("Map State") == "IsViewable" and main_window())
    checks.check("window 1000x700", fields.get("Width") == "1000" and fields.get("Height") == "700", fields)
    screen = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
    sw = int(screen.split("Width:")[1].split()[0])
    sh = int(screen.split("Height:")[1].split()[0])
    checks.check("window centred", fields.get("Absolute upper-left X") == str((sw - 1000) // 2) and
                 fields.get("Absolute upper-left Y") == str((sh - 700) // 2), fields)
    hints = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    checks.check("smallest size 960x640", "minimum size: 960 by 640" in hints, hints)
    icon = subprocess.run(["xprop", "-id", window_id, "_NET_WM_ICON"], capture_output=True, text=True).stdout
    checks.check("window carries the default window icon", "Icon (64 x 64)" in icon, icon[:80])
    title = subprocess.run(["xprop", "-id", window_id, "_NET_WM_NAME"], capture_output=True, text=True).stdout
    checks.check("window title", '"澜岑"' in title, title)
    hints = subprocess.run(["xprop", "-id", window_id, "_MOTIF_WM_HINTS"], capture_output=True, text=True).stdout
    # Motif hints: flags with the decorations bit (2) set, decorations 0.
    values = [int(v, 0) for v in hints.split("=", 1)[-1].split(",")] if "=" in hints else []
    checks.check("window without system decorations", len(values) >= 3 and values[0] & 2 and values[2] == 0, hints)

    # With the page's own painting taken away, what shows is the web view's background.
    # (A dark colour scheme would make Chromium paint its own dark canvas instead.)
    page.evaluate("document.documentElement.style.colorScheme = 'normal';"
                  "document.documentElement.style.background = 'transparent';"
                  "document.body.style.background = 'transparent'; document.body.style.visibility = 'hidden'; 1")
    # The page repaints when it gets to it: a busy machine can take a while.
    def background():
        shot = __import__("base64").b64decode(page.call("Page.captureScreenshot", format="png")["data"])
        return png_pixel(shot, 500, 350)
    wait_until(lambda: background() == "#121214")
    colour = background()
    checks.check("background #121214", colour == "#121214", colour)
    page.evaluate("document.body.style.visibility = ''; 1")

    # Commands from the page.
    outcome = settle(page, "window.__ZORVELIN__.invoke('get_autostart')")
    checks.check("command answered", outcome == {"ok": False}, outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('set_autostart', {enabled: true})")
    entry = os.path.join(program.env["XDG_CONFIG_HOME"], "autostart", "zorvelin.desktop")
    text = open(entry).read() if os.path.exists(entry) else ""
    checks.check("autostart writes the desktop entry", outcome == {"ok": None} and
                 f'Exec="{os.path.realpath(binary)}"' in text, (outcome, text))
    outcome = settle(page, "window.__ZORVELIN__.invoke('open_update_page', {url: 'https://evil.example/'})")
    checks.check("error arrives as a string", outcome == {"err": "不允许打开这个地址。", "type": "string"}, outcome)
    # The page's site link: the maker's site address reaches the browser as exactly one argument.
    url = 'https://zorvelin.com/a&b|c%20d^e"f"'
    outcome = settle(page, f"window.__ZORVELIN__.invoke('open_update_page', {{url: {json.dumps(url)}}})")
    opened = wait_until(lambda: os.path.exists(program.opened_path) and open(program.opened_path).read())
    checks.check("update page opens the site address", outcome == {"ok": None} and opened == f"1\n{url}\n",
                 (outcome, opened))
    # The engine's commands answer from their bodies, not from a stand-in.
    outcome = settle(page, "window.__ZORVELIN__.invoke('audio_engine_status')")
    status = outcome.get("ok") if isinstance(outcome.get("ok"), dict) else {}
    checks.check("engine commands wired", status.get("running") is False and status.get("resampleRatio") == 1,
                 outcome)
    # The build's own folder holds no setup program of the maker's APO.
    outcome = settle(page, "window.__ZORVELIN__.invoke('zorvelin_apo_details', {device: 'Speakers'})")
    checks.check("maker's APO without its setup program",
                 outcome == {"err": "安装包缺少 ZorvelinApoSetup.exe。", "type": "string"}, outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('set_autostart', {enabled: 'true'})")
    checks.check("argument error as a string", outcome.get("type") == "string" and
                 outcome["err"].startswith("invalid args `enabled` for command `set_autostart`"), outcome)
    # Arguments the strict reader refuses: its own message, not a key called missing that was sent.
    for call, head in (("'set_autostart', {enabled: true, note: '\\ud800'}", "invalid args `enabled` for command `set_autostart`: "),
                       ("'open_update_page', {url: JSON.parse('['.repeat(200) + ']'.repeat(200))}",
                        "invalid args `url` for command `open_update_page`: ")):
        outcome = settle(page, f"window.__ZORVELIN__.invoke({call})")
        err = outcome.get("err", "") if outcome.get("type") == "string" else ""
        checks.check(f"refused arguments answered with the reader's message ({head.split('`')[3]})",
                     err.startswith(head) and "missing required key" not in err and " at line 1 column " in err,
                     outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('plugin:window|set_title', {label: 'main', value: 'x'})")
    checks.check("refused built-in gives the ACL text",
                 outcome == {"err": "Command plugin:window|set_title not allowed by ACL", "type": "string"}, outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('plugin:app|version')")
    checks.check("built-in app version", outcome == {"ok": APP_VERSION}, outcome)
    outcome = settle(page, """(async () => {
        const z = window.__ZORVELIN__;
        const handler = z.callback(() => {});
        const id = await z.invoke('plugin:event|listen',
                                  {event: 'update-download-progress', target: {kind: 'Any'}, handler});
        const gone = await z.invoke('plugin:event|unlisten', {event: 'update-download-progress', eventId: id});
        return [typeof id, gone];
    })()""")
    checks.check("event listen and unlisten", outcome == {"ok": ["number", None]}, outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('plugin:window|is_visible', {label: 'main'})")
    checks.check("granted built-in that is not offered", outcome.get("type") == "string" and
                 "not supported" in outcome.get("err", ""), outcome)
    outcome = settle(page, "window.__ZORVELIN__.invoke('Get_autostart')")
    checks.check("unknown command", outcome == {"err": "Command Get_autostart not found", "type": "string"}, outcome)

    # No page of another origin ever reaches the bridge: it cannot even load.
    site = ForeignSite()
    try:
        page.evaluate(f"""(() => {{
            const frame = document.createElement('iframe'); frame.src = {json.dumps(site.url)};
            document.body.appendChild(frame);
            window.__opened = window.open({json.dumps(site.url)});
            return 1; }})()""")
        page.evaluate(f"location.href = {json.dumps(site.url)}; 1")
        try:
            page.call("Page.navigate", url=site.url)
        except RuntimeError:
            pass
        # A refused window: null, or a window object that Chromium has closed again. The
        # refusal is waited for; the two seconds are what a load that got through would need to show.
        time.sleep(2)
        opened = wait_until(lambda: page.evaluate("window.__opened === null || window.__opened.closed === true"))
        still = page.evaluate("location.href")
        checks.check("another origin cannot load or call",
                     opened and still == OWN_INDEX and site.hits == [] and
                     settle(page, "window.__ZORVELIN__.invoke('get_autostart')") == {"ok": True},
                     (opened, still, site.hits))
    finally:
        site.stop()

    # about:blank is refused as every other page: the top frame shows the own
    # page again (a new document: the marker is gone), which still answers.
    page.evaluate("window.__before_blank = 1; location.href = 'about:blank'; 1")

    def own_page_again():
        try:
            return page.evaluate("location.href + ' ' + typeof window.__before_blank + ' ' + "
                                 "typeof window.__ZORVELIN__") == OWN_INDEX + " undefined object"
        except RuntimeError:
            return False
    back = wait_until(own_page_again, 30)
    outcome = settle(page, "window.__ZORVELIN__.invoke('get_autostart')") if back else None
    checks.check("about:blank is refused", back and outcome == {"ok": True},
                 (page.evaluate("location.href"), outcome))
    page.close()
    first.send_signal(signal.SIGTERM)
    first.wait(timeout=30)


def instances_journey(binary, work, checks, started):
    """Local storage across the elevated restart, a second start handing over, the
    tray icon and its menu, and the ways out with Chromium's GPU path off and on."""
    program = Program(binary, work, free_port())
    first = program.start()
    started.append(first)
    _, page = program.page()

    # Local storage survives a restart: the elevated restart (a direct start as
    # root) ends this copy through the event loop and the new copy takes over.
    marker = f"kept-{os.getpid()}-{time.time()}"
    page.evaluate(f"localStorage.setItem('zorvelin.e2e', {json.dumps(marker)}); 1")
    if os.geteuid() == 0:
        # The loop ends before the answer could reach the page, so none is awaited;
        # the program may even end before the evaluation's own reply is sent.
        try:
            page.evaluate("window.__ZORVELIN__.invoke('relaunch_elevated'); 1")
        except ConnectionError:
            pass
        page.close()
        code = first.wait(timeout=30)
        checks.check("elevated restart ends this copy with 0", code == 0, code)
        _, page = program.page()
        kept = page.evaluate("localStorage.getItem('zorvelin.e2e')")
        checks.check("local storage survives a restart", kept == marker, kept)
    else:
        checks.skip("elevated restart", "needs root")

    # A second start hands over to the running copy and ends with 0.
    outcome = settle(page, "window.__ZORVELIN__.invoke('plugin:window|close', {label: 'main'})")
    hidden = wait_until(lambda: main_window()[1].get("Map State") == "IsUnMapped")
    checks.check("close hides the window", outcome == {"ok": None} and hidden, outcome)
    second = program.start()
    started.append(second)
    code = second.wait(timeout=30)
    shown = wait_until(lambda: main_window()[1].get("Map State") == "IsViewable")
    visible = wait_until(lambda: page.evaluate("document.visibilityState") == "visible")
    checks.check("second copy hands over and ends with 0", code == 0 and shown and visible,
                 (code, shown, page.evaluate("document.visibilityState")))
    # The tray: a left click brings the hidden window back; its menu's quit item
    # ends the program with 0, and what the page stored is there at the next start.
    icon = wait_until(tray_icon)
    checks.check("tray icon in the tray host", icon is not None, icon)
    if icon:
        pointer = Pointer()
        # The sign-in gate's e-mail field focused as a user leaves it in the tray: hidden,
        # the page is hidden too and draws nothing; shown again, the field has its focus back.
        # A click in the page gives the window the keyboard first, as the user's last click
        # did: the handover above brought the window forward without an input event, which
        # a display without a window manager need not follow with the focus.
        field = "document.querySelector('.auth-overlay .auth-input')"
        wait_until(lambda: page.evaluate(f"{field} !== null"), 30)
        _, fields = main_window()
        pointer.click(int(fields["Absolute upper-left X"]) + 40, int(fields["Absolute upper-left Y"]) + 350)
        page.evaluate(f"{field}.focus(); 1")
        focused = wait_until(lambda: page.evaluate(f"document.activeElement === {field} && document.hasFocus()"))
        settle(page, "window.__ZORVELIN__.invoke('plugin:window|close', {label: 'main'})")
        wait_until(lambda: main_window()[1].get("Map State") == "IsUnMapped")
        page_hidden = wait_until(lambda: page.evaluate("document.visibilityState") == "hidden")
        checks.check("the hidden window's page is hidden", page_hidden, page.evaluate("document.visibilityState"))
        pointer.click(*icon, button=1)
        shown = wait_until(lambda: main_window()[1].get("Map State") == "IsViewable")
        checks.check("left click on the tray icon shows the window", shown)
        back = wait_until(lambda: page.evaluate(f"document.activeElement === {field} && document.hasFocus()"))
        checks.check("the focused field has its focus back after hide and show", focused and back,
                     (focused, page.evaluate("[document.activeElement?.className, document.hasFocus()]")))

        # The undecorated window keeps a resize border above the page; inside it the page gets the pointer.
        _, fields = main_window()
        left, top = int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"])
        page.evaluate("window.__presses = []; addEventListener('mousedown', e => __presses.push(e.clientX), true); 1")
        pointer.click(left + 1, top + 350)
        pointer.click(left + 40, top + 350)
        # The clicks arrive in order: once the second is in, a press from the first would be too.
        wait_until(lambda: page.evaluate("window.__presses.length > 0 && window.__presses[window.__presses.length - 1] == 40"))
        presses = page.evaluate("window.__presses")
        checks.check("resize border at the window's edge", presses == [40], presses)

        restarted, page = quit_ways(program, started, checks, page, pointer, "")
        # The same ways out with Chromium's GPU path on, as on a user's desktop.
        page.close()
        restarted.send_signal(signal.SIGTERM)
        restarted.wait(timeout=30)
        program.use_gpu()
        restarted = program.start()
        started.append(restarted)
        _, page = program.page()
        restarted, page = quit_ways(program, started, checks, page, pointer, GPU_ON)
        program.use_gpu(False)
        page.close()
        restarted.send_signal(signal.SIGTERM)
        restarted.wait(timeout=30)
    page.close()


def apo_run(binary, work, checks):
    """The maker's APO commands through the real bridge, with a fake setup program
    in the resource folder (the program's own folder, so a copy of it is run)."""
    folder = os.path.join(work, "apo-app")
    copy = program_copy(binary, folder, {"ZorvelinApoSetup.exe": FAKE_APO_SETUP.encode()})
    home = os.path.join(work, "apo-home")
    program = Program(copy, home, free_port())
    program.env["ProgramData"] = os.path.join(home, "ProgramData")
    proc = program.start()
    try:
        _, page = program.page()
        invoke = "window.__ZORVELIN__.invoke"
        device = "Headphones (USB Audio)"
        outcome = settle(page, f"{invoke}('zorvelin_apo_details', {{device: {json.dumps(device)}}})")
        checks.check("APO details before install",
                     outcome == {"ok": {"installed": False, "pre": False, "post": False, "mode": ""}}, outcome)
        outcome = settle(page, f"{invoke}('install_zorvelin_apo', {{device: {json.dumps(device)}, mode: 'efx'}})")
        checks.check("APO install answers the status run", outcome == {"ok": True}, outcome)
        outcome = settle(page, f"{invoke}('zorvelin_apo_details', {{device: {json.dumps(device)}}})")
        checks.check("APO details after install",
                     outcome == {"ok": {"installed": True, "pre": True, "post": False, "mode": "efx"}}, outcome)
        outcome = settle(page, f"{invoke}('set_apo_config', {{settings: {{preampDb: -3.5, eqFrequencies: [31, 62.5]}}}})")
        ini = os.path.join(program.env["ProgramData"], "Zorvelin3", "apo-config.ini")
        text = open(ini).read() if os.path.exists(ini) else ""
        checks.check("APO settings reach apo-config.ini", outcome == {"ok": None} and
                     "\npreamp=-3.5\n" in text and "\neqfreq=31,62.5\n" in text and text.count("\n") == 22,
                     (outcome, text))
        outcome = settle(page, f"{invoke}('uninstall_zorvelin_apo', {{device: {json.dumps(device)}}})")
        checks.check("APO uninstall answers the status run", outcome == {"ok": False}, outcome)
        outcome = settle(page, f"{invoke}('restart_audio_service')")
        checks.check("unknown first run fails with its standard error",
                     outcome == {"err": "unknown restart", "type": "string"}, outcome)
        runs = setup_runs(folder)
        checks.check("setup program's argument lists", runs == [
            ["status", device], ["install", device, "efx"], ["status", device], ["status", device],
            ["uninstall", device], ["status", device], ["restart"]], runs)
        page.close()
    except Exception as error:
        checks.check("APO run completed", False, repr(error))
    finally:
        end_runs([proc])


def no_display_journey(binary, work, checks, started):
    without_display(binary, work, checks)


def no_tray_journey(gpu, with_sigterm):
    return lambda binary, work, checks, started: outside_the_rig(binary, work, checks, started, gpu, with_sigterm)


def run_script_journey(binary, work, checks, started):
    run_journey(REPO, work, checks)


def apo_journey(binary, work, checks, started):
    apo_run(binary, work, checks)


JOURNEYS = {
    "page": page_journey,
    "instances": instances_journey,
    "no-display": no_display_journey,
    "no-tray": no_tray_journey(False, False),
    "no-tray-gpu": no_tray_journey(True, False),
    "no-tray-gpu-sigterm": no_tray_journey(True, True),
    "clean-root": clean_root_start,
    "run": run_script_journey,
    "apo": apo_journey,
    "crash": crash_journey,
    "start-during-exit": start_during_exit,
}


if __name__ == "__main__":
    journeys_main(JOURNEYS)
