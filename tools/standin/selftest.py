#!/usr/bin/env python3
"""Checks the stand-in's web API records over HTTPS, in two phases around a restart.

    selftest.py before   registers an account (code read from the control port), logs in,
                         saves a preset and an announcement, sends feedback
    selftest.py after    (after a restart on the same folder) the account, its presets and
                         the announcement are still there; sign-out ends the token

Needs the ZV_STANDIN_* variables of start.sh and the suites' ZV_APP_VERSION. Prints
"PASS name" / "FAIL name: why" per check and exits non-zero when one failed.
"""

import http.client
import json
import os
import socket
import ssl
import sys

certs = os.environ["ZV_STANDIN_CERTS"]
https_port = int(os.environ["ZV_STANDIN_HTTPS_PORT"])
control_port = int(os.environ["ZV_STANDIN_CONTROL_PORT"])
state_file = os.path.join(os.environ["ZV_STANDIN_DIR"], "selftest.json")
APP_VERSION = os.environ["ZV_APP_VERSION"]
EMAIL = "tester@example.com"
PASSWORD = "pässwort 1"
failures = 0


class HostConnection(http.client.HTTPSConnection):
    """Connects to the loopback stand-in but checks the certificate of the API host."""

    def connect(self):
        raw = socket.create_connection(("127.0.0.1", self.port))
        self.sock = self._context.wrap_socket(raw, server_hostname=self.host)


def api(method, path, body=None, token=None):
    ctx = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
    conn = HostConnection("api.zorvelin.com", https_port, context=ctx)
    headers = {"accept": "*/*"}
    data = None
    if body is not None:
        data = json.dumps(body, separators=(",", ":"), sort_keys=True).encode()
        headers["content-type"] = "application/json; charset=utf-8"
    if token is not None:
        headers["authorization"] = "Bearer " + token
    conn.request(method, path, body=data, headers=headers)
    response = conn.getresponse()
    text = response.read().decode()
    conn.close()
    return response.status, (json.loads(text) if text.startswith(("{", "[")) else text)


def control(method, path, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", control_port)
    conn.request(method, path, body=None if body is None else json.dumps(body))
    response = conn.getresponse()
    value = json.loads(response.read())
    conn.close()
    return value


def check(name, ok, why=""):
    global failures
    if ok:
        print(f"PASS {name}")
    else:
        failures += 1
        print(f"FAIL {name}: {why}")


def is_user(value):
    return isinstance(value, dict) and sorted(value) == ["createdAt", "email", "id"] and value["email"] == EMAIL


def before():
    status, _ = api("POST", "/api/auth/email/send-code", {"email": EMAIL})
    check("send-code answers 200", status == 200, status)
    code = control("GET", "/codes?email=" + EMAIL)["code"]
    check("the code is kept", isinstance(code, str) and len(code) == 6, code)
    # Printed before the answer, for a person who registers by hand.
    with open(os.path.join(os.environ["ZV_STANDIN_DIR"], "standin.log"), encoding="utf-8") as f:
        check("the code is in the log", f"[standin] verification code for {EMAIL}: {code}\n" in f.read(), code)
    status, _ = api("POST", "/api/auth/register", {"code": "x" + code[1:], "email": EMAIL, "password": PASSWORD})
    check("a wrong code is refused", status == 400, status)
    status, session = api("POST", "/api/auth/register", {"code": code, "email": EMAIL, "password": PASSWORD})
    check("register answers an AuthSession", status == 200 and isinstance(session.get("token"), str)
          and is_user(session.get("user")), (status, session))
    status, _ = api("POST", "/api/auth/login", {"email": EMAIL, "password": "wrong"})
    check("a wrong password is 401", status == 401, status)
    status, session = api("POST", "/api/auth/login", {"email": EMAIL, "password": PASSWORD})
    check("login answers an AuthSession", status == 200 and is_user(session.get("user")), (status, session))
    token = session["token"]
    status, me = api("GET", "/api/auth/me", token=token)
    check("me answers the user", status == 200 and is_user(me.get("user")), (status, me))
    status, _ = api("GET", "/api/auth/me", token="")
    check("an empty token is 401", status == 401, status)
    payload = {"name": "Bass", "settings": {"eqGains": [1.5, 0], "bypass": False}, "n": None}
    status, saved = api("POST", "/api/presets", {"name": "云端", "payload": payload}, token)
    preset = saved.get("preset", {}) if isinstance(saved, dict) else {}
    check("save answers the CloudPreset", status == 200 and preset.get("name") == "云端"
          and preset.get("payload") == payload and sorted(preset) == ["createdAt", "id", "name", "payload",
                                                                     "updatedAt"], (status, saved))
    status, second = api("POST", "/api/presets", {"name": "gone", "payload": [1]}, token)
    status, _ = api("DELETE", "/api/presets/" + second["preset"]["id"], token=token)
    check("delete answers 200", status == 200, status)
    status, _ = api("DELETE", "/api/presets/" + second["preset"]["id"], token=token)
    check("a second delete is 404", status == 404, status)
    control("POST", "/announcement", {"id": "a1", "title": "标题", "body": "正文", "level": "info"})
    status, feedback = api("POST", "/api/feedback", {"category": "general", "contact": "", "message": "hi",
                                                     "platform": "windows", "version": APP_VERSION})
    check("feedback is taken", status == 201 and control("GET", "/feedback")[-1]["message"] == "hi", status)
    with open(state_file, "w") as f:
        json.dump({"token": token, "preset": preset}, f)


def after():
    with open(state_file) as f:
        kept = json.load(f)
    status, me = api("GET", "/api/auth/me", token=kept["token"])
    check("the token survives a restart", status == 200 and is_user(me.get("user")), (status, me))
    status, listed = api("GET", "/api/presets", token=kept["token"])
    check("the presets survive a restart", status == 200 and listed == {"presets": [kept["preset"]]}, listed)
    status, news = api("GET", "/api/announcements?limit=10")
    check("the announcement survives a restart", status == 200 and news["announcements"][0] ==
          {"id": "a1", "title": "标题", "body": "正文", "level": "info",
           "createdAt": news["announcements"][0]["createdAt"]}, news)
    status, latest = api("GET", "/api/version/latest?channel=stable&platform=windows-x64")
    check("the version record", status == 200 and latest["latest"]["version"] == APP_VERSION, latest)
    status, _ = api("POST", "/api/auth/logout", token=kept["token"])
    status, _ = api("GET", "/api/auth/me", token=kept["token"])
    check("sign-out ends the token", status == 401, status)


{"before": before, "after": after}[sys.argv[1]]()
sys.exit(1 if failures else 0)
