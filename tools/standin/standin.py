#!/usr/bin/env python3
"""A local stand-in of the maker's web service, for tests and for ./run.

This file is the service: the web API over its records in SQLite and the controls over
those records. standin_wire.py is the wire below it: the listeners, TLS, the reading and
framing of requests and replies, the CONNECT proxy, the raw logs and the scripted
replies, with the controls over them.

Start it with tools/standin/start.sh (which also makes the certificates) or directly:

    python3 tools/standin/standin.py --certs CERT_FOLDER --state STATE_FOLDER --version VERSION [--ports-file F]

It listens on 127.0.0.1 only, on ports it chooses (or --https-port/--http-port/
--proxy-port/--control-port), and prints one line when ready:

    STANDIN READY https=P http=P proxy=P control=P

(also written as JSON to --ports-file). Stop it by its process id (SIGTERM).

Listeners
  https    TLS; the certificate follows the server name the client asks for:
           api.zorvelin.com, download.zorvelin.com, other.zorvelin.com (leaves of the
           test root), wrong-name.zorvelin.com (a leaf naming another host),
           selfsigned.zorvelin.com (self-signed), expired.zorvelin.com (expired).
  http     the same routes without TLS.
  proxy    an HTTP proxy: CONNECT host:port opens a tunnel to this service (TLS when the
           port is 443, plain otherwise); absolute-form requests are answered directly.
           Its own log; can refuse every request with 407, or ask for a Basic login.
  control  plain HTTP for the tests (below).

Routes (every host, both listeners)
  The web API: GET /api/version/latest, GET /api/announcements?limit=N, POST /api/feedback,
  POST /api/auth/email/send-code (the code is printed: "[standin] verification code for
  EMAIL: CODE"), POST /api/auth/register, POST /api/auth/login, GET /api/auth/me,
  POST /api/auth/logout, GET and POST /api/presets, DELETE /api/presets/ID.
  Accounts, codes, tokens, presets, announcements and feedback live in STATE/standin.sqlite3
  and survive a restart; the version record too.
  GET /files/NAME serves STATE/files/NAME (application/octet-stream).
  GET /redirect/STATUS/N answers STATUS with a location to /redirect/STATUS/N-1 (relative;
  absolute with ?abs=1) and 200 "end" at N = 0.

Control (JSON bodies; answers JSON)
  POST /script   {"method": "GET" (or absent: any), "path": "/x?y" (exact raw target) or
                  "prefix": "/x", "host": "api.zorvelin.com" (optional), "times": N (optional),
                  "reply": REPLY} -- scripted replies win over the routes, the newest first.
     REPLY: {"status": 200, "reason": "OK", "headers": [["name", "value"], ...],
             "body": "text" | "body_hex": "00ff",
             "framing": "length" (default) | "chunked" | "close" (no length, close ends it) |
                        "short" (announces more than it sends, then closes cleanly) |
                        "reset" (sends half the body, then resets the connection) |
                        "zero" (content-length 0 and no body),
             "chunk": N (bytes per chunk or write), "head_delay_ms": N, "drip_ms": N
             (a pause before each chunk), "repeat": N (the body N times over, made as it is
             sent), "endless": true (the body over and over until the client goes away; with
             "chunked" or "close"), "never": true (read the request, never answer),
             "hold": "NAME" (after the head and half the body, wait for POST /release of NAME;
             with "reset" the reset follows the release, so a test can cut a body it is
             already reading)}
  POST /release  {"name": NAME}  -- lets a reply held at NAME go on
  POST /reset    forgets scripts, holds and both logs (not the database)
  GET  /log      the raw log: [{"listener", "via_proxy", "sni", "method", "target",
                  "version", "header_lines": ["name: value" as received, in order],
                  "headers": [[name, value]], "body_hex", "body"}]
  GET  /proxy-log [{"kind": "connect" | "absolute", "target", "header_lines", "refused",
                  "authorized" (false when a login was asked for and not given)}]
  POST /proxy    {"refuse": true|false, "login": "USER:PASSWORD" | null}  -- answer 407 to
                  everything; or to a request whose proxy-authorization is not Basic with
                  that login (and close the connection)
  POST /version  {"version", "notes", "url"}  -- the version record
  POST /announcement {"id"?, "title", "body", "level", "createdAt"?}
  GET  /codes?email=E  {"code": latest code or null}
  GET  /feedback  every stored feedback body
  PUT  /files/NAME (raw body)  stores a file for /files/NAME
"""

import argparse
import datetime
import hashlib
import json
import os
import secrets
import sqlite3
import sys
import threading
import time
import urllib.parse

from standin_wire import Reply, Wire, log

API_HOSTS = ("api.zorvelin.com", "download.zorvelin.com", "other.zorvelin.com")


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Store:
    """The service's records in SQLite."""

    def __init__(self, path, version):
        self.db = sqlite3.connect(path, check_same_thread=False, isolation_level=None)
        self.lock = threading.Lock()
        with self.lock:
            self.db.executescript("""
                CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY, email TEXT UNIQUE, salt BLOB,
                    hash BLOB, created_at TEXT);
                CREATE TABLE IF NOT EXISTS codes (email TEXT, code TEXT, created REAL);
                CREATE TABLE IF NOT EXISTS tokens (token TEXT PRIMARY KEY, account TEXT);
                CREATE TABLE IF NOT EXISTS presets (id TEXT PRIMARY KEY, account TEXT, name TEXT,
                    payload TEXT, created_at TEXT, updated_at TEXT, seq INTEGER);
                CREATE TABLE IF NOT EXISTS announcements (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT,
                    title TEXT, body TEXT, level TEXT, created_at TEXT);
                CREATE TABLE IF NOT EXISTS feedback (seq INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT,
                    received_at TEXT);
                CREATE TABLE IF NOT EXISTS version (k INTEGER PRIMARY KEY CHECK (k = 0), version TEXT,
                    notes TEXT, url TEXT);
            """)
            self.db.execute("INSERT OR IGNORE INTO version VALUES (0, ?, '', '')", (version,))

    def query(self, sql, args=()):
        with self.lock:
            return self.db.execute(sql, args).fetchall()


def hash_password(password, salt):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, 100_000)


def user_of(store, req):
    token = req.bearer()
    if token is None:
        return None
    rows = store.query("SELECT a.id, a.email, a.created_at FROM tokens t JOIN accounts a ON a.id = t.account "
                       "WHERE t.token = ?", (token,))
    return rows[0] if rows else None


def user_json(row):
    return {"id": row[0], "email": row[1], "createdAt": row[2]}


def preset_json(row):
    return {"id": row[0], "name": row[1], "payload": json.loads(row[2]), "createdAt": row[3], "updatedAt": row[4]}


def strings(body, *keys):
    if body is None or any(not isinstance(body.get(k), str) for k in keys):
        return None
    return [body[k] for k in keys]


class Service:
    """The web API and the service's controls over its records."""

    def __init__(self, state, version):
        os.makedirs(state, exist_ok=True)
        self.files = os.path.join(state, "files")
        os.makedirs(self.files, exist_ok=True)
        self.store = Store(os.path.join(state, "standin.sqlite3"), version)

    def route(self, req):
        url = urllib.parse.urlsplit(req.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        method = req.method
        store = self.store
        if path.startswith("/files/") and method in ("GET", "HEAD"):
            name = urllib.parse.unquote(path[len("/files/"):])
            full = os.path.join(self.files, name)
            if "/" in name or name.startswith(".") or not os.path.isfile(full):
                return Reply.text(404, "no such file")
            with open(full, "rb") as f:
                return Reply(200, f.read(), [["content-type", "application/octet-stream"]])
        if path == "/api/version/latest" and method == "GET":
            version, notes, link = store.query("SELECT version, notes, url FROM version")[0]
            return Reply.json(200, {"latest": {"version": version, "notes": notes, "url": link}})
        if path == "/api/announcements" and method == "GET":
            try:
                limit = int(query.get("limit", ["10"])[0])
            except ValueError:
                limit = 10
            rows = store.query("SELECT id, title, body, level, created_at FROM announcements "
                               "ORDER BY seq DESC LIMIT ?", (limit,))
            return Reply.json(200, {"announcements": [
                {"id": r[0], "title": r[1], "body": r[2], "level": r[3], "createdAt": r[4]} for r in rows]})
        if path == "/api/feedback" and method == "POST":
            body = req.json()
            if strings(body, "message", "contact", "category", "platform", "version") is None:
                return Reply.json(400, {"error": "invalid feedback"})
            store.query("INSERT INTO feedback (body, received_at) VALUES (?, ?)",
                        (req.body.decode("utf-8"), now_text()))
            return Reply.json(201, {"ok": True})
        if path == "/api/auth/email/send-code" and method == "POST":
            fields = strings(req.json(), "email")
            if fields is None or "@" not in fields[0]:
                return Reply.text(400, "请输入有效的邮箱地址")
            code = f"{secrets.randbelow(1_000_000):06d}"
            store.query("INSERT INTO codes VALUES (?, ?, ?)", (fields[0].lower(), code, time.time()))
            log(f"verification code for {fields[0]}: {code}")
            return Reply.json(200, {"ok": True})
        if path == "/api/auth/register" and method == "POST":
            fields = strings(req.json(), "code", "email", "password")
            if fields is None:
                return Reply.json(400, {"error": "invalid request"})
            code, email, password = fields
            rows = store.query("SELECT code FROM codes WHERE email = ? AND created > ? ORDER BY created DESC LIMIT 1",
                               (email.lower(), time.time() - 600))
            if not rows or rows[0][0] != code:
                return Reply.json(400, {"error": "invalid code"})
            if store.query("SELECT 1 FROM accounts WHERE email = ?", (email.lower(),)):
                return Reply.json(409, {"error": "account exists"})
            salt = secrets.token_bytes(16)
            account = "u_" + secrets.token_hex(8)
            store.query("INSERT INTO accounts VALUES (?, ?, ?, ?, ?)",
                        (account, email.lower(), salt, hash_password(password, salt), now_text()))
            store.query("DELETE FROM codes WHERE email = ?", (email.lower(),))
            return self.session(account)
        if path == "/api/auth/login" and method == "POST":
            fields = strings(req.json(), "email", "password")
            if fields is None:
                return Reply.json(400, {"error": "invalid request"})
            rows = store.query("SELECT id, salt, hash FROM accounts WHERE email = ?", (fields[0].lower(),))
            if not rows or not secrets.compare_digest(hash_password(fields[1], rows[0][1]), rows[0][2]):
                return Reply.json(401, {"error": "invalid credentials"})
            return self.session(rows[0][0])
        if path == "/api/auth/me" and method == "GET":
            user = user_of(store, req)
            if user is None:
                return Reply.json(401, {"error": "unauthorized"})
            return Reply.json(200, {"user": user_json(user)})
        if path == "/api/auth/logout" and method == "POST":
            token = req.bearer()
            if token is not None:
                store.query("DELETE FROM tokens WHERE token = ?", (token,))
            return Reply.json(200, {"ok": True})
        if path == "/api/presets" or path.startswith("/api/presets/"):
            user = user_of(store, req)
            if user is None:
                return Reply.json(401, {"error": "unauthorized"})
            if path == "/api/presets" and method == "GET":
                rows = store.query("SELECT id, name, payload, created_at, updated_at FROM presets "
                                   "WHERE account = ? ORDER BY seq", (user[0],))
                return Reply.json(200, {"presets": [preset_json(r) for r in rows]})
            if path == "/api/presets" and method == "POST":
                body = req.json()
                if body is None or not isinstance(body.get("name"), str) or "payload" not in body:
                    return Reply.json(400, {"error": "invalid preset"})
                preset = "p_" + secrets.token_hex(8)
                stamp = now_text()
                seq = store.query("SELECT COALESCE(MAX(seq), 0) + 1 FROM presets")[0][0]
                store.query("INSERT INTO presets VALUES (?, ?, ?, ?, ?, ?, ?)",
                            (preset, user[0], body["name"], json.dumps(body["payload"]), stamp, stamp, seq))
                row = store.query("SELECT id, name, payload, created_at, updated_at FROM presets WHERE id = ?",
                                  (preset,))[0]
                return Reply.json(200, {"preset": preset_json(row)})
            if path.startswith("/api/presets/") and method == "DELETE":
                preset = urllib.parse.unquote(path[len("/api/presets/"):])
                if not store.query("SELECT 1 FROM presets WHERE id = ? AND account = ?", (preset, user[0])):
                    return Reply.json(404, {"error": "no such preset"})
                store.query("DELETE FROM presets WHERE id = ?", (preset,))
                return Reply.json(200, {"ok": True})
        return Reply.json(404, {"error": "not found"})

    def session(self, account):
        token = secrets.token_urlsafe(24)
        self.store.query("INSERT INTO tokens VALUES (?, ?)", (token, account))
        row = self.store.query("SELECT id, email, created_at FROM accounts WHERE id = ?", (account,))[0]
        return Reply.json(200, {"token": token, "user": user_json(row)})

    def control(self, req, path, query, body):
        """The controls over the records; None for a path that is none of them."""
        if path == "/version" and req.method == "POST":
            self.store.query("UPDATE version SET version = ?, notes = ?, url = ?",
                             (body["version"], body.get("notes", ""), body.get("url", "")))
            return Reply.json(200, {"ok": True})
        if path == "/announcement" and req.method == "POST":
            self.store.query("INSERT INTO announcements (id, title, body, level, created_at) VALUES (?, ?, ?, ?, ?)",
                             (body.get("id") or "a_" + secrets.token_hex(6), body["title"], body["body"],
                              body.get("level", "info"), body.get("createdAt") or now_text()))
            return Reply.json(200, {"ok": True})
        if path == "/codes":
            email = query.get("email", [""])[0].lower()
            rows = self.store.query("SELECT code FROM codes WHERE email = ? ORDER BY created DESC LIMIT 1", (email,))
            return Reply.json(200, {"code": rows[0][0] if rows else None})
        if path == "/feedback":
            rows = self.store.query("SELECT body FROM feedback ORDER BY seq")
            return Reply.json(200, [json.loads(r[0]) for r in rows])
        if path.startswith("/files/") and req.method == "PUT":
            name = urllib.parse.unquote(path[len("/files/"):])
            if "/" in name or name.startswith("."):
                return Reply.json(400, {"error": "bad name"})
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(req.body)
            return Reply.json(200, {"ok": True})
        return None


def main():
    parser = argparse.ArgumentParser(description="stand-in of the maker's web service")
    parser.add_argument("--certs", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--version", required=True,
                        help="the latest version of a new state: the program's own (tools/app-version.sh)")
    parser.add_argument("--ports-file")
    for name in ("https", "http", "proxy", "control"):
        parser.add_argument(f"--{name}-port", type=int, default=0)
    args = parser.parse_args()
    service = Service(args.state, args.version)
    wire = Wire(args.certs, service.route, service.control, raw_control_prefixes=("/files/",))
    wire.run({name: getattr(args, f"{name}_port") for name in ("https", "http", "proxy", "control")},
             args.ports_file)


if __name__ == "__main__":
    sys.exit(main())
