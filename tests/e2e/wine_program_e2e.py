"""Journeys of the Windows program zorvelin.exe under wine, driven from the Linux side.

The prefix is the caller's (WINEPREFIX, made and stopped by the suite). Files inside
it are looked at through its drive_c folder; the registry through reg.exe, so what
the program wrote is read back by the system's own tool, not by the program.

The program's normal mode is driven through its test bridge (the development
flavour's loopback listener, its port and token from the environment) as the page
would drive it; its window is looked at from another Windows process (window_probe)
and its tray icon on the X side, where wine docks it into the tray host's panel.

Usage: wine_program_e2e.py MINGW_BUILD_DIR WORK_FOLDER [RELEASE_ZORVELIN_EXE]
(The finishing mode, which needs no bridge, also runs on the release flavour's program
when it is given. DISPLAY names a private display with a tray host on it for the normal mode.)
With ZV_WINE_QUIT_LOOP=N it runs only N tray quits with the engine running and prints
their figure (bench/wine-quit-loop.sh); with ZV_WINE_START_DURING_EXIT=N only N
tray quits each followed at once by a new start, and the failed restore after them.
Prints one line per check and ends with "N passed, N failed".
"""

import ctypes
import json
import os
import shutil
import socket
import subprocess
import sys
import math
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bridge import PROGRAM, START_LIMIT, Bridge, BridgeLost, BridgeUnanswered, DIAGNOSIS_LOG_LINES, Program  # noqa: E402
from checks import Checks  # noqa: E402
from harness import APP_VERSION, Pointer  # noqa: E402
from standin import control, unsigned_windows_program  # noqa: E402
from tones import TONE_AMPLITUDE, Tones, level_db, loud_quarter, record, window_levels  # noqa: E402
from wine import own_lines, reg, reg_query, stderr_lines, unix_path, wait_for, windows_env, wine  # noqa: E402

checks = Checks()
check = checks.check

APO_KEY = r"HKLM\SOFTWARE\EqualizerAPO"

# ---- The finishing mode ------------------------------------------------------

INSTALL = "C:\\eqapo-test"
WRONG = "C:\\eqapo-32bit-view"
INCLUDE = b"Include: delta_game.txt\r\n"


def install_equalizer_apo(selector, config):
    """Equalizer APO's InstallPath in the 64-bit view, the stand-in selector in that
    folder; a different path in the 32-bit view, which the program must not read.
    config: None (no config folder), or the bytes of config.txt, or b"" for a config
    folder without config.txt."""
    for folder in (INSTALL, WRONG):
        shutil.rmtree(unix_path(folder), ignore_errors=True)
        os.makedirs(unix_path(folder))
        shutil.copy(selector, unix_path(folder + "\\DeviceSelector.exe"))
        if config is not None:
            os.makedirs(unix_path(folder + "\\config"))
    if config:
        with open(unix_path(INSTALL + "\\config\\config.txt"), "wb") as f:
            f.write(config)
    reg("add", APO_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", INSTALL, "/f", "/reg:64")
    reg("add", APO_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", WRONG, "/f", "/reg:32")
    # Read back by the system's tool: a journey that fails shows whether its set-up was there.
    return {"64-bit view": reg_query(APO_KEY, "InstallPath", 64), "32-bit view": reg_query(APO_KEY, "InstallPath", 32)}


def uninstall_equalizer_apo():
    for view in (64, 32):
        reg("delete", APO_KEY, "/f", f"/reg:{view}")
    for folder in (INSTALL, WRONG):
        shutil.rmtree(unix_path(folder), ignore_errors=True)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def finishing_mode(exe, selector, flavour):
    uninstall_equalizer_apo()
    done = wine([exe, "--finish-apo-setup"])
    expected = "[澜岑] 完成设备绑定失败：未找到设备选择器：C:\\Program Files\\EqualizerAPO\\DeviceSelector.exe"
    check(f"{flavour}: finishing mode with nothing installed ends with 1", done.returncode == 1,
          f"exit {done.returncode}")
    check(f"{flavour}: finishing mode with nothing installed names the default selector path",
          own_lines(done) == [expected],
          repr(own_lines(done)))

    other = b"Preamp: -3 dB\r\nInclude: other.txt\r\n"
    # (case, config.txt before (None: no config folder, b"": no file), exit code,
    #  config.txt after, the program's line)
    cases = [
        ("config.txt missing", b"", 0, INCLUDE, None),
        ("config.txt without the line", other, 0, other + INCLUDE, None),
        ("config.txt with the line already", other + INCLUDE, 0, other + INCLUDE, None),
        ("config folder missing", None, 1, None,
         "[澜岑] 完成设备绑定失败：设备绑定后未找到配置目录：C:\\eqapo-test\\config"),
    ]
    for name, before, code, after, line in cases:
        views = install_equalizer_apo(selector, before)
        # Started from another folder: the selector must run in its own.
        done = wine([exe, "--finish-apo-setup"])
        check(f"{flavour}: finishing mode, {name}: exit {code}", done.returncode == code,
              f"exit {done.returncode}, stderr {stderr_lines(done)!r}")
        marker = read(unix_path(INSTALL + "\\selector-ran.txt"))
        wrong_marker = read(unix_path(WRONG + "\\selector-ran.txt"))
        check(f"{flavour}: finishing mode, {name}: the selector of the 64-bit view ran in its folder with no arguments",
              marker is not None and marker.decode("utf-8").splitlines() == [INSTALL, "0"] and wrong_marker is None,
              f"marker {marker!r}, in the 32-bit view's folder {wrong_marker!r}, InstallPath {views!r}")
        if after is not None:
            got = read(unix_path(INSTALL + "\\config\\config.txt"))
            check(f"{flavour}: finishing mode, {name}: config.txt", got == after, repr(got))
        check(f"{flavour}: finishing mode, {name}: standard error", own_lines(done) == ([line] if line else []),
              repr(own_lines(done)))
    uninstall_equalizer_apo()


# ---- The normal mode through the test bridge -----------------------------------

TITLE = "澜岑"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


def probe(probe_exe, action=None):
    try:
        done = wine([probe_exe, *([action] if action else []), TITLE], timeout=60)
    except subprocess.TimeoutExpired:
        # A prefix still setting itself up can hold a program's start that long.
        return {"found": False, "output": "the probe timed out"}
    try:
        return json.loads(done.stdout.decode("utf-8"))
    except ValueError:
        return {"found": False, "output": done.stdout.decode("utf-8", "replace")}


def window_colours(window):
    """The distinct colours an X window shows, every other pixel of every other row (0: unreadable)."""
    info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
    values = {k.strip(): v.strip() for k, _, v in (row.partition(":") for row in info.splitlines())}
    try:
        width, height = int(values["Width"]), int(values["Height"])
    except (KeyError, ValueError):
        return 0
    rows = x_pixels(int(window, 16), 0, 0, width, height, step=2)
    return len({pixel for row in rows for pixel in row}) if rows else 0


def program_x_window():
    """The X window of the program's window titled 澜岑, or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if f'"{TITLE}": ("zorvelin.exe" "zorvelin.exe")' in line:
            return line.split()[0]
    return None


def client_colours():
    """How many colours the program's window shows on the X side (0: no such window)."""
    window = program_x_window()
    return window_colours(window) if window else 0


def docked_tray_icons():
    """The wine windows docked into the tray host's panel (trayer's window "panel")."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    panels = [line.split()[0] for line in tree.splitlines() if '"panel": ("panel" "trayer")' in line]
    icons = []
    for panel in panels:
        inner = subprocess.run(["xwininfo", "-id", panel, "-tree"], capture_output=True, text=True).stdout
        icons += [line for line in inner.splitlines() if '("explorer.exe" "explorer.exe")' in line]
    return icons


def answer_ok(answer):
    return "ok" in answer and "err" not in answer


def install_program(build):
    """zorvelin.exe in a folder of the prefix, with the route program's stand-in beside it."""
    os.makedirs(unix_path("C:\\zorvelin"), exist_ok=True)
    shutil.copy(os.path.join(build, "src", "zorvelin_main", "zorvelin.exe"), unix_path(PROGRAM))
    shutil.copy(os.path.join(build, "tests", "audio_engine", "audio-route-helper.exe"),
                unix_path("C:\\zorvelin\\audio-route-helper.exe"))


def normal_mode(build, work, selector):
    probe_exe = os.path.join(build, "tests", "zorvelin_main", "zv_window_probe.exe")
    install_program(build)
    reg("delete", RUN_KEY, "/v", "Zorvelin", "/f")
    check("no tray icon of the program before it starts", docked_tray_icons() == [], repr(docked_tray_icons()))

    first = Program(work)
    try:
        # The token stands where the page's origin check stands: a connection without
        # it is closed unanswered.
        for name, line in (("a wrong token", json.dumps({"token": "0" * 32})),
                           ("a request instead of the token", json.dumps({"id": 1, "name": "get_autostart"}))):
            rogue = wait_for(lambda: _try_connect(first, line))
            if rogue is None:
                check(f"the bridge closes a connection with {name} unanswered", False, "no connection")
                continue
            rogue.sock.settimeout(START_LIMIT)
            try:
                rogue.sock.sendall(json.dumps({"id": 2, "name": "get_autostart", "args": {}}).encode() + b"\n")
                data = rogue.sock.recv(65536)
            except OSError:
                data = b""
            check(f"the bridge closes a connection with {name} unanswered", data == b"", repr(data))
            rogue.close()

        idle_connections(first)

        bridge = first.connect()
        check("the program's bridge answers with the right token", bridge is not None)
        if bridge is None:
            return
        version = bridge.call("plugin:app|version")
        check("a built-in command through the bridge", version.get("ok") == APP_VERSION, repr(version))
        unknown = bridge.call("no_such_command")
        check("an unknown command is refused by the command handler",
              unknown.get("err") == "Command no_such_command not found", repr(unknown))
        stalled_client(first, bridge)

        window = wait_for(lambda: (lambda w: w if w.get("found") and w.get("visible") else None)(probe(probe_exe)))
        check("the window titled 澜岑 is shown, 1000×700, frameless",
              window is not None and window.get("width") == 1000 and window.get("height") == 700
              and window.get("popup") and not window.get("caption"), repr(window))
        # The resource's own images at this scale; wine's stand-in for a window without
        # an icon is not.
        own = resource_icons(build)
        icons = [(w, pixels == own.get(w)) for w, _h, pixels in x_icons()]
        check("the window carries the program's icon", icons == [(32, True), (16, True)], repr(icons))
        # One colour is the bare background; the line saying what this build lacks
        # brings the text's colour and its smoothing.
        colours = wait_for(lambda: (lambda n: n if n > 2 else None)(client_colours()), limit=30)
        check("the window says what this build lacks instead of staying blank", colours is not None,
              f"{client_colours()} colours")
        maximised = probe(probe_exe, "--maximise")
        work_area = maximised.get("work") or [0, 0, 0, 0]
        check("the frameless window maximised keeps to the work area",
              [maximised.get(k) for k in ("left", "top", "right", "bottom")] == work_area, repr(maximised))
        probe(probe_exe, "--restore")
        local = windows_env("LOCALAPPDATA")
        with open(first.log.name, "rb") as f:
            lines = [line.rstrip(b"\r").decode("utf-8", "replace") for line in f.read().split(b"\n")]
        folder_lines = [line for line in lines if line.startswith("[澜岑] WebView2 data directory")]
        check("the web-view data folder is the first candidate, in LOCALAPPDATA",
              bool(local) and folder_lines == [f"[澜岑] WebView2 data directory: {local}\\com.zorvelin.apo\\WebView2"]
              and os.path.isdir(unix_path(f"{local}\\com.zorvelin.apo\\WebView2")), repr(folder_lines))
        icons = wait_for(docked_tray_icons, limit=60)
        check("the tray icon is added", len(icons) == 1, repr(icons))

        # Closing only hides; a second start brings the first copy forward and ends with 0.
        closed = bridge.call("plugin:window|close")
        hidden = wait_for(lambda: not probe(probe_exe).get("visible"))
        check("closing the window hides it and the program runs on",
              answer_ok(closed) and hidden and first.proc.poll() is None, repr(closed))
        second = Program(work)
        code = second.wait()
        second.end()
        check("a second start ends with 0", code == 0, f"exit {code}")
        shown = wait_for(lambda: probe(probe_exe).get("visible"))
        check("a second start brings the first copy's window forward", bool(shown) and first.proc.poll() is None)

        # Autostart through the current user's Run key, read back by reg.exe.
        for enabled, expected in ((True, f'"{PROGRAM}"'), (False, None)):
            answer = bridge.call("set_autostart", {"enabled": enabled})
            value = reg_query(RUN_KEY, "Zorvelin", 64)
            state = bridge.call("get_autostart")
            check(f"set_autostart {str(enabled).lower()}: the Run value",
                  answer_ok(answer) and value == expected and state.get("ok") is enabled,
                  f"answer {answer!r}, value {value!r}, get_autostart {state!r}")

        # The elevated finishing mode through "runas" (wine asks nobody).
        install_equalizer_apo(selector, b"")
        answer = bridge.call("launch_device_selector")
        config_path = INSTALL + "\\config\\config.txt"
        check("launch_device_selector runs the finishing mode elevated and answers success",
              answer.get("ok") == {"configPath": config_path, "includePresent": True}
              and read(unix_path(config_path)) == INCLUDE
              and read(unix_path(INSTALL + "\\selector-ran.txt")) is not None, repr(answer))
        uninstall_equalizer_apo()

        apo_commands(bridge, selector)

        # The elevated restart: the new copy takes the guard, this one ends with 0.
        answer = bridge.call("relaunch_elevated")
        code = first.wait()
        check("relaunch_elevated answers and the first copy ends with 0", answer_ok(answer) and code == 0,
              f"answer {answer!r}, exit {code}")
        relaunched = wait_for(lambda: probe(probe_exe).get("visible"))
        third = Program(work)
        third_code = third.wait()
        third.end()
        check("the elevated copy runs and owns the single-instance guard", bool(relaunched) and third_code == 0,
              f"window {relaunched!r}, a further start ended with {third_code}")
    finally:
        first.end()
        # The elevated copy is no child of this harness: the prefix's server ends it.
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=dict(os.environ), capture_output=True)
        subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=dict(os.environ), capture_output=True, timeout=60)


# ---- The engine over WASAPI and the tray's quit --------------------------------

CABLE_CAPTURE = "CABLE Output (VB-Audio Virtual Cable)"
CABLE_PLAYBACK = "CABLE Input (VB-Audio Virtual Cable)"
# Wine cannot switch its default endpoint: the route program's stand-in keeps the
# default it was told in a file, and "PulseAudio" is wine's own default device.
WINE_DEFAULT = "PulseAudio"
EQ_FREQUENCIES = [31.5, 250, 1000, 2000, 4000, 8000, 16000]
EQ_GAINS = [0, 0, 0, 0, -12, 0, 0]
ENGINE_REQUEST = {"captureDevice": CABLE_CAPTURE, "renderDevice": "Headphones",
                  "settings": {"eqGains": EQ_GAINS, "eqFrequencies": EQ_FREQUENCIES, "preampDb": 0,
                               "bypass": False, "limiterEnabled": False, "limiterCeilingDb": 0}}


def docked_icon_centre():
    for line in docked_tray_icons():
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        values = {k.strip(): v.strip() for k, _, v in (row.partition(":") for row in info.splitlines())}
        try:
            x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
            return x + int(values["Width"]) // 2, y + int(values["Height"]) // 2
        except (KeyError, ValueError):
            continue
    return None


def tray_menu():
    """The program's pop-up menu on the X side: (x, y, width, height), or None."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("zorvelin.exe" "zorvelin.exe")' not in line:
            continue
        window = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
        values = {k.strip(): v.strip() for k, _, v in (row.partition(":") for row in info.splitlines())}
        if values.get("Map State") != "IsViewable":
            continue
        width, height = int(values["Width"]), int(values["Height"])
        if 20 < height < 200 and 40 < width < 600:
            return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), width, height
    return None


def quit_through_tray(program):
    """The tray menu's "退出澜岑", as the user picks it: the exit code (None when the
    program did not end), the icon's centre and the menu's place."""
    centre = wait_for(docked_icon_centre, limit=60)
    pointer = Pointer()
    menu = None
    if centre:
        pointer.click(*centre, button=3)
        menu = wait_for(tray_menu, limit=30)
    if menu:
        x, y, width, height = menu
        pointer.click(x + width // 2, y + height * 3 // 4)  # the second of the two items: "退出澜岑"
    return program.wait(), centre, menu


def program_with_route_log(work):
    """The program with the route program's stand-in logging each switch; the log's path."""
    state = os.path.join(work, "route.state")
    log = os.path.join(work, "route.log")
    inherited = os.path.join(work, "route.inherited")
    for path in (state, log, inherited):
        if os.path.exists(path):
            os.remove(path)
    return Program(work, env={"ZV_FAKE_ROUTE_STATE": "Z:" + state, "ZV_FAKE_ROUTE_LOG": "Z:" + log,
                              "ZV_FAKE_ROUTE_INHERITED": "Z:" + inherited}), log, inherited


def engine_and_tray_quit(build, work):
    install_program(build)
    program, log, inherited = program_with_route_log(work)
    request = ENGINE_REQUEST
    tones = Tones()
    try:
        bridge = program.connect()
        check("the engine's run: the bridge answers", bridge is not None)
        if bridge is None:
            return
        started = bridge.call("start_audio_engine", {"request": request})
        check("start_audio_engine on WASAPI with the cable's capture side and Headphones",
              isinstance(started.get("ok"), dict) and started["ok"].get("running") is True, repr(started))
        runs = (read(inherited) or b"").decode().split()
        check("the route program the engine started was not given the bridge's token",
              bool(runs) and set(runs) == {"none"}, repr(runs))
        heard = wait_for(lambda: level_db(record(0.5)[0], 1000) > -30, limit=60)
        left, right = record(3.0)
        left_1k, right_4k = loud_quarter(window_levels(left, 1000)), loud_quarter(window_levels(right, 4000))
        check("the game's tone reaches the headphones through the equaliser (1 kHz as played, 4 kHz cut by 12 dB)",
              heard and abs(left_1k - 20 * math.log10(TONE_AMPLITUDE)) < 1.0
              and abs(right_4k - (20 * math.log10(TONE_AMPLITUDE) - 12)) < 2.0,
              f"1 kHz left {left_1k:.2f} dB, 4 kHz right {right_4k:.2f} dB")
        status = bridge.call("audio_engine_status").get("ok") or {}
        check("audio_engine_status while it runs",
              status.get("running") is True and status.get("captureDevice") == CABLE_CAPTURE
              and status.get("renderDevice") == "Headphones" and status.get("sampleRate") == 48000
              and status.get("error") is None, repr(status))
        stopped = bridge.call("stop_audio_engine")
        status = bridge.call("audio_engine_status").get("ok") or {}
        check("stop_audio_engine, and the status after it",
              "ok" in stopped and status.get("running") is False and status.get("error") is None,
              f"{stopped!r} {status!r}")
        check("the default playback device is the cable while it runs and set back at the stop",
              read(log) == f"set {CABLE_PLAYBACK}\nset {WINE_DEFAULT}\n".encode(), repr(read(log)))

        # Running again, then the tray's quit: the exit event gives the device back.
        again = bridge.call("start_audio_engine", {"request": request})
        code, centre, menu = quit_through_tray(program) if "ok" in again else (None, None, None)
        check("the tray menu's quit ends the program with 0", menu is not None and code == 0,
              f"icon {centre}, menu {menu}, exit {code}")
        check("the exit event sets the saved playback device back",
              read(log) == f"set {CABLE_PLAYBACK}\nset {WINE_DEFAULT}\nset {CABLE_PLAYBACK}\nset {WINE_DEFAULT}\n"
              .encode(), repr(read(log)))
    finally:
        tones.stop()
        program.end()


def session_end(build, work):
    """The user logs off with the engine running: the system ends the program right
    after it answered the end of the session, so the device is given back before."""
    install_program(build)
    program, log, _inherited = program_with_route_log(work)
    try:
        bridge = program.connect()
        started = bridge.call("start_audio_engine", {"request": ENGINE_REQUEST}) if bridge else {}
        check("the end of the session: the engine runs", isinstance(started.get("ok"), dict), repr(started))
        ended = wine(["wineboot", "--end-session"], timeout=START_LIMIT)
        code = program.wait()
        check("wineboot --end-session with the engine running ends the program with 0",
              ended.returncode == 0 and code == 0, f"wineboot {ended.returncode}, exit {code}")
        check("the end of the session sets the saved playback device back",
              read(log) == f"set {CABLE_PLAYBACK}\nset {WINE_DEFAULT}\n".encode(), repr(read(log)))
    finally:
        program.end()


def quit_loop(build, work, rounds):
    """Quits with the engine running, again and again: every one must end with 0 (a
    crash at the very end shows as another code). Prints the figure."""
    install_program(build)
    codes = []
    for _ in range(rounds):
        # The last round's icon has left the panel, so the click finds this round's.
        wait_for(lambda: docked_tray_icons() == [], limit=30)
        program, _log, _inherited = program_with_route_log(work)
        try:
            bridge = program.connect()
            started = bridge.call("start_audio_engine", {"request": ENGINE_REQUEST}) if bridge else {}
            code = quit_through_tray(program)[0] if isinstance(started.get("ok"), dict) else "no start"
            codes.append(code)
            print(f"quit {len(codes)}: {code}", flush=True)
        finally:
            program.end()
    bad = [c for c in codes if c != 0]
    print(f"FIGURE {rounds} tray quits with the engine running: {len(bad)} ended otherwise than with 0 {bad}",
          flush=True)
    check(f"{rounds} tray quits with the engine running all end with 0", not bad, repr(bad))


# ---- A start during the exit, and a restore that fails ------------------------

START_DURING_EXIT_ROUNDS = 10
RESTORE_MISSING = "[zorvelin] failed to restore default audio device: 找不到音频路由助手 audio-route-helper.exe。"


def click_tray_quit():
    """Picks "退出澜岑" in the tray menu without waiting for the program to end: True once clicked."""
    centre = wait_for(docked_icon_centre, limit=60)
    if not centre:
        return False
    pointer = Pointer()
    pointer.click(*centre, button=3)
    menu = wait_for(tray_menu, limit=30)
    if not menu:
        return False
    x, y, width, height = menu
    pointer.click(x + width // 2, y + height * 3 // 4)  # the second of the two items: "退出澜岑"
    return True


def start_during_exit(build, work, rounds=START_DURING_EXIT_ROUNDS):
    """The tray's quit with the engine running and a new start at once, again and
    again: a copy runs after each (the new one, once the old has ended), none is lost.
    Then the route program is missing at the quit: the exit logs it and ends with 0,
    the saved device's file stays, and the next start (with the route program back)
    gives the device back. Prints the loop's figure."""
    install_program(build)
    program, log, _inherited = program_with_route_log(work)
    route_env = {"ZV_FAKE_ROUTE_STATE": "Z:" + os.path.join(work, "route.state"), "ZV_FAKE_ROUTE_LOG": "Z:" + log,
                 "ZV_FAKE_ROUTE_INHERITED": "Z:" + os.path.join(work, "route.inherited")}
    outcomes = []
    try:
        for _ in range(rounds):
            bridge = program.connect()
            started = bridge.call("start_audio_engine", {"request": ENGINE_REQUEST}) if bridge else {}
            if not isinstance(started.get("ok"), dict):
                outcomes.append(f"no engine: {started!r}")
                break
            # Only this copy's icon is docked, so the click finds it.
            wait_for(lambda: len(docked_tray_icons()) == 1, limit=60)
            if not click_tray_quit():
                outcomes.append("no tray menu")
                break
            new = Program(work, env=route_env)
            code = program.wait()
            program.end()
            program = new
            runs = program.connect() is not None
            outcomes.append("ran" if code == 0 and runs else f"exit {code}, the new copy ran: {runs}")
            print(f"start during the exit {len(outcomes)}: {outcomes[-1]}", flush=True)
            if not runs:
                program.end()
                program = Program(work, env=route_env)
        lost = [o for o in outcomes if o != "ran"]
        print(f"FIGURE {len(outcomes)} starts made at once after the tray's quit with the engine running: "
              f"{len(outcomes) - len(lost)} ran, {len(lost)} lost {lost}", flush=True)
        check(f"a start made during the exit runs once the old copy has ended ({rounds} rounds)",
              len(outcomes) == rounds and not lost, repr(outcomes))

        # The route program missing at the quit: the saved device outlives the failed restore.
        helper = unix_path("C:\\zorvelin\\audio-route-helper.exe")
        saved = unix_path(windows_env("LOCALAPPDATA") + "\\com.zorvelin.apo\\saved-playback-device")
        bridge = program.connect()
        started = bridge.call("start_audio_engine", {"request": ENGINE_REQUEST}) if bridge else {}
        kept = read(saved)
        os.remove(helper)
        wait_for(lambda: len(docked_tray_icons()) == 1, limit=60)
        code = program.wait() if click_tray_quit() else None
        with open(program.log.name, "rb") as f:
            lines = [line.rstrip(b"\r").decode("utf-8", "replace") for line in f.read().split(b"\n")]
        program.end()
        check("with the route program missing the quit ends with 0, says so, and keeps the saved device's file",
              isinstance(started.get("ok"), dict) and code == 0 and RESTORE_MISSING in lines
              and kept is not None and read(saved) == kept, f"exit {code}, file {read(saved)!r}, {lines[-5:]!r}")
        install_program(build)
        before = read(log) or b""
        program = Program(work, env=route_env)
        bridge = program.connect()
        # Given back in the setup step, which may come after the bridge listens.
        given_back = wait_for(lambda: (read(log) or b"")[len(before):], limit=60)
        # The file goes once the route program has answered, a moment after its log line.
        wait_for(lambda: read(saved) is None, limit=30)
        check("the next start with the route program back gives the device back, and the file goes",
              bridge is not None and given_back == f"set {WINE_DEFAULT}\n".encode() and read(saved) is None,
              f"{given_back!r}, file {read(saved)!r}")
    finally:
        program.end()


# ---- Online over WinHTTP and WinVerifyTrust ------------------------------------

def code_from_log(email):
    """The newest verification code the stand-in printed for the address."""
    prefix = f"[standin] verification code for {email}: "
    try:
        with open(os.path.join(os.environ["ZV_STANDIN_DIR"], "standin.log"), encoding="utf-8") as f:
            codes = [line[len(prefix):].strip() for line in f if line.startswith(prefix)]
    except FileNotFoundError:
        return None
    return codes[-1] if codes else None


def online(build, work):
    install_program(build)
    program = Program(work)
    try:
        bridge = program.connect()
        check("the online run: the bridge answers", bridge is not None)
        if bridge is None:
            return
        email = f"wine-{os.getpid()}@example.com"
        password = "Str0ng-passw0rd"
        sent = bridge.call("email_send_code", {"email": email})
        code = wait_for(lambda: code_from_log(email), limit=30)
        registered = bridge.call("email_register", {"email": email, "code": code or "", "password": password})
        session = registered.get("ok") or {}
        check("register over WinHTTP with the code from the stand-in's log",
              "ok" in sent and code and session.get("user", {}).get("email") == email and session.get("token"),
              f"{sent!r} {registered!r}")
        signed_in = bridge.call("email_login", {"email": email, "password": password})
        token = (signed_in.get("ok") or {}).get("token", "")
        me = bridge.call("auth_me", {"token": token})
        check("sign in, and auth_me names the account",
              token and (me.get("ok") or {}).get("email") == email, f"{signed_in!r} {me!r}")

        payload = {"bands": [1.5, -2, 0], "name": "窗口"}
        saved = bridge.call("cloud_save_preset", {"token": token, "name": "wine 预设", "payload": payload})
        preset = saved.get("ok") or {}
        listed = bridge.call("cloud_list_presets", {"token": token}).get("ok") or []
        deleted = bridge.call("cloud_delete_preset", {"token": token, "id": preset.get("id", "")})
        after = bridge.call("cloud_list_presets", {"token": token}).get("ok")
        check("a cloud preset saved, listed and deleted",
              preset.get("name") == "wine 预设" and preset.get("payload") == payload
              and [p.get("id") for p in listed] == [preset.get("id")] and "ok" in deleted and after == [],
              f"{saved!r} {listed!r} {deleted!r} {after!r}")

        control("POST", "/announcement", {"id": f"wine-{os.getpid()}", "title": "维护通知", "body": "今晚维护",
                                          "level": "info"})
        announcements = bridge.call("get_announcements").get("ok") or []
        check("announcements", any(a.get("id") == f"wine-{os.getpid()}" and a.get("title") == "维护通知"
                                   for a in announcements), repr(announcements))
        feedback = bridge.call("submit_feedback", {"message": "wine 下的反馈", "contact": email, "category": "bug"})
        bodies = [entry.get("body", "") for entry in control("GET", "/log") if entry.get("target") == "/api/feedback"]
        check("feedback reaches the service", "ok" in feedback and any("wine 下的反馈" in b for b in bodies),
              f"{feedback!r} {bodies[-1:]!r}")

        url = "https://download.zorvelin.com/files/Zorvelin-0.4.0.exe"
        installer_bytes = unsigned_windows_program(work)
        control("POST", "/script", {"method": "GET", "path": "/files/Zorvelin-0.4.0.exe", "times": 1,
                                    "reply": {"status": 200, "body_hex": installer_bytes.hex()}})
        control("POST", "/version", {"version": "0.4.0", "notes": "", "url": url})
        update = bridge.call("check_for_updates").get("ok") or {}
        check("the update check", update.get("available") is True and update.get("latestVersion") == "0.4.0"
              and update.get("url") == url, repr(update))
        downloaded = bridge.call("download_update", {"url": url}, limit=300)
        kept = read(unix_path(windows_env("TEMP") + "\\Zorvelin-Update.exe"))
        check("the update download is refused as unsigned by WinVerifyTrust, the complete file left",
              isinstance(downloaded.get("err"), str) and downloaded["err"].startswith("启动安装程序失败：")
              and kept == installer_bytes, f"{downloaded!r}, file kept {kept is not None and len(kept)}")
    finally:
        control("POST", "/version", {"version": APP_VERSION, "notes": "", "url": ""})
        program.end()


def apo_commands(bridge, selector):
    """The APO commands on the real registry and ShellExecuteExW."""
    install_equalizer_apo_file = INSTALL + "\\config\\config.txt"
    install_equalizer_apo_dir = INSTALL + "\\config"
    cases = [
        # (name, Equalizer APO's config.txt (None: no config folder), command, args, check of the answer)
        ("verify_apo_installation with the folder the registry names", INCLUDE, "verify_apo_installation", {},
         lambda a: a.get("ok") == {"configDir": install_equalizer_apo_dir}),
        ("verify_apo_installation without that folder", None, "verify_apo_installation", {},
         lambda a: isinstance(a.get("err"), dict) and a["err"].get("code") == "notInstalled"
         and a["err"].get("path") == install_equalizer_apo_dir),
    ]
    for name, config, command, args, good in cases:
        install_equalizer_apo(selector, config)
        answer = bridge.call(command, args)
        check(name, good(answer), repr(answer))

    install_equalizer_apo(selector, INCLUDE)
    payload = {"enabled": True,
               "eq": {"kind": "parametric", "bands": [{"frequency": 1000, "gain": 3, "q": 1.414},
                                                      {"frequency": 0, "gain": 1, "q": 1}]},
               "quickShaping": {"gunshot": 100, "footsteps": 0, "ambience": 0}}
    answer = bridge.call("write_eq_config", {"payload": payload})
    delta = INSTALL + "\\config\\delta_game.txt"
    expected = (b"Preamp: 0 dB\n\n# === EQ SECTION ===\nFilter: ON PK Fc 1000 Hz Gain 3 dB Q 1.41\n"
                b"Filter: ON PK Fc 180 Hz Gain -4.5 dB Q 0.8\nFilter: ON PK Fc 3500 Hz Gain -2.5 dB Q 0.9\n"
                b"\n# === VST SECTION ===\n")
    written = read(unix_path(delta))
    check("write_eq_config writes delta_game.txt into the folder the registry's 64-bit view names",
          answer.get("ok") == {"path": delta, "preamp": "0 dB", "filterCount": 3} and written == expected
          and read(unix_path(WRONG + "\\config\\delta_game.txt")) is None and
          read(unix_path(install_equalizer_apo_file)) == INCLUDE, f"answer {answer!r}, file {written!r}")
    uninstall_equalizer_apo()

    downloads = windows_env("USERPROFILE") + "\\Downloads\\Zorvelin"
    installer = downloads + "\\EqualizerAPO-x64-1.4.2.exe"
    shutil.rmtree(unix_path(downloads), ignore_errors=True)
    answer = bridge.call("open_installer_location")
    check("open_installer_location without a downloaded installer",
          isinstance(answer.get("err"), dict) and answer["err"].get("code") == "installerMissing", repr(answer))
    os.makedirs(unix_path(downloads))
    with open(unix_path(installer), "wb") as f:
        f.write(b"MZ" + bytes(4094))
    answer = bridge.call("open_installer_location")
    check("open_installer_location reveals the downloaded installer in Explorer",
          answer.get("ok") == {"path": installer, "bytes": 4096, "opened": True}, repr(answer))
    shutil.rmtree(unix_path(downloads), ignore_errors=True)


def startup_failure(build, work, probe_exe):
    """No folder for the web view's data can be written: the program ends with 101, and
    the user sees why in a message box, not only on a standard error nobody reads."""
    program_path = "C:\\zvfail\\zorvelin.exe"
    os.makedirs(unix_path("C:\\zvfail"), exist_ok=True)
    shutil.copy(os.path.join(build, "src", "zorvelin_main", "zorvelin.exe"), unix_path(program_path))
    # A file where each candidate folder would go makes every candidate fail.
    blocked = [unix_path(windows_env(name) + "\\com.zorvelin.apo") for name in ("LOCALAPPDATA", "APPDATA")]
    blocked += [unix_path(windows_env("TEMP") + "\\Zorvelin3"), unix_path("C:\\zvfail\\webview-data")]
    aside = []
    for path in blocked:
        if os.path.isdir(path):
            os.rename(path, path + ".aside")
            aside.append(path)
        with open(path, "wb"):
            pass
    program = Program(work, program=program_path)
    try:
        box = wait_for(lambda: (lambda w: w if w.get("found") and w.get("dialog") and w.get("visible") else None)(
            probe(probe_exe)))
        running = program.proc.poll() is None
        probe(probe_exe, "--close")
        code = program.wait()
        with open(program.log.name, "rb") as f:
            output = f.read().decode("utf-8", "replace")
        check("a failed start shows its error in a message box and ends with 101",
              box is not None and running and code == 101
              and "Failed to setup app: error encountered during setup hook: unable to find a writable WebView2 data "
                  "directory (" in output, f"box {box!r}, exit {code}, output {output[-400:]!r}")
    finally:
        program.end()
        for path in blocked:
            os.remove(path)
        for path in aside:
            os.rename(path + ".aside", path)


def release_normal_mode(release_exe, probe_exe, work):
    """The release flavour as a user starts it: its window comes up, and no bridge
    listens even with the bridge's variables set."""
    program_path = "C:\\zorvelin-release\\zorvelin.exe"
    os.makedirs(unix_path("C:\\zorvelin-release"), exist_ok=True)
    shutil.copy(release_exe, unix_path(program_path))
    program = Program(work, program=program_path)
    try:
        window = wait_for(lambda: (lambda w: w if w.get("found") and w.get("visible") else None)(probe(probe_exe)))
        listening = True
        try:
            socket.create_connection(("127.0.0.1", program.port), timeout=10).close()
        except OSError:
            listening = False
        check("release flavour: the window comes up and no test bridge listens",
              window is not None and window.get("width") == 1000 and not listening and program.proc.poll() is None,
              f"window {window!r}, listening {listening}")
    finally:
        program.end()


# The bridge's own bounds: connections at once, and the time for the token line.
BRIDGE_CONNECTIONS = 16
TOKEN_DEADLINE = 10


def idle_connections(program):
    """Another user's connections that never send a token: those past the bridge's
    number are closed at once, the rest when the token's time has passed, and a
    harness then gets in again."""
    idle = []
    for _ in range(BRIDGE_CONNECTIONS + 24):
        try:
            idle.append(socket.create_connection(("127.0.0.1", program.port), timeout=START_LIMIT))
        except OSError:
            break
    opened = time.monotonic()

    def closed(sock):
        sock.setblocking(False)
        try:
            return sock.recv(1) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    early = wait_for(lambda: (lambda n: n if n >= len(idle) - BRIDGE_CONNECTIONS else None)(
        sum(closed(s) for s in idle)), limit=TOKEN_DEADLINE / 2)
    check(f"the bridge closes connections past {BRIDGE_CONNECTIONS} at once",
          len(idle) == BRIDGE_CONNECTIONS + 24 and early is not None,
          f"{len(idle)} opened, {sum(closed(s) for s in idle)} closed after {time.monotonic() - opened:.1f} s")
    every = wait_for(lambda: all(closed(s) for s in idle))
    check("the bridge closes connections that send no token once their time is up", every,
          f"{sum(closed(s) for s in idle)} of {len(idle)} closed")
    for sock in idle:
        sock.close()


def stalled_client(program, bridge):
    """A client that asks and never reads: its answers (each naming its 64 KiB
    command) pass what the sockets hold, and the program still answers another."""
    stalled = program.connect()
    if stalled is None:
        check("a client that stops reading holds nothing up", False, "no connection")
        return
    name = "x" * 65536
    try:
        for request_id in range(400):
            stalled.sock.sendall(json.dumps({"id": request_id, "name": name, "args": {}}).encode() + b"\n")
        version = bridge.call("plugin:app|version")
    except OSError as error:
        version = {"err": repr(error)}
    check("a client that stops reading holds nothing up", version.get("ok") == APP_VERSION, repr(version)[:200])
    stalled.close()


def diagnosis(build, work):
    """The harness explains a call left unanswered, each way brought about on purpose
    through the bridge: a connection dropped while the program runs, then an event loop
    held for good. Either way the program's output and every thread's stack are printed
    before the program is ended."""
    install_program(build)
    program = Program(work)
    try:
        bridge = program.connect()
        check("the diagnosis's program: the bridge answers", bridge is not None)
        if bridge is None:
            return
        explained = None
        try:
            bridge.call("zv_test:drop_connection")
        except BridgeLost as error:
            explained = str(error)
        check("a dropped connection is told as lost while the program runs",
              explained is not None and "the connection was lost: the program runs, its bridge answers" in explained,
              repr(explained))

        bridge = program.connect()
        held = bridge.call("zv_test:stall_event_loop") if bridge else {}
        check("the bridge holds the event loop when asked", "ok" in held and held["ok"] is None, repr(held))
        before = len(program.diagnoses)
        explained = None
        try:
            # Held for good: no answer comes however long the wait.
            bridge.call("plugin:app|version", limit=5)
        except BridgeUnanswered as error:
            explained = str(error)
        check("a call behind a held event loop is told as a stuck loop, not a lost connection",
              explained is not None and "the event loop is stuck" in explained, repr(explained))
        dump = program.diagnoses[-1] if len(program.diagnoses) > before else ""
        # The loop's thread waits in Sleep, where the bridge holds it.
        check("the diagnosis prints the program's output and every thread's stack, the held loop's among them",
              f"the last {DIAGNOSIS_LOG_LINES} lines of {program.log.name}" in dump and "Backtrace:" in dump
              and "Sleep" in dump, dump[-1500:])
    finally:
        program.end()


# ---- The window on the monitor, the tray's texts ---------------------------------

DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
# The suite's display is 1280×800 with the tray host's strip of 24 pixels at the
# top outside the work area.
WORK_AREA = [0, 24, 1280, 800]
# (DPI, the window's rectangle left, top, right, bottom, the sizes of the window's two
# icons): 1000×700 logical pixels grow with the scale until the work area holds them no
# more; the title bar's and the taskbar's icons are drawn for that scale.
WINDOW_AT_DPI = [
    (96, [140, 62, 1140, 762], [32, 16]),
    (144, [0, 24, 1280, 800], [48, 24]),
    (192, [0, 24, 1280, 800], [64, 32]),
]


def x_icons():
    """The icons the desktop shows for the program's window: (width, height, ARGB pixels), as
    wine put them in _NET_WM_ICON."""
    window = program_x_window()
    if not window:
        return []
    done = subprocess.run(["xprop", "-id", window, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                          capture_output=True, text=True)
    _, _, listed = done.stdout.partition("=")
    try:
        values = [int(v) for v in listed.replace(",", " ").split()]
    except ValueError:
        return []
    icons = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    return icons


def resource_icons(build):
    """The executable's icon file as the build wrote it: size -> ARGB pixels, top row first."""
    with open(os.path.join(build, "src", "zorvelin_main", "zorvelin.ico"), "rb") as f:
        data = f.read()
    images = {}
    for i in range(int.from_bytes(data[4:6], "little")):
        entry = data[6 + 16 * i:6 + 16 * (i + 1)]
        size = entry[0] or 256
        offset = int.from_bytes(entry[12:16], "little")
        pixels = data[offset + 40:offset + 40 + size * size * 4]
        rows = [pixels[r * size * 4:(r + 1) * size * 4] for r in range(size)][::-1]  # kept bottom row first
        images[size] = [int.from_bytes(row[x * 4:x * 4 + 4], "little") for row in rows for x in range(size)]
    return images


def window_on_the_monitor(build, work, probe_exe):
    """The first window at each scale: sized for the monitor's DPI, inside its work area,
    with icons drawn for that DPI. Prints the rectangles as a figure."""
    install_program(build)
    figures = []
    try:
        for dpi, rectangle, icons in WINDOW_AT_DPI:
            reg("add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
            program = Program(work)
            try:
                window = wait_for(lambda: (lambda w: w if w.get("found") and w.get("visible") else None)(
                    probe(probe_exe)))
                placed = [window.get(k) for k in ("left", "top", "right", "bottom")] if window else None
                figures.append(f"{dpi} DPI: {placed}")
                check(f"at {dpi} DPI the window is {rectangle} in the work area {WORK_AREA}",
                      window is not None and placed == rectangle and window.get("work") == WORK_AREA, repr(window))
                # Sizes the resource holds are its own images, pixel for pixel; 64 is its
                # 256 scaled down.
                shown = wait_for(lambda: (lambda i: i if [w for w, _h, _p in i] == icons else None)(x_icons()),
                                 limit=30) or []
                own = resource_icons(build)
                exact = [w for w, _h, pixels in shown if w in own and pixels == own[w]]
                check(f"at {dpi} DPI the window's icons are {icons} pixels, drawn from the resource's sizes",
                      [w for w, _h, _p in shown] == icons and exact == [w for w in icons if w in own],
                      f"shown {[(w, h) for w, h, _p in x_icons()]}, the resource's own {exact}")
            finally:
                program.end()
                wait_for(lambda: not probe(probe_exe).get("found"), limit=60)
    finally:
        reg("add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "96", "/f")
    print("FIGURE the first window's rectangle: " + "; ".join(figures), flush=True)


def x_pixels(window, x0, y0, width, height, step=1):
    """Rows of the X window's pixels in that rectangle, every `step`th pixel of every `step`th
    row, read with XGetImage (None: unreadable)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetImage.restype = ctypes.c_void_p
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    image = x11.XGetImage(display, window, x0, y0, width, height, 0xFFFFFFFF, 2) if display else None
    rows = None
    if image:
        rows = [[x11.XGetPixel(image, x, y) for x in range(0, width, step)] for y in range(0, height, step)]
        x11.XDestroyImage(image)
    if display:
        x11.XCloseDisplay(display)
    return rows


def menu_x_window():
    """The X window of the program's open pop-up menu, or None."""
    place = tray_menu()
    if not place:
        return None
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("zorvelin.exe" "zorvelin.exe")' in line and f"+{place[0]}+{place[1]}" in line:
            return int(line.split()[0], 16), place
    return None


def ink_columns(rows, background):
    """The columns of `rows` that hold anything but the background."""
    return [x for x in range(len(rows[0])) if any(row[x] != background for row in rows)]


def menu_text_halves(rows):
    """The menu's two items, each cut into the half before and after the middle of the
    text: {"ends alike": ..., "begins differ": ...} (None while nothing is drawn)."""
    inner = [row[3:-3] for row in rows[3:-3]]  # inside the menu's frame
    background = inner[0][0]
    columns = ink_columns(inner, background)
    if len(columns) < 8:
        return None
    # Four characters of one advance each, from the first ink to the last.
    first, last = columns[0], columns[-1]
    middle = first + (last - first + 1) // 2
    items = [inner[:len(inner) // 2], inner[len(inner) // 2:]]

    def part(item, a, b):
        # The text sits at the same height in each item's row; blank lines aside.
        cut = [row[a:b] for row in item]
        return [row for row in cut if any(p != background for p in row)]

    ends = [part(item, middle + 1, last + 1) for item in items]
    begins = [part(item, first, middle - 1) for item in items]
    return {"ends alike": ends[0] == ends[1] and ends[0] != [], "begins differ": begins[0] != begins[1]}


def tray_menu_in_chinese(build, work):
    """The tray menu's two items, "显示澜岑" and "退出澜岑", drawn with the prefix's CJK
    font: the two characters both end with are the same pixels in both rows, the two
    they begin with are not. Missing glyphs (boxes, all alike) fail the second."""
    install_program(build)
    program = Program(work)
    pointer = Pointer()
    try:
        centre = wait_for(docked_icon_centre, limit=60)
        found = None
        if centre:
            pointer.click(*centre, button=3)
            found = wait_for(menu_x_window, limit=30)
        if not found:
            check("the tray menu's items are drawn in Chinese", False, f"icon {centre}, no menu")
            return
        window, (x, y, width, height) = found
        # Away from the icon, whose tooltip would cover the menu, and off the menu.
        pointer.move(x - 200, y + 300)
        seen = []

        def drawn():
            rows = x_pixels(window, 0, 0, width, height)
            halves = menu_text_halves(rows) if rows else None
            seen[:] = [halves]
            return halves if halves and halves["ends alike"] and halves["begins differ"] else None

        check("the tray menu's items are drawn in Chinese (澜岑 alike in both, 显示 and 退出 not)",
              wait_for(drawn, limit=30) is not None, f"menu {width}×{height}: {seen!r}")
        pointer.click(x - 200, y + 300)  # outside the menu: it closes, the program runs on
        closed = wait_for(lambda: tray_menu() is None, limit=30)
        check("a click beside the tray menu closes it and the program runs on", closed and program.proc.poll() is None)
    finally:
        program.end()


def _try_connect(program, first_line):
    if program.proc.poll() is not None:
        return None
    try:
        return Bridge(program.port, first_line)
    except OSError:
        return None


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    exe = os.path.join(build, "src", "zorvelin_main", "zorvelin.exe")
    selector = os.path.join(build, "tests", "zorvelin_main", "DeviceSelector.exe")
    rounds = int(os.environ.get("ZV_WINE_QUIT_LOOP") or 0)
    try:
        if os.environ.get("ZV_WINE_START_DURING_EXIT"):
            start_during_exit(build, work, int(os.environ["ZV_WINE_START_DURING_EXIT"]))
            return checks.summary()
        if rounds:
            quit_loop(build, work, rounds)
            return checks.summary()
        finishing_mode(exe, selector, "development flavour")
        if len(sys.argv) > 3:
            finishing_mode(sys.argv[3], selector, "release flavour")
        if os.environ.get("DISPLAY") and os.environ.get("PULSE_SERVER"):
            engine_and_tray_quit(build, work)
            start_during_exit(build, work)
        else:
            checks.skip("the engine over WASAPI", "no display or no sound server")
        if os.environ.get("DISPLAY") and os.environ.get("ZV_STANDIN_CONTROL_PORT"):
            online(build, work)
        else:
            checks.skip("online over WinHTTP", "no display or no stand-in")
        if os.environ.get("DISPLAY") and len(sys.argv) > 3:
            release_normal_mode(sys.argv[3], os.path.join(build, "tests", "zorvelin_main", "zv_window_probe.exe"),
                                work)
        if os.environ.get("DISPLAY"):
            window_on_the_monitor(build, work, os.path.join(build, "tests", "zorvelin_main", "zv_window_probe.exe"))
            tray_menu_in_chinese(build, work)
            startup_failure(build, work, os.path.join(build, "tests", "zorvelin_main", "zv_window_probe.exe"))
            normal_mode(build, work, selector)
            diagnosis(build, work)
        else:
            checks.skip("the normal mode", "no display")
        # Last: the end of the session reaches every program of the prefix.
        if os.environ.get("DISPLAY") and os.environ.get("PULSE_SERVER"):
            session_end(build, work)
        else:
            checks.skip("the end of the session", "no display or no sound server")
    except Exception as error:  # a journey that breaks off is a failed check, not a silent end
        check("the journeys ran to their end", False, repr(error))
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
