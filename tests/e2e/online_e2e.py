"""The page's online journeys in the real zorvelin program against the local
stand-in of the web service (tools/standin/), under a private X display.

The program keeps its real service addresses and reaches the stand-in through
ZV_HTTP_TEST_CA_FILE and ZV_HTTP_TEST_CONNECT_TO. Verification codes come from
the stand-in's control listener, as a person would read them from its log.

Usage: online_e2e.py BINARY WORK_FOLDER   (DISPLAY and ZV_STANDIN_* must be set)
Prints one line per check and ends with "N passed, N failed".
"""

import ctypes
import json
import os
import signal
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import PR_SET_CHILD_SUBREAPER, Checks, Program, children_of, free_port, settle, wait_until  # noqa: E402

CONTROL = f"http://127.0.0.1:{os.environ.get('ZV_STANDIN_CONTROL_PORT', '0')}"


def control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(CONTROL + path, data=data, method=method)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=30) as response:
        return json.loads(response.read().decode() or "null")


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


def run(binary, work):
    checks = Checks()
    program = Program(binary, work, free_port())
    port = os.environ["ZV_STANDIN_HTTPS_PORT"]
    program.env["ZV_HTTP_TEST_CA_FILE"] = os.path.join(os.environ["ZV_STANDIN_CERTS"], "ca.pem")
    program.env["ZV_HTTP_TEST_CONNECT_TO"] = (f"api.zorvelin.com:443:127.0.0.1:{port},"
                                              f"download.zorvelin.com:443:127.0.0.1:{port}")
    for key in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"):
        program.env.pop(key, None)
    control("POST", "/version", {"version": "0.3.4", "notes": "", "url": ""})
    email = f"player{os.getpid()}@example.com"
    password = "longpass1"
    started = []
    try:
        started.append(program.start())
        page = open_page(program)
        checks.check("without a token only the sign-in gate", page.shows("请先登录后使用澜岑"))

        # Registration with the code the service sent.
        page.click(".auth-mode", "注册")
        page.fill("input[type=email]", email)
        page.click(".auth-send")
        checks.check("verification code sent", page.shows("验证码已发送"))
        code = wait_until(lambda: control("GET", f"/codes?email={email}")["code"], 10)
        page.fill(".auth-code", code)
        page.fill("input[autocomplete=new-password]", password, 0)
        page.fill("input[autocomplete=new-password]", password, 1)
        page.click(".auth-submit", "注册")
        checks.check("registered and in the main layout", page.signed_in_as(email))

        # A cloud preset through the page's own bridge, then the update check.
        token = page.js("localStorage.getItem('zorvelin.auth.token')")
        saved = page.invoke("cloud_save_preset", {"token": token, "name": "E2E 预设",
                                                  "payload": {"name": "E2E 预设", "id": "local-1", "settings": {}}})
        preset_id = saved.get("ok", {}).get("id") if isinstance(saved.get("ok"), dict) else None
        checks.check("cloud preset saved", preset_id is not None, saved)
        update = page.invoke("check_for_updates")
        checks.check("update check answers the current version",
                     update.get("ok", {}).get("message") == "当前版本 0.3.4 已是最新版本。", update)
        page.client.close()

        # After a restart the stored token signs in again and the preset is listed.
        started[-1].send_signal(signal.SIGTERM)
        checks.check("program ends on SIGTERM", started[-1].wait(timeout=30) == 0)
        started.append(program.start())
        page = open_page(program)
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
        page.client.close()
    except Exception as error:  # a broken step fails the run, it does not hide the other results
        checks.check("run completed", False, repr(error))
    finally:
        for proc in started:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        for pid in children_of(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    sys.exit(run(sys.argv[1], sys.argv[2]))
