#!/usr/bin/env python3
"""A local stand-in of the maker's web service, for tests and for ./run.

Start it with tools/standin/start.sh (which also makes the certificates) or directly:

    python3 tools/standin/standin.py --certs CERT_FOLDER --state STATE_FOLDER [--ports-file F]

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
             (a pause before each chunk), "never": true (read the request, never answer),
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
import base64
import datetime
import hashlib
import json
import os
import secrets
import signal
import socket
import sqlite3
import ssl
import struct
import sys
import threading
import time
import urllib.parse

API_HOSTS = ("api.zorvelin.com", "download.zorvelin.com", "other.zorvelin.com")


def log(text):
    print(f"[standin] {text}", flush=True)


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Closed(Exception):
    pass


class Conn:
    """A socket with a read buffer."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def read_until(self, marker, limit=1 << 20):
        while marker not in self.buf:
            if len(self.buf) > limit:
                raise Closed()
            data = self.sock.recv(65536)
            if not data:
                raise Closed()
            self.buf += data
        head, _, self.buf = self.buf.partition(marker)
        return head

    def read_exact(self, n):
        while len(self.buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise Closed()
            self.buf += data
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def send(self, data):
        self.sock.sendall(data)


class Request:
    def __init__(self, method, target, version, header_lines, body, listener, via_proxy, sni):
        self.method = method
        self.target = target
        self.version = version
        self.header_lines = header_lines
        self.headers = []
        for line in header_lines:
            name, _, value = line.partition(":")
            self.headers.append((name.strip(), value.strip()))
        self.body = body
        self.listener = listener
        self.via_proxy = via_proxy
        self.sni = sni

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    @property
    def host(self):
        host = self.header("host") or self.sni or ""
        if host.startswith("["):
            return host.split("]")[0] + "]"
        return host.rsplit(":", 1)[0] if ":" in host else host

    @property
    def path(self):
        target = self.target
        if "://" in target:  # absolute form through the proxy
            target = "/" + target.split("://", 1)[1].partition("/")[2]
        return target

    def json(self):
        try:
            value = json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            return None
        return value if isinstance(value, dict) else None

    def bearer(self):
        value = self.header("authorization")
        if value is None or not value.startswith("Bearer "):
            return None
        return value[len("Bearer "):]

    def record(self):
        return {
            "listener": self.listener,
            "via_proxy": self.via_proxy,
            "sni": self.sni,
            "method": self.method,
            "target": self.target,
            "version": self.version,
            "header_lines": self.header_lines,
            "headers": [[n, v] for n, v in self.headers],
            "body_hex": self.body.hex(),
            "body": self.body.decode("utf-8", "replace"),
        }


def read_request(conn, listener, via_proxy, sni):
    head = conn.read_until(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        raise Closed()
    method, target, version = parts
    req = Request(method, target, version, lines[1:], b"", listener, via_proxy, sni)
    length = req.header("content-length")
    if req.header("transfer-encoding") and "chunked" in req.header("transfer-encoding").lower():
        body = b""
        while True:
            size = int(conn.read_until(b"\r\n").split(b";")[0], 16)
            if size == 0:
                conn.read_until(b"\r\n")
                break
            body += conn.read_exact(size)
            conn.read_exact(2)
        req.body = body
    elif length is not None:
        req.body = conn.read_exact(int(length))
    return req


REASONS = {200: "OK", 201: "Created", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           303: "See Other", 304: "Not Modified", 307: "Temporary Redirect", 308: "Permanent Redirect",
           400: "Bad Request", 401: "Unauthorized", 404: "Not Found", 407: "Proxy Authentication Required",
           409: "Conflict", 500: "Internal Server Error", 503: "Service Unavailable"}


class Reply:
    def __init__(self, status=200, body=b"", headers=None, framing="length", reason=None, chunk=None,
                 head_delay_ms=0, drip_ms=0, never=False, hold=None):
        self.status = status
        self.body = body
        self.headers = headers or []
        self.framing = framing
        self.reason = reason
        self.chunk = chunk
        self.head_delay_ms = head_delay_ms
        self.drip_ms = drip_ms
        self.never = never
        self.hold = hold

    @staticmethod
    def json(status, value):
        return Reply(status, json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode(),
                     [["content-type", "application/json; charset=utf-8"]])

    @staticmethod
    def text(status, text):
        return Reply(status, text.encode(), [["content-type", "text/plain; charset=utf-8"]])

    @staticmethod
    def from_script(spec):
        body = bytes.fromhex(spec["body_hex"]) if "body_hex" in spec else spec.get("body", "").encode()
        return Reply(spec.get("status", 200), body, [list(h) for h in spec.get("headers", [])],
                     spec.get("framing", "length"), spec.get("reason"), spec.get("chunk"),
                     spec.get("head_delay_ms", 0), spec.get("drip_ms", 0), spec.get("never", False),
                     spec.get("hold"))


def write_reply(conn, reply, stop_event, head_only=False, wait_release=None):
    """Sends the reply; returns False when the connection must close afterwards."""
    if reply.never:
        # Hold the connection until the client gives up or the service stops.
        conn.sock.settimeout(0.5)
        while not stop_event.is_set():
            try:
                if not conn.sock.recv(65536):
                    break
            except socket.timeout:
                continue
            except OSError:
                break
        return False
    if reply.head_delay_ms:
        time.sleep(reply.head_delay_ms / 1000)
    body = reply.body
    headers = list(reply.headers)
    names = {n.lower() for n, _ in headers}
    keep_open = True
    if reply.framing == "length" and "content-length" not in names:
        headers.append(["content-length", str(len(body))])
    elif reply.framing == "zero":
        headers.append(["content-length", "0"])
        body = b""
    elif reply.framing == "short":
        headers.append(["content-length", str(len(body) + 10)])
        keep_open = False
    elif reply.framing == "reset":
        headers.append(["content-length", str(len(body))])
        keep_open = False
    elif reply.framing == "chunked":
        headers.append(["transfer-encoding", "chunked"])
    elif reply.framing == "close":
        headers.append(["connection", "close"])
        keep_open = False
    reason = reply.reason if reply.reason is not None else REASONS.get(reply.status, "Status")
    head = f"HTTP/1.1 {reply.status} {reason}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
    conn.send(head.encode("latin-1"))
    if head_only:
        return keep_open
    if reply.hold is not None and wait_release is not None:
        half = len(body) // 2
        if reply.framing == "chunked":
            conn.send(f"{half:x}\r\n".encode() + body[:half] + b"\r\n")
        else:
            conn.send(body[:half])
        body = body[half:]
        wait_release(reply.hold)
        if reply.framing == "reset":
            body = b""
    if reply.framing == "reset":
        if reply.hold is None:
            conn.send(body[: len(body) // 2])
        conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    size = reply.chunk or (7 if reply.framing == "chunked" else max(1, len(body)))
    pieces = [body[i:i + size] for i in range(0, len(body), size)] or []
    for piece in pieces:
        if reply.drip_ms:
            time.sleep(reply.drip_ms / 1000)
            if stop_event.is_set():
                return False
        if reply.framing == "chunked":
            conn.send(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
        else:
            conn.send(piece)
    if reply.framing == "chunked":
        conn.send(b"0\r\n\r\n")
    return keep_open


class Store:
    """The service's records in SQLite."""

    def __init__(self, path):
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
                INSERT OR IGNORE INTO version VALUES (0, '0.3.4', '', '');
            """)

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
    def __init__(self, args):
        self.args = args
        os.makedirs(args.state, exist_ok=True)
        self.files = os.path.join(args.state, "files")
        os.makedirs(self.files, exist_ok=True)
        self.store = Store(os.path.join(args.state, "standin.sqlite3"))
        self.lock = threading.Lock()
        self.scripts = []
        self.request_log = []
        self.proxy_log = []
        self.refuse_proxy = False
        self.proxy_login = None
        self.stop_event = threading.Event()
        self.holds = {}
        self.contexts = {}
        self.default_context = None
        self.load_certs(args.certs)

    # --- TLS ---------------------------------------------------------------------------
    def load_certs(self, folder):
        def context(name):
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.set_alpn_protocols(["http/1.1"])
            ctx.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
            return ctx

        names = {"api.zorvelin.com": "api", "download.zorvelin.com": "download", "other.zorvelin.com": "other",
                 "wrong-name.zorvelin.com": "wrong-name", "selfsigned.zorvelin.com": "self-signed",
                 "expired.zorvelin.com": "expired"}
        for host, file in names.items():
            self.contexts[host] = context(file)
        self.default_context = context("api")

        def pick(sslsock, server_name, _ctx):
            sslsock.zv_sni = server_name
            if server_name in self.contexts:
                sslsock.context = self.contexts[server_name]

        self.default_context.sni_callback = pick

    # --- connections ---------------------------------------------------------------------
    def serve_connection(self, sock, listener, via_proxy=False, tls=False):
        sni = None
        try:
            if tls:
                sock.settimeout(30)
                sock = self.default_context.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                sni = getattr(sock, "zv_sni", None)
            conn = Conn(sock)
            while not self.stop_event.is_set():
                req = read_request(conn, listener, via_proxy, sni)
                with self.lock:
                    self.request_log.append(req.record())
                reply = self.answer(req)
                if not write_reply(conn, reply, self.stop_event, head_only=req.method == "HEAD",
                                   wait_release=self.wait_release):
                    break
                if (req.header("connection") or "").lower() == "close":
                    break
        except (Closed, OSError, ssl.SSLError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def proxy_authorized(self, lines):
        if self.proxy_login is None:
            return True
        expected = "basic " + base64.b64encode(self.proxy_login.encode("utf-8")).decode("ascii")
        for line in lines:
            name, _, value = line.partition(":")
            if name.strip().lower() == "proxy-authorization" and value.strip().lower() == expected.lower():
                return True
        return False

    def serve_proxy(self, sock):
        try:
            conn = Conn(sock)
            head = conn.read_until(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, target, version = lines[0].split(" ")
            authorized = self.proxy_authorized(lines[1:])
            entry = {"kind": "connect" if method == "CONNECT" else "absolute", "method": method,
                     "target": target, "header_lines": lines[1:], "refused": self.refuse_proxy,
                     "authorized": authorized}
            with self.lock:
                self.proxy_log.append(entry)
            if self.refuse_proxy or not authorized:
                conn.send(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                          b"proxy-authenticate: Basic realm=\"standin\"\r\ncontent-length: 0\r\n"
                          b"connection: close\r\n\r\n")
                return
            if method == "CONNECT":
                port = target.rsplit(":", 1)[1]
                conn.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
                self.serve_connection(sock, "https" if port == "443" else "http", via_proxy=True, tls=port == "443")
                return
            # An absolute-form request: read it as a plain request already started.
            conn.buf = head + b"\r\n\r\n" + conn.buf
            while not self.stop_event.is_set():
                req = read_request(conn, "http", True, None)
                with self.lock:
                    self.request_log.append(req.record())
                if not write_reply(conn, self.answer(req), self.stop_event, wait_release=self.wait_release):
                    break
        except (Closed, OSError, ValueError, ssl.SSLError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def hold_event(self, name):
        with self.lock:
            return self.holds.setdefault(name, threading.Event())

    def wait_release(self, name):
        event = self.hold_event(name)
        while not event.wait(0.5):
            if self.stop_event.is_set():
                return

    # --- answers -------------------------------------------------------------------------
    def scripted(self, req):
        with self.lock:
            for script in reversed(self.scripts):
                if script.get("method") and script["method"] != req.method:
                    continue
                if script.get("host") and script["host"] != req.host:
                    continue
                if "path" in script and script["path"] != req.path:
                    continue
                if "prefix" in script and not req.path.startswith(script["prefix"]):
                    continue
                if "times" in script:
                    if script["times"] <= 0:
                        continue
                    script["times"] -= 1
                return Reply.from_script(script.get("reply", {}))
        return None

    def answer(self, req):
        reply = self.scripted(req)
        if reply is not None:
            return reply
        try:
            return self.route(req)
        except Exception as error:  # a fault of the stand-in itself must not look like a timeout
            log(f"fault answering {req.method} {req.target}: {error!r}")
            return Reply.text(500, "stand-in fault")

    def route(self, req):
        url = urllib.parse.urlsplit(req.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        method = req.method
        store = self.store
        if path.startswith("/redirect/"):
            parts = path.split("/")
            status, hops = int(parts[2]), int(parts[3])
            if hops == 0:
                return Reply.text(200, "end")
            location = f"/redirect/{status}/{hops - 1}" + (f"?{url.query}" if url.query else "")
            if query.get("abs") == ["1"]:
                scheme = "https" if req.listener == "https" else "http"
                location = f"{scheme}://{req.header('host')}{location}"
            return Reply(status, b"", [["location", location]])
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

    # --- control -------------------------------------------------------------------------
    def serve_control(self, sock):
        try:
            conn = Conn(sock)
            req = read_request(conn, "control", False, None)
            reply = self.control(req)
            write_reply(conn, reply, self.stop_event)
        except (Closed, OSError, ValueError):
            pass
        finally:
            sock.close()

    def control(self, req):
        url = urllib.parse.urlsplit(req.target)
        path, query = url.path, urllib.parse.parse_qs(url.query)
        body = None
        if req.body and not path.startswith("/files/"):
            try:
                body = json.loads(req.body.decode("utf-8"))
            except ValueError:
                return Reply.json(400, {"error": "body is not JSON"})
        if path == "/script" and req.method == "POST":
            with self.lock:
                self.scripts.append(body)
            return Reply.json(200, {"ok": True})
        if path == "/reset" and req.method == "POST":
            with self.lock:
                self.scripts.clear()
                self.request_log.clear()
                self.proxy_log.clear()
                self.refuse_proxy = False
                self.proxy_login = None
                for event in self.holds.values():
                    event.set()
                self.holds = {}
            return Reply.json(200, {"ok": True})
        if path == "/release" and req.method == "POST":
            self.hold_event(body["name"]).set()
            return Reply.json(200, {"ok": True})
        if path == "/log":
            with self.lock:
                return Reply.json(200, list(self.request_log))
        if path == "/proxy-log":
            with self.lock:
                return Reply.json(200, list(self.proxy_log))
        if path == "/proxy" and req.method == "POST":
            self.refuse_proxy = bool(body.get("refuse"))
            self.proxy_login = body.get("login")
            return Reply.json(200, {"ok": True})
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
        return Reply.json(404, {"error": "no such control"})


def listen(port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(64)
    return sock


def accept_loop(sock, handler, stop_event):
    while not stop_event.is_set():
        try:
            client, _ = sock.accept()
        except OSError:
            return
        threading.Thread(target=handler, args=(client,), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="stand-in of the maker's web service")
    parser.add_argument("--certs", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--ports-file")
    for name in ("https", "http", "proxy", "control"):
        parser.add_argument(f"--{name}-port", type=int, default=0)
    args = parser.parse_args()
    service = Service(args)

    sockets = {name: listen(getattr(args, f"{name}_port")) for name in ("https", "http", "proxy", "control")}
    handlers = {
        "https": lambda s: service.serve_connection(s, "https", tls=True),
        "http": lambda s: service.serve_connection(s, "http"),
        "proxy": service.serve_proxy,
        "control": service.serve_control,
    }
    for name, sock in sockets.items():
        threading.Thread(target=accept_loop, args=(sock, handlers[name], service.stop_event), daemon=True).start()

    ports = {name: sock.getsockname()[1] for name, sock in sockets.items()}
    if args.ports_file:
        tmp = args.ports_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump(ports, f)
        os.replace(tmp, args.ports_file)
    print("STANDIN READY " + " ".join(f"{k}={v}" for k, v in ports.items()), flush=True)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    while not done.wait(0.5):
        pass
    service.stop_event.set()
    for sock in sockets.values():
        sock.close()
    log("stopped")


if __name__ == "__main__":
    sys.exit(main())
