"""The page's online journeys in the real zorvelin program against the local
stand-in of the web service (tools/standin/), under a private X display.

The program keeps its real service addresses and reaches the stand-in through
ZV_HTTP_TEST_CA_FILE and ZV_HTTP_TEST_CONNECT_TO. Verification codes come from
the stand-in's control listener, as a person would read them from its log.

The APO card journey runs a copy of the program beside a fake setup program of the
maker's APO, signed in as the account the first journey registered; it needs a
playback device, so PULSE_SERVER should name a private sound server. The card's
screenshot goes to ZV_SCREENSHOT_DIR (the work folder when unset).

Then, with the same account: a cloud preset through the equaliser's preset row,
by pointer and keyboard events, across a restart; and a required update that the
stand-in announces, with its download held halfway to see the progress.

Usage: online_e2e.py BINARY WORK_FOLDER   (DISPLAY and ZV_STANDIN_* must be set)
Prints one line per check and ends with "N passed, N failed".
"""

import base64
import ctypes
import json
import os
import signal
import sqlite3
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from harness import (APP_VERSION, FAKE_APO_SETUP, Program, end_runs, free_port, harness_main,  # noqa: E402
                    program_copy, settle, setup_runs, wait_until)
from standin import control, unsigned_windows_program  # noqa: E402

# DOM steps, in the page's own terms: React sees typed text through the input event.
JS_HELPERS = """
window.__e2e = {
  fill(selector, value, index = 0) {
    const el = document.querySelectorAll(selector)[index];
    if (!el) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  click(selector, text) {
    const all = [...document.querySelectorAll(selector)];
    const el = text === undefined ? all[0] : all.find(e => e.textContent.trim() === text);
    if (!el || el.disabled) return false;
    el.click();
    return true;
  },
  has(text) { return document.body.innerText.includes(text); },
  // A view of the sidebar, chosen as a script of the page would choose it.
  section(label) {
    const el = [...document.querySelectorAll('.sidebar-entry')]
      .find(e => e.querySelector('.sidebar-entry-label')?.textContent === label);
    if (!el) return false;
    el.click();
    return true;
  },
  // The centre of the element a pointer would press: on screen, and what the page
  // hit-tests there (not a layer sliding over it).
  target(selector, text) {
    const all = [...document.querySelectorAll(selector)];
    const el = text === undefined ? all[0] : all.find(e => e.textContent.trim() === text);
    if (!el || el.disabled) return null;
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    const x = r.x + r.width / 2, y = r.y + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return hit && (hit === el || el.contains(hit)) ? { x, y } : null;
  },
};
true
"""


class Page:
    def __init__(self, client):
        self.client = client
        client.evaluate(JS_HELPERS)

    def js(self, expression):
        return self.client.evaluate(expression)

    def fill(self, selector, value, index=0):
        return self.js(f"__e2e.fill({json.dumps(selector)}, {json.dumps(value)}, {index})")

    def click(self, selector, text=None):
        arg = "" if text is None else f", {json.dumps(text)}"
        return wait_until(lambda: self.js(f"__e2e.click({json.dumps(selector)}{arg})"), 20)

    def press(self, selector, text=None, timeout=20):
        """A pointer's press and release on the element, through the page's input
        pipeline, once it is on screen and nothing lies over it."""
        arg = "" if text is None else f", {json.dumps(text)}"
        spot = wait_until(lambda: self.js(f"__e2e.target({json.dumps(selector)}{arg})"), timeout)
        if not spot:
            return False
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.client.call("Input.dispatchMouseEvent", type=kind, x=spot["x"], y=spot["y"], button="left",
                             buttons=1 if kind == "mousePressed" else 0, clickCount=1)
        return True

    def type_text(self, text):
        """Text typed into the focused field, as a keyboard's input method commits it."""
        self.client.call("Input.insertText", text=text)

    def key(self, key, code, key_code, times=1):
        for _ in range(times):
            for kind in ("rawKeyDown", "keyUp"):
                self.client.call("Input.dispatchKeyEvent", type=kind, key=key, code=code,
                                 windowsVirtualKeyCode=key_code, nativeVirtualKeyCode=key_code)

    def section(self, label):
        return self.js(f"__e2e.section({json.dumps(label)})")

    def shows(self, text, timeout=30):
        return bool(wait_until(lambda: self.js(f"__e2e.has({json.dumps(text)})"), timeout))

    def signed_in_as(self, email, timeout=30):
        label = json.dumps(f"账户 {email}")
        return bool(wait_until(lambda: self.js(f"!!document.querySelector('.sidebar-account[aria-label={label}]')"),
                               timeout))

    def invoke(self, command, args=None):
        return settle(self.client, f"window.__ZORVELIN__.invoke({json.dumps(command)}, {json.dumps(args or {})})")


def open_page(program):
    _, client = program.page()
    return Page(client)


def online_program(binary, work):
    """A run of the program that reaches the stand-in under the service's real names."""
    program = Program(binary, work, free_port())
    port = os.environ["ZV_STANDIN_HTTPS_PORT"]
    program.env["ZV_HTTP_TEST_CA_FILE"] = os.path.join(os.environ["ZV_STANDIN_CERTS"], "ca.pem")
    program.env["ZV_HTTP_TEST_CONNECT_TO"] = (f"api.zorvelin.com:443:127.0.0.1:{port},"
                                              f"download.zorvelin.com:443:127.0.0.1:{port}")
    for key in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
        program.env.pop(key, None)
    return program


def register(page, email, password):
    """Registration through the form with the code the service sent: whether the
    page said the code was sent, and whether it signed in."""
    page.click(".auth-mode", "注册")
    page.fill("input[type=email]", email)
    page.click(".auth-send")
    sent = page.shows("验证码已发送")
    code = wait_until(lambda: control("GET", f"/codes?email={email}")["code"], 10)
    page.fill(".auth-code", code)
    page.fill("input[autocomplete=new-password]", password, 0)
    page.fill("input[autocomplete=new-password]", password, 1)
    page.click(".auth-submit", "注册")
    return sent, page.signed_in_as(email)


def sign_in(page, email, password):
    page.click(".auth-mode", "登录")
    page.fill("input[type=email]", email)
    page.fill("input[autocomplete=current-password]", password)
    page.click(".auth-submit", "登录")
    return page.signed_in_as(email)


def restart(program, started, page, checks, name):
    """The program ended by the system's request (SIGTERM), which it must end with 0,
    and started anew: answers the new run's page."""
    page.client.close()
    started[-1].send_signal(signal.SIGTERM)
    checks.check(name, started[-1].wait(timeout=30) == 0)
    started.append(program.start())
    return open_page(program)


def run(binary, work):
    checks = Checks()
    program = online_program(binary, work)
    control("POST", "/version", {"version": APP_VERSION, "notes": "", "url": ""})
    email = f"player{os.getpid()}@example.com"
    password = "longpass1"
    started = []
    try:
        started.append(program.start())
        page = open_page(program)
        checks.check("without a token only the sign-in gate", page.shows("请先登录后使用澜岑"))
        wait_until(lambda: not page.js("!!document.querySelector('.splash')"), 20)
        screenshot(page, "sign-in-gate.png")

        sent, registered = register(page, email, password)
        checks.check("verification code sent", sent)
        checks.check("registered and in the main layout", registered)
        wait_until(lambda: page.js("document.querySelector('.output-select')?.value"), 20)  # the device list in
        screenshot(page, "registered.png")

        # A cloud preset through the page's own bridge, then the update check.
        token = page.js("localStorage.getItem('zorvelin.auth.token')")
        saved = page.invoke("cloud_save_preset", {"token": token, "name": "E2E 预设",
                                                  "payload": {"name": "E2E 预设", "id": "local-1", "settings": {}}})
        preset_id = saved.get("ok", {}).get("id") if isinstance(saved.get("ok"), dict) else None
        checks.check("cloud preset saved", preset_id is not None, saved)
        update = page.invoke("check_for_updates")
        checks.check("update check answers the current version",
                     update.get("ok", {}).get("message") == f"当前版本 {APP_VERSION} 已是最新版本。", update)

        # After a restart the stored token signs in again and the preset is listed.
        page = restart(program, started, page, checks, "program ends on SIGTERM")
        checks.check("signed in again after a restart", page.signed_in_as(email))
        listed = page.invoke("cloud_list_presets", {"token": token})
        names = [p.get("name") for p in listed.get("ok", [])] if isinstance(listed.get("ok"), list) else []
        checks.check("cloud preset listed after the restart", "E2E 预设" in names, listed)
        deleted = page.invoke("cloud_delete_preset", {"token": token, "id": preset_id or ""})
        again = page.invoke("cloud_list_presets", {"token": token})
        checks.check("cloud preset deleted", deleted == {"ok": True} and again == {"ok": []}, (deleted, again))

        control("POST", "/announcement", {"id": f"e2e-{os.getpid()}", "title": "维护通知", "body": "今晚维护",
                                          "level": "info", "createdAt": "2026-12-16T00:00:00Z"})
        announcements = page.invoke("get_announcements")
        checks.check("announcements from the service",
                     any(a.get("title") == "维护通知" for a in announcements.get("ok", [])), announcements)
        feedback = page.invoke("submit_feedback", {"message": "  端到端反馈  ", "contact": "", "category": "general"})
        stored = control("GET", "/feedback")
        checks.check("feedback sent trimmed", feedback == {"ok": True} and
                     any(f.get("message") == "端到端反馈" and f.get("platform") == "windows" for f in stored),
                     (feedback, stored))

        # Sign-out through the account dialog, then sign-in through the form.
        page.click(".sidebar-account")
        page.click(".auth-signout")
        checks.check("signed out back to the gate", page.shows("请先登录后使用澜岑"))
        checks.check("the token no longer signs in", page.invoke("auth_me", {"token": token}) == {"ok": None})
        page.click(".auth-mode", "登录")
        page.fill("input[type=email]", email)
        page.fill("input[autocomplete=current-password]", "wrong-password")
        page.click(".auth-submit", "登录")
        checks.check("a wrong password is refused", page.shows("账号或密码不正确。"))
        page.fill("input[autocomplete=current-password]", password)
        page.click(".auth-submit", "登录")
        checks.check("signed in through the form", page.signed_in_as(email))
        # The account dialog, opened from the sidebar before the sign-out, is still asked for.
        closed = page.press(".auth-close") and wait_until(lambda: not page.js("!!document.querySelector('.auth-close')"), 20)
        put_off_apo_guide(page)
        # The main layout asks for the announcements when it appears: the bell's panel lists the new one.
        opened = closed and page.press("button.title-bell")
        listed = wait_until(lambda: page.js("[...document.querySelectorAll('[role=dialog][aria-label=公告] "
                                            ".announcement-entry')].map(e => e.textContent).join('|')"), 20)
        checks.check("the announcement shown in the bell's panel", opened and "维护通知" in (listed or "") and
                     "今晚维护" in (listed or ""), listed)
        screenshot(page, "announcements.png")
        page.press(".announcement-panel-close")
        wait_until(lambda: not page.js("!!document.querySelector('[role=dialog][aria-label=公告]')"), 20)
        feedback_form_journey(page, checks)
        page.client.close()
    except Exception as error:  # a broken step fails the run, it does not hide the other results
        checks.check("run completed", False, repr(error))
    finally:
        end_runs(started, orphans=True)
    apo_card_journey(binary, work, checks, email, password)
    preset_row_journey(binary, work, checks, email, password)
    required_update_journey(binary, work, checks)
    return checks.summary()

class FileWrites:
    """Counts the completed writes of one file in a folder (a rename onto it, or a
    rewrite in place), through inotify, from the moment it is made."""

    IN_CLOSE_WRITE, IN_MOVED_TO, IN_NONBLOCK = 0x8, 0x80, 0o4000

    def __init__(self, folder, name):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(),
                                                      self.IN_CLOSE_WRITE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify on " + folder)
        self.name = name.encode()
        self.count = 0

    def writes(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.count
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0")
                offset += 16 + length
                if name == self.name and mask & (self.IN_CLOSE_WRITE | self.IN_MOVED_TO):
                    self.count += 1

    def close(self):
        os.close(self.fd)


# The card's controls, found as a user finds them: by their role, label and text.
APO_JS = """
window.__apo = {
  within(root, selector, text) {
    const scope = typeof root === 'string' ? document.querySelector(root) : root;
    if (!scope) return null;
    return [...scope.querySelectorAll(selector)].find(e => text === undefined || e.textContent.trim() === text) || null;
  },
  press(root, selector, text) {
    const el = this.within(root, selector, text);
    if (!el || el.disabled) return false;
    el.click();
    return true;
  },
  cardState() { return document.querySelector('.apo-card .apo-state')?.textContent ?? null; },
  dialog(label) { return document.querySelector(`[role=dialog][aria-label="${label}"]`); },
  tiles() {
    const d = this.dialog('Windows APO 安装');
    return d ? [...d.querySelectorAll('.apo-tile')].map(t => t.textContent.replace(/\\s+/g, ' ').trim()) : null;
  },
  chooseMode(value) {
    const select = this.dialog('Windows APO 安装')?.querySelector('.apo-mode select');
    if (!select) return false;
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, value);
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return select.value === value;
  },
  knob(label) { return document.querySelector(`[role=slider][aria-label="${label}"]`); },
  // Key presses and a click in one task: no timer of the page runs between them, so
  // they are one burst for its debounce whatever the machine's load; each waits for
  // React's render of the previous one (a microtask), as a second key press would.
  async burst(label, key, times, switchLabel) {
    const knob = this.knob(label);
    knob.focus();
    for (let i = 0; i < times; i++) {
      knob.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      for (let j = 0; j < 5; j++) await Promise.resolve();
    }
    document.querySelector(`[role=switch][aria-label="${switchLabel}"]`).click();
    for (let j = 0; j < 5; j++) await Promise.resolve();
    return [this.knob(label).getAttribute('aria-valuenow'),
            document.querySelector(`[role=switch][aria-label="${switchLabel}"]`).getAttribute('aria-checked')];
  },
  startEntry(label) {
    const knob = this.knob(label);
    if (!knob) return false;
    knob.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    return true;
  },
  commitEntry(label, value) {
    const input = document.querySelector(`input[aria-label="${label} 数值"]`);
    if (!input) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  enter(label) {
    const input = document.querySelector(`input[aria-label="${label} 数值"]`);
    if (!input) return false;
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    return true;
  },
  box(selector) {
    const r = document.querySelector(selector)?.getBoundingClientRect();
    return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
  },
};
true
"""


def ini_values(path):
    """The settings file's lines as a dict, or None while it is missing."""
    try:
        text = open(path, encoding="utf-8").read()
    except FileNotFoundError:
        return None
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line) | {"": text}


def apo_card_journey(binary, work, checks, email, password):
    """The Windows APO card through the page's own controls, against the real
    commands and a fake setup program in the copy's resource folder."""
    folder = os.path.join(work, "apo-card-app")
    copy = program_copy(binary, folder, {"ZorvelinApoSetup.exe": FAKE_APO_SETUP.encode()})
    home = os.path.join(work, "apo-card-home")
    program = online_program(copy, home)
    program.log_path = os.path.join(work, "program.log")  # the suite shows this one on failure
    program.env["ProgramData"] = os.path.join(home, "ProgramData")
    ini = os.path.join(program.env["ProgramData"], "Zorvelin3", "apo-config.ini")
    shots = os.environ.get("ZV_SCREENSHOT_DIR") or work
    proc = program.start()
    writes = None
    try:
        page = open_page(program)
        page.js(APO_JS)
        apo = lambda expression: page.js("__apo." + expression)  # noqa: E731
        checks.check("APO card: signed in through the form", sign_in(page, email, password))

        device = wait_until(lambda: page.js("document.querySelector('.output-select')?.value"), 30)
        checks.check("APO card: a playback device chosen", bool(device), device)
        guide = wait_until(lambda: apo("dialog('先安装 Windows APO') !== null"), 30)
        checks.check("APO card: missing on the device, with the first-use guide",
                     guide and apo("cardState()") == "未安装" and
                     apo("within('.apo-card', 'button', '安装 APO') !== null"), apo("cardState()"))

        apo("press(__apo.dialog('先安装 Windows APO'), 'button', '开始安装')")
        wait_until(lambda: apo("dialog('Windows APO 安装') !== null"), 20)
        current = apo("within(__apo.dialog('Windows APO 安装'), '[role=option][aria-selected=true] .apo-device-name')"
                      "?.textContent ?? null")
        checks.check("APO card: install dialog marks the chosen device", current == device and
                     apo("tiles()") == ["预混合 APO 未安装", "后混合 APO 未安装"], (current, apo("tiles()")))
        checks.check("APO card: mode chosen in the dialog", apo("chooseMode('efx')"))
        pressed = wait_until(lambda: apo("press(__apo.dialog('Windows APO 安装'), 'button', '安装到该设备')"), 20)
        # The card's button reads 卸载 APO once the install and its refresh are over.
        installed = wait_until(lambda: apo("cardState()") == "已安装" and
                               apo("within('.apo-card', 'button', '卸载 APO') !== null") and
                               apo("within(__apo.dialog('Windows APO 安装'), 'button', '确定') !== null"), 30)
        checks.check("APO card: installed through the dialog", pressed and installed and
                     page.shows("APO 已接入 EQ、压缩器、噪声门和输出增益。", 5), apo("cardState()"))
        # The details the status run gave: the fake reports the pre-mix stage only.
        tiles = wait_until(lambda: apo("tiles()") == ["预混合 APO 已安装", "后混合 APO 未安装"] and apo("tiles()"), 20)
        checks.check("APO card: details of the installed APO", bool(tiles), apo("tiles()"))
        # Installing writes the settings of that moment once, unchanged ones included
        # (fresh settings keep the output gain switched off).
        first = wait_until(lambda: ini_values(ini), 20) or {}
        checks.check("APO card: settings written when installed",
                     first.get("output_gain") == "0" and first.get("output_gain_on") == "0" and
                     first.get("", "").count("\n") == 22, first.get(""))

        apo("press(__apo.dialog('Windows APO 安装'), 'button', '确定')")
        checks.check("APO card: dialog closed with 确定",
                     bool(wait_until(lambda: apo("dialog('Windows APO 安装') === null"), 20)))
        before_refresh = len(setup_runs(folder))
        pressed = wait_until(lambda: apo("press('.apo-card', 'button', '刷新状态')"), 20)
        refreshed = pressed and wait_until(lambda: len(setup_runs(folder)) > before_refresh, 20)
        checks.check("APO card: 刷新状态 asks for the device's state",
                     refreshed and setup_runs(folder)[-1] == ["status", device], setup_runs(folder)[before_refresh:])

        box = apo("box('.apo-card')")
        if box:
            shot = page.client.call("Page.captureScreenshot", format="png",
                                    clip=dict(box, scale=1))
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, "apo-card-installed.png"), "wb") as out:
                out.write(base64.b64decode(shot["data"]))
        checks.check("APO card: screenshot taken", box is not None and
                     os.path.getsize(os.path.join(shots, "apo-card-installed.png")) > 0, box)

        # A burst of changes on the gain section: written once, with the last values.
        writes = FileWrites(os.path.dirname(ini), "apo-config.ini")
        page.section("增益放大器")
        wait_until(lambda: apo("knob('OUTPUT GAIN') !== null"), 20)
        shown = apo("burst('OUTPUT GAIN', 'ArrowUp', 5, '增益放大器电源')")
        checks.check("APO card: the burst reached the controls", shown == ["2.5", "true"], shown)
        burst = wait_until(lambda: (ini_values(ini) or {}).get("output_gain") == "2.5" and ini_values(ini), 20) or {}
        checks.check("APO card: the burst's last values in apo-config.ini",
                     burst.get("output_gain_on") == "1" and burst.get("", "").count("\n") == 22, burst.get(""))
        # One more change after the burst: the writes up to its own are the burst's one and this one.
        entry = apo("startEntry('OUTPUT GAIN')") and wait_until(lambda: apo("commitEntry('OUTPUT GAIN', '-6')"), 20)
        committed = entry and apo("enter('OUTPUT GAIN')")
        last = wait_until(lambda: (ini_values(ini) or {}).get("output_gain") == "-6" and ini_values(ini), 20) or {}
        count = writes.writes()
        checks.check("APO card: typed value written", committed and last.get("output_gain_on") == "1", last.get(""))
        checks.check("APO card: the burst written once, after its last change", count == 2, count)

        page.section("输出路由")
        wait_until(lambda: apo("within('.apo-card', 'button', '卸载 APO') !== null"), 20)
        wait_until(lambda: apo("press('.apo-card', 'button', '卸载 APO')"), 20)
        removed = wait_until(lambda: apo("cardState()") == "未安装" and
                             apo("within('.apo-card', 'button', '安装 APO') !== null"), 30)
        checks.check("APO card: uninstalled from the card", bool(removed), apo("cardState()"))
        checks.check("APO card: the guide shows again after the removal",
                     bool(wait_until(lambda: apo("dialog('先安装 Windows APO') !== null"), 20)))
        after = ini_values(ini) or {}
        checks.check("APO card: the settings file left as it was", after.get("") == last.get(""), after.get(""))
        expected = [["status", device],
                    ["install", device, "efx"], ["status", device], ["status", device],
                    ["status", device],
                    ["uninstall", device], ["status", device], ["status", device]]
        runs = wait_until(lambda: setup_runs(folder) == expected and setup_runs(folder), 20) or setup_runs(folder)
        checks.check("APO card: setup program's argument lists", runs == expected, runs)
        page.client.close()
    except Exception as error:  # a broken step fails the journey, it does not hide the other results
        checks.check("APO card journey completed", False, repr(error))
    finally:
        if writes is not None:
            writes.close()
        end_runs([proc])



def service_presets(email):
    """(id, name, payload) of the account's presets in the stand-in's own database."""
    database = os.path.join(os.environ["ZV_STANDIN_DIR"], "state", "standin.sqlite3")
    with sqlite3.connect(f"file:{database}?mode=ro", uri=True) as db:
        return [(i, n, json.loads(p)) for i, n, p in db.execute(
            "SELECT p.id, p.name, p.payload FROM presets p JOIN accounts a ON a.id = p.account "
            "WHERE a.email = ? ORDER BY p.seq", (email,))]


PRESET_JS = """
window.__preset = {
  options() { return [...document.querySelectorAll('.preset-select option')].map(o => [o.value, o.textContent]); },
  selected() { return document.querySelector('.preset-select')?.value ?? null; },
  band(label) { return document.querySelector(`[role=slider][aria-label="${label}"]`)?.getAttribute('aria-valuenow') ?? null; },
  focus(selector) {
    const el = document.querySelector(selector);
    if (!el) return false;
    el.focus();
    return document.activeElement === el;
  },
  syncing() { return document.querySelector('.preset-syncing') !== null; },
};
true
"""


def screenshot(page, name):
    shots = os.environ.get("ZV_SCREENSHOT_DIR") or "."
    os.makedirs(shots, exist_ok=True)
    shot = page.client.call("Page.captureScreenshot", format="png")
    path = os.path.join(shots, name)
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot["data"]))
    return os.path.getsize(path) > 0


def put_off_apo_guide(page):
    """The first-use guide of the APO path put off, as a user of the engine would,
    once a playback device has brought it up."""
    guide = "document.querySelector('[role=dialog][aria-label=\"先安装 Windows APO\"]') !== null"
    if wait_until(lambda: page.js(guide), 20):
        page.press("[role=dialog] button", "稍后")
        wait_until(lambda: not page.js(guide), 20)


def feedback_form_journey(page, checks):
    """Feedback written into the settings dialog's form with the pointer and the
    keyboard: the service stores what the page and the program send, once, and the
    form thanks the user and empties itself."""
    marker = f"e2e-{os.getpid()}"
    before = len(control("GET", "/feedback"))
    opened = page.press("button.sidebar-settings") and page.press(".settings-row .settings-card-title", "提交反馈")
    form = "[role=dialog][aria-label=反馈]"
    typed = opened and page.press(f"{form} #feedback-text")
    if typed:
        page.type_text(f"  表单反馈 {marker}：\n音量忽大忽小  ")
    typed = typed and page.press(f"{form} #feedback-contact")
    if typed:
        page.type_text(" qq 10001 ")
    value = lambda selector: page.js(f"document.querySelector({json.dumps(selector)})?.value ?? null")  # noqa: E731
    filled = typed and wait_until(lambda: value("#feedback-contact") == " qq 10001 ", 10)
    sent = filled and page.press(f"{form} .settings-submit", "提交反馈")
    notice = wait_until(lambda: page.js("document.querySelector('.settings-notice')?.textContent ?? null"), 30)
    checks.check("feedback form: the success message, the form emptied",
                 sent and notice == "反馈已提交，谢谢。" and value("#feedback-text") == "" and
                 value("#feedback-contact") == "", (opened, typed, filled, sent, notice))
    stored = control("GET", "/feedback")[before:]
    requests = [r for r in control("GET", "/log") if r["target"] == "/api/feedback" and marker in r["body"]]
    checks.check("feedback form: stored by the service once, trimmed, with the platform and the version",
                 stored == [{"message": f"表单反馈 {marker}：\n音量忽大忽小", "contact": "qq 10001", "category": "general",
                             "platform": "windows", "version": APP_VERSION}] and
                 [(r["method"], r["sni"]) for r in requests] == [("POST", "api.zorvelin.com")], (stored, requests))
    screenshot(page, "feedback-sent.png")



def preset_row_journey(binary, work, checks, email, password):
    """A cloud preset through the equaliser's preset row, with the pointer and the
    keyboard: saved, found again after a restart that only the service remembers
    it across, loaded into the bands, and deleted."""
    home = os.path.join(work, "preset-row-home")
    program = online_program(binary, home)
    program.log_path = os.path.join(work, "program.log")  # the suite shows this one on failure
    name = "云端 E2E"
    started = []
    try:
        started.append(program.start())
        page = open_page(program)
        checks.check("preset row: signed in through the form", sign_in(page, email, password))
        page.js(PRESET_JS)
        preset = lambda expression: page.js("__preset." + expression)  # noqa: E731
        gain = lambda: (lambda v: None if v is None else float(v))(preset("band('1k Hz')"))  # noqa: E731
        before = {i for i, _, _ in service_presets(email)}
        put_off_apo_guide(page)
        opened = page.press(".sidebar-entry-label", "均衡器") and page.press("button.eq-mode", "31 段")
        wait_until(lambda: preset("band('1k Hz')") is not None and not preset("syncing()"), 30)
        focused = preset("focus('[role=slider][aria-label=\"1k Hz\"]')")
        start = float(preset("band('1k Hz')"))
        page.key("ArrowUp", "ArrowUp", 38, times=6)
        raised = wait_until(lambda: gain() == start + 3, 20)
        checks.check("preset row: the 1 kHz band raised by 3 dB with the keyboard",
                     opened and focused and raised, (start, preset("band('1k Hz')")))

        typed = page.press(".preset-name")
        page.type_text(name)
        saved = typed and wait_until(lambda: page.js("document.querySelector('.preset-name').value") == name, 10) and \
            page.press(".preset-save", "保存当前")
        # The page's upload answers with the service's id, which becomes the option's value.
        stored = wait_until(lambda: [r for r in service_presets(email) if r[0] not in before], 30) or []
        cloud_id = stored[0][0] if len(stored) == 1 else None
        shown = wait_until(lambda: [f"cloud-{cloud_id}", name] in preset("options()") and
                           preset("selected()") == f"cloud-{cloud_id}", 30)
        payload = stored[0][2] if stored else {}
        gains = payload.get("settings", {}).get("eqGains") or []
        checks.check("preset row: saved to the service under its name, with the raised band",
                     saved and cloud_id is not None and stored[0][1] == name and payload.get("name") == name and
                     len(gains) == 31 and gains[17] == start + 3 and bool(shown), (stored, preset("options()")))
        screenshot(page, "preset-saved.png")

        # Only the service keeps it across the restart: the page's own copy goes first.
        page.js("localStorage.removeItem('zorvelin.audio-engine.presets.v1'); true")
        page = restart(program, started, page, checks, "preset row: the program ends on SIGTERM")
        page.js(PRESET_JS)
        preset = lambda expression: page.js("__preset." + expression)  # noqa: E731
        checks.check("preset row: signed in again after the restart", page.signed_in_as(email))
        put_off_apo_guide(page)
        page.press(".sidebar-entry-label", "均衡器")
        listed = wait_until(lambda: [f"cloud-{cloud_id}", name] in (preset("options()") or []), 30)
        checks.check("preset row: the preset listed from the service after the restart", bool(listed),
                     preset("options()"))
        # The equaliser opens in its variable mode; the 31 bands keep their own curve.
        page.press("button.eq-mode", "31 段")
        wait_until(lambda: gain() is not None, 20)
        reset = page.press(".eq-mode-row .text-link", "重置") and \
            wait_until(lambda: gain() == start and preset("selected()") == "", 20)
        # The select's keyboard: End picks its last option, the user preset after the built-in ones.
        chosen = preset("focus('.preset-select')")
        page.key("End", "End", 35)
        loaded = wait_until(lambda: preset("selected()") == f"cloud-{cloud_id}" and
                            gain() == (gains[17] if gains else None), 20)
        checks.check("preset row: 重置 gives the starting curve back; the preset chosen with the keyboard loads its own",
                     bool(reset) and chosen and bool(loaded), (reset, start, preset("selected()"), gain()))
        screenshot(page, "preset-loaded.png")

        deleted = page.press(".preset-delete", "删除")
        gone = wait_until(lambda: cloud_id not in {i for i, _, _ in service_presets(email)} and
                          all(v != f"cloud-{cloud_id}" for v, _ in preset("options()")), 30)
        checks.check("preset row: deleted from the row and from the service", deleted and bool(gone),
                     (preset("options()"), service_presets(email)))
        page.client.close()
    except Exception as error:  # a broken step fails the journey, it does not hide the other results
        checks.check("preset row journey completed", False, repr(error))
    finally:
        end_runs(started)



UPDATE_JS = """
window.__update = {
  screen() { return document.querySelector('[role=dialog][aria-label="需要更新澜岑"]'); },
  text(selector) { return this.screen()?.querySelector(selector)?.textContent.trim() ?? null; },
  progress() {
    const row = [...(this.screen()?.querySelectorAll('.update-progress-row span') ?? [])].map(s => s.textContent);
    const bar = this.screen()?.querySelector('.update-bar-fill')?.style.width ?? null;
    return row.length === 2 ? { size: row[0], share: row[1], bar } : null;
  },
  others() { return document.querySelectorAll('.main-layout, .sidebar, .auth-submit').length; },
};
true
"""


def required_update_journey(binary, work, checks):
    """The service announces a newer version: the required-update screen stands in
    for the whole page, its download shows progress, and the unsigned installer it
    fetched is refused and never started."""
    home = os.path.join(work, "update-home")
    program = online_program(binary, home)
    program.log_path = os.path.join(work, "program.log")  # the suite shows this one on failure
    installer_bytes = unsigned_windows_program(work)
    size = len(installer_bytes)
    # The body stops halfway until released, so the progress is seen mid-download.
    control("POST", "/script", {"method": "GET", "path": "/files/Zorvelin-0.4.0.exe", "times": 1,
                                "reply": {"status": 200, "body_hex": installer_bytes.hex(), "hold": "update-body"}})
    control("POST", "/version", {"version": "0.4.0", "notes": "",
                                 "url": "https://download.zorvelin.com/files/Zorvelin-0.4.0.exe"})
    proc = program.start()
    try:
        page = open_page(program)
        page.js(UPDATE_JS)
        update = lambda expression: page.js("__update." + expression)  # noqa: E731
        shown = wait_until(lambda: update("screen() !== null"), 30)
        versions = update("text('.update-versions')")
        checks.check("required update: the screen replaces the page",
                     shown and update("others()") == 0 and not page.js("__e2e.has('请先登录后使用澜岑')") and
                     versions == f"当前版本 {APP_VERSION}，最新版本 0.4.0。 请更新后继续使用。", versions)
        screenshot(page, "update-required.png")

        pressed = page.press(".update-main", "下载并安装更新")
        midway = wait_until(lambda: (lambda p: p and p["share"] != "连接中…" and p)(update("progress()")), 30)
        share = int(midway["share"].rstrip("%")) if midway and midway["share"].rstrip("%").isdigit() else -1
        bar = float(midway["bar"].rstrip("%")) if midway and midway["bar"] else -1
        checks.check("required update: the download shows its progress",
                     pressed and 0 < share < 100 and round(bar) == share and
                     midway["size"].endswith(f" / {size / 1024 / 1024:.1f} MB"), midway)
        checks.check("required update: the button waits while it downloads",
                     update("text('.update-main')") == "正在下载…" and
                     page.js("document.querySelector('.update-main').disabled"), update("text('.update-main')"))
        screenshot(page, "update-downloading.png")

        control("POST", "/release", {"name": "update-body"})
        notice = wait_until(lambda: update("text('.update-notice')"), 60)
        # In the user's own folder under the shared temporary folder.
        installer = os.path.join(program.env["TMPDIR"], f"zorvelin-{os.geteuid()}", "Zorvelin-Update.exe")
        kept = os.path.exists(installer) and os.path.getsize(installer) == size
        checks.check("required update: the unsigned installer is refused with its message, and kept whole",
                     notice == "启动安装程序失败：No signature found" and kept and
                     update("text('.update-main')") == "下载并安装更新", (notice, kept))
        screenshot(page, "update-refused.png")
        page.client.close()
    except Exception as error:  # a broken step fails the journey, it does not hide the other results
        checks.check("required update journey completed", False, repr(error))
    finally:
        control("POST", "/release", {"name": "update-body"})
        control("POST", "/version", {"version": APP_VERSION, "notes": "", "url": ""})
        end_runs([proc])


if __name__ == "__main__":
    harness_main(run)
