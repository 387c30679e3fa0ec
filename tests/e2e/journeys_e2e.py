"""Journeys of a signed-in user through the real zorvelin program on the private
sound server (tools/pulse/start.sh): the engine started from the page, tones
played into the cable and measured on the headphones' monitor, an equaliser file
imported through the page's file chooser, the loss of the headphones, a sign-out
and sign-in while the engine plays, and the tray's quit with the engine on the
cable (the display needs a tray host).

Usage: journeys_e2e.py BINARY WORK_FOLDER   (DISPLAY, PULSE_SERVER and ZV_STANDIN_* set)
Prints one line per check and ends with "N passed, N failed". Screenshots go to
ZV_SCREENSHOT_DIR (the work folder when unset).
"""

import json
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tones import TONE_AMPLITUDE, Tones, levels  # noqa: E402
from online_e2e import online_program, open_page, put_off_apo_guide, register, screenshot, sign_in  # noqa: E402
from checks import Checks  # noqa: E402
from harness import (Pointer, default_sink, end_runs, harness_main, main_window, menu_popup,  # noqa: E402
                    program_copy, screen_png, tray_icon, wait_until)

ROUTE_HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "route-helper",
                            "audio-route-helper")


ENGINE_JS = """
window.__engine = {
  outputs() { return [...document.querySelectorAll('.output-select option')].map(o => o.value); },
  chooseOutput(name) {
    const select = document.querySelector('.output-select');
    if (!select) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, name);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return select.value === name;
  },
  // The button stays in the row undisplayed; activating it is what a script of the page would do.
  pressEngine() {
    const button = document.querySelector('button.engine-button');
    if (!button || button.disabled) return false;
    button.click();
    return true;
  },
  engineButton() {
    const b = document.querySelector('button.engine-button');
    return b ? { hidden: b.hidden, shown: b.offsetParent !== null, text: b.textContent.trim() } : null;
  },
  status() {
    const s = document.querySelector('[data-testid=status-line]');
    return s ? { running: s.classList.contains('running'), text: s.textContent.trim() } : null;
  },
  focusBand(label) {
    const el = document.querySelector(`[role=slider][aria-label="${label}"]`);
    if (!el) return false;
    el.focus();
    return document.activeElement === el;
  },
  band(label) { return document.querySelector(`[role=slider][aria-label="${label}"]`)?.getAttribute('aria-valuenow') ?? null; },
  press(selector, text) {
    const el = [...document.querySelectorAll(selector)].find(e => e.textContent.trim() === text);
    if (!el || el.disabled) return false;
    el.click();
    return true;
  },
  eqPower() { return document.querySelector('[role=switch][aria-label="均衡器电源"]')?.getAttribute('aria-checked') ?? null; },
  eqSwitch() { return document.querySelector('[role=switch][aria-label="均衡器电源"]'); },
  message() { return document.querySelector('.panel-message-text')?.textContent ?? null; },
};
true
"""


def headphones_module():
    listed = subprocess.run(["pactl", "list", "short", "modules"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        if "sink_name=headphones " in line + " ":
            return line.split()[0]
    return None


def device_loss_journey(page, checks, eng):
    """The headphones' sink unloaded while the engine runs, then loaded again: the
    page shows the error with its reconnect, and the engine plays on once it is back."""
    page.section("输出路由")
    wait_until(lambda: (eng("status()") or {}).get("running"), 20)
    module = headphones_module()
    unloaded = module is not None and subprocess.run(["pactl", "unload-module", module]).returncode == 0
    # The reconnect is tried once, shortly after the page saw the loss: the sink comes
    # back as soon as the page shows it.
    shown = wait_until(lambda: "正在自动重连…" in (eng("message()") or ""), 30)
    message = eng("message()")
    loaded = subprocess.run(["pactl", "load-module", "module-null-sink", "sink_name=headphones",
                             "format=float32le", "rate=48000", "channels=2",
                             "sink_properties=device.description=Headphones"],
                            capture_output=True).returncode == 0
    screenshot(page, "device-loss-error.png")
    checks.check("device loss: unloading the headphones shows the error and the reconnect",
                 unloaded and bool(shown), message)
    back = wait_until(lambda: (eng("status()") or {}).get("running") and eng("message()") is None, 30)
    arrived = wait_until(lambda: (lambda v: v[0] > -30 and v[1] > -30 and v)(levels()), 30)
    checks.check("device loss: reconnected by itself once the sink is back, the tones arrive again",
                 loaded and bool(back) and bool(arrived), (eng("status()"), eng("message()")))
    screenshot(page, "device-loss-reconnected.png")


# A graphic equaliser line as equaliser tools export it: gunshots' 1 kHz down, steps' 4 kHz up.
IMPORTED_EQ = "# 澜岑 e2e\nGraphicEQ: 20 0; 250 0; 500 0; 1000 -6; 2000 0; 4000 4; 8000 0; 20000 0\n"
IMPORTED_GAINS = {1000: -6, 4000: 4}
IMPORTED_FREQUENCIES = [20, 250, 500, 1000, 2000, 4000, 8000, 20000]


def import_journey(page, checks, eng, work):
    """An equaliser file chosen through the page's file chooser becomes the curve
    that the running engine plays: the tones' levels follow its gains."""
    path = os.path.join(work, "game-eq.txt")
    with open(path, "w", encoding="utf-8") as out:
        out.write(IMPORTED_EQ)
    page.client.call("Page.enable")
    page.client.call("Page.setInterceptFileChooserDialog", enabled=True)
    try:
        pressed = page.press(".eq-mode-row .text-link", "导入 CSV/TXT")
        chooser = page.client.wait_event("Page.fileChooserOpened", 20)
        if chooser:
            page.client.call("DOM.setFileInputFiles", files=[path], backendNodeId=chooser["backendNodeId"])
    finally:
        page.client.call("Page.setInterceptFileChooserDialog", enabled=False)
    message = wait_until(lambda: page.js("document.querySelector('.eq-import-message')?.textContent ?? null"), 20)
    checks.check("import: the file chosen through the page's chooser is read",
                 pressed and chooser is not None and message == "已从 game-eq.txt 导入 8 个频段", (chooser, message))
    expected = [20 * math.log10(TONE_AMPLITUDE) + IMPORTED_GAINS[f] for f in (1000, 4000)]
    previous = [levels()]

    def played():
        now = levels()
        agreed = all(abs(v[0] - expected[0]) <= 1 and abs(v[1] - expected[1]) <= 1 for v in (now, previous[0]))
        previous[0] = now
        return agreed and now
    heard = wait_until(played, 30) or previous[0]
    checks.check("import: the engine plays the imported curve: 1 kHz down 6 dB, 4 kHz up 4 dB, within 1 dB",
                 abs(heard[0] - expected[0]) <= 1 and abs(heard[1] - expected[1]) <= 1,
                 ([round(v, 2) for v in expected], [round(v, 2) for v in heard[:2]]))
    screenshot(page, "import-curve.png")


def engine_journey(page, checks, work):
    """The engine from the page: devices, start, tones through, a band's change
    measured, the status line, and the stop that gives the default device back."""
    page.js(ENGINE_JS)
    eng = lambda expression: page.js("__engine." + expression)  # noqa: E731
    put_off_apo_guide(page)
    outputs = wait_until(lambda: "Headphones" in (eng("outputs()") or []) and eng("outputs()"), 30)
    devices = page.invoke("list_audio_devices").get("ok") or {}
    checks.check("engine: the device list shows the cable and Headphones",
                 bool(outputs) and "CABLE Output (VB-Audio Virtual Cable)" in devices.get("inputs", []),
                 (eng("outputs()"), devices))
    checks.check("engine: Headphones chosen in the output list", eng("chooseOutput('Headphones')"))
    button = eng("engineButton()")
    checks.check("engine: the engine button is in the page but not displayed",
                 button is not None and button["hidden"] and not button["shown"], button)
    pressed = wait_until(lambda: eng("pressEngine()"), 20)
    running = wait_until(lambda: (eng("status()") or {}).get("running"), 30)
    status = eng("status()")
    checks.check("engine: started from its button, the status line shows running",
                 pressed and running and status["text"].startswith("48000 Hz · 2 ch"), status)
    checks.check("engine: the cable is the default playback device while it runs",
                 bool(wait_until(lambda: default_sink() == "cable_input", 20)), default_sink())

    tones = Tones()
    try:
        # The tones arrive, each on its own side, the other side's frequency far below.
        arrived = wait_until(lambda: (lambda v: v[0] > -30 and v[1] > -30 and v)(levels()), 30)
        first = arrived or levels()
        checks.check("engine: 1 kHz on the left and 4 kHz on the right arrive on the headphones",
                     bool(arrived) and first[2] < first[1] - 40 and first[3] < first[0] - 40,
                     [round(v, 1) for v in first])
        screenshot(page, "engine-running.png")

        # The 31-band bank with the equaliser on. Its curve is in the engine once the
        # 1 kHz tone twice in a row reads the tone's level plus that band's gain.
        page.section("均衡器")
        wait_until(lambda: eng("press('button.eq-mode', '31 段')"), 20)
        wait_until(lambda: eng("band('1k Hz')") is not None, 20)
        if eng("eqPower()") == "false":
            eng("eqSwitch().click()")
        eq_on = wait_until(lambda: eng("eqPower()") == "true", 20)
        start = float(eng("band('1k Hz')"))
        expected = 20 * math.log10(TONE_AMPLITUDE) + start
        previous = [levels()]

        def applied():
            now = levels()
            agreed = all(abs(v[0] - expected) <= 1 for v in (now, previous[0]))
            previous[0] = now
            return agreed and now
        before = wait_until(applied, 30) or previous[0]
        checks.check("engine: with the equaliser on the 1 kHz tone carries its band's gain, within 1 dB",
                     abs(before[0] - expected) <= 1, (round(expected, 2), round(before[0], 2)))
        focused = eng("focusBand('1k Hz')")
        page.key("ArrowUp", "ArrowUp", 38, times=12)  # twelve half-decibel steps: +6 dB
        target = round(start + 6, 2)
        shown = wait_until(lambda: float(eng("band('1k Hz')")) == target, 20)
        checks.check("engine: the equaliser on and the 1 kHz band raised by 6 dB with the keyboard",
                     eq_on and focused and shown, (start, eng("band('1k Hz')")))
        # The page pushes the settings shortly after the change; the measured level follows.
        after = wait_until(lambda: (lambda v: abs(v[0] - before[0] - 6) <= 1 and v)(levels()), 30) or levels()
        checks.check("engine: the 1 kHz level rises by the 6 dB set, within 1 dB",
                     abs(after[0] - before[0] - 6) <= 1, (round(before[0], 2), round(after[0], 2)))
        screenshot(page, "engine-eq-band.png")
        import_journey(page, checks, eng, work)
        device_loss_journey(page, checks, eng)
    finally:
        tones.stop()

    page.section("输出路由")
    wait_until(lambda: eng("engineButton()") is not None, 20)
    pressed = wait_until(lambda: eng("pressEngine()"), 20)
    stopped = wait_until(lambda: eng("status()") == {"running": False, "text": "未启动"}, 30)
    checks.check("engine: stopped from its button", pressed and stopped, eng("status()"))
    checks.check("engine: stopping sets the default playback device back to Speakers",
                 bool(wait_until(lambda: default_sink() == "speakers", 20)), default_sink())
    screenshot(page, "engine-stopped.png")


def remount_journey(page, checks, email, password):
    """Signed out and in again while the engine plays on Headphones: the panel mounts
    anew while the cable is the system's default, still chooses Headphones, and a stop
    and start from its button play there, not into the cable."""
    eng = lambda expression: page.js("__engine." + expression)  # noqa: E731
    page.section("输出路由")
    chosen = wait_until(lambda: eng("chooseOutput('Headphones')"), 20)
    pressed = wait_until(lambda: eng("pressEngine()"), 20)
    running = wait_until(lambda: (eng("status()") or {}).get("running"), 30)
    on_cable = wait_until(lambda: default_sink() == "cable_input", 20)
    checks.check("remount: the engine plays on Headphones with the cable the default",
                 chosen and pressed and running and on_cable, (eng("status()"), default_sink()))

    page.click(".sidebar-account")
    page.click(".auth-signout")
    out = page.shows("请先登录后使用澜岑")
    signed_in = sign_in(page, email, password)
    # The account dialog opened from the sidebar before the sign-out is still asked for.
    if page.js("!!document.querySelector('.auth-close')"):
        page.press(".auth-close")
    page.js(ENGINE_JS)
    page.section("输出路由")
    shown = wait_until(lambda: (eng("status()") or {}).get("running"), 30)
    checks.check("remount: signed out and in again, the panel shows the running engine",
                 out and signed_in and bool(shown), eng("status()"))

    stopped = wait_until(lambda: eng("pressEngine()"), 20) and \
        wait_until(lambda: eng("status()") == {"running": False, "text": "未启动"}, 30)
    restarted = wait_until(lambda: eng("pressEngine()"), 20) and \
        wait_until(lambda: (eng("status()") or {}).get("running"), 30)
    status = page.invoke("audio_engine_status").get("ok") or {}
    tones = Tones()
    try:
        heard = wait_until(lambda: (lambda v: v[0] > -30 and v[1] > -30 and v)(levels()), 30) or levels()
    finally:
        tones.stop()
    checks.check("remount: stopped and started again from its button, it plays on Headphones",
                 bool(stopped) and bool(restarted) and status.get("renderDevice") == "Headphones" and
                 heard[0] > -30 and heard[1] > -30, (status.get("renderDevice"), [round(v, 1) for v in heard]))
    screenshot(page, "remount-running.png")
    pressed = wait_until(lambda: eng("pressEngine()"), 20)
    stopped = wait_until(lambda: eng("status()") == {"running": False, "text": "未启动"}, 30)
    checks.check("remount: the stop gives the default back to Speakers",
                 pressed and stopped and bool(wait_until(lambda: default_sink() == "speakers", 20)), default_sink())


def save_screen_part(name, x, y, width, height):
    png = screen_png(x, y, width, height)
    if png:
        shots = os.environ.get("ZV_SCREENSHOT_DIR") or "."
        with open(os.path.join(shots, name), "wb") as out:
            out.write(png)


STORAGE_JS = "JSON.stringify(Object.fromEntries(Object.keys(localStorage).map(k => [k, localStorage.getItem(k)])))"


def tray_journey(program, proc, page, checks, email):
    """With the engine on the cable: the title bar's close hides the window into the
    tray, the tray menu's quit item ends the program with 0 and gives the default
    playback device back, and the page finds its data at the next start. Answers
    the run of the next start."""
    eng = lambda expression: page.js("__engine." + expression)  # noqa: E731
    page.section("输出路由")
    pressed = wait_until(lambda: eng("pressEngine()"), 20)
    running = wait_until(lambda: (eng("status()") or {}).get("running"), 30)
    on_cable = wait_until(lambda: default_sink() == "cable_input", 20)
    checks.check("tray: the engine runs on the cable again", pressed and running and on_cable,
                 (eng("status()"), default_sink()))
    stored = json.loads(page.js(STORAGE_JS))

    closed = page.press('button[aria-label="关闭窗口"]')
    hidden = wait_until(lambda: main_window()[1].get("Map State") == "IsUnMapped", 20)
    checks.check("tray: the title bar's close hides the window and the engine plays on",
                 closed and hidden and proc.poll() is None and (eng("status()") or {}).get("running"),
                 (main_window()[1].get("Map State"), eng("status()")))
    icon = wait_until(tray_icon, 20)
    popup = None
    if icon:
        Pointer().click(*icon, button=3)
        popup = wait_until(lambda: menu_popup(main_window()[0]), 20)
    if popup:
        x, y, w, h = popup
        # The menu with the tray above it, as the user sees them.
        left = min(x, icon[0]) - 40
        top = min(y, icon[1]) - 20
        save_screen_part("tray-menu.png", left, top, max(x + w, icon[0]) + 40 - left, max(y + h, icon[1]) + 20 - top)
        Pointer().click(x + w // 2, y + h * 3 // 4)  # the second of the two items: 退出澜岑
    try:
        code = proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        code = None
    checks.check("tray: 退出澜岑 in the tray menu ends the program with 0", popup is not None and code == 0,
                 (icon, popup, code))
    checks.check("tray: quitting gives the default playback device back to Speakers",
                 bool(wait_until(lambda: default_sink() == "speakers", 20)), default_sink())
    if code is None:
        return proc
    page.client.close()
    again = program.start()
    page = open_page(program)
    kept = json.loads(page.js(STORAGE_JS))
    changed = sorted(k for k in stored if kept.get(k) != stored[k])
    settings = json.loads(kept.get("zorvelin.audio-engine.settings.v1") or "{}")
    checks.check("tray: the page's data kept for the next start, signed in with the imported curve",
                 not changed and settings.get("eqFrequencies") == IMPORTED_FREQUENCIES and page.signed_in_as(email),
                 (changed, settings.get("eqFrequencies")))
    # The equaliser opens in its variable mode: the imported curve, once the start screen is gone.
    wait_until(lambda: not page.js("!!document.querySelector('.splash')"), 20)
    page.press(".sidebar-entry-label", "均衡器")
    wait_until(lambda: page.js("!!document.querySelector('.eq-section')"), 20)
    screenshot(page, "tray-next-start.png")
    page.client.close()
    return again


def run(binary, work):
    checks = Checks()
    # A copy of the program with the Linux route program beside it, in its resource
    # folder, so starting and stopping the engine moves the default playback device.
    with open(ROUTE_HELPER, "rb") as helper:
        copy = program_copy(binary, os.path.join(work, "app"), {"audio-route-helper": helper.read()})
    program = online_program(copy, work)
    program.log_path = os.path.join(work, "program.log")
    email = f"journeys{os.getpid()}@example.com"
    proc = program.start()
    try:
        page = open_page(program)
        checks.check("journeys: registered and in the main layout", register(page, email, "longpass1")[1])
        engine_journey(page, checks, work)
        remount_journey(page, checks, email, "longpass1")
        proc = tray_journey(program, proc, page, checks, email)
    except Exception as error:  # a broken step fails the run, it does not hide the other results
        checks.check("journeys completed", False, repr(error))
    finally:
        end_runs([proc], orphans=True)
    return checks.summary()


if __name__ == "__main__":
    harness_main(run)
