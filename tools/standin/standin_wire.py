"""The wire of the stand-in (standin.py is the service): the TLS, plain, proxy and
control listeners on 127.0.0.1, requests read as they arrive, replies written with the
framing a script asks for, the CONNECT proxy, the raw logs of what arrived, and the
scripted replies and holds. The service hands it its routes and its own controls."""

import base64
import json
import os
import signal
import socket
import ssl
import struct
import threading
import time
import urllib.parse


def log(text):
    print(f"[standin] {text}", flush=True)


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
                 head_delay_ms=0, drip_ms=0, never=False, hold=None, repeat=1, endless=False):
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
        self.repeat = repeat
        self.endless = endless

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
                     spec.get("hold"), spec.get("repeat", 1), spec.get("endless", False))


def body_pieces(body, size, repeat, endless):
    """The body in pieces of `size`, `repeat` times over, or for ever when `endless`
    (until the client goes away), made as they are sent."""
    sent = 0
    while body and (endless or sent < repeat):
        for i in range(0, len(body), size):
            yield body[i:i + size]
        sent += 1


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
        headers.append(["content-length", str(len(body) * reply.repeat)])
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
    for piece in body_pieces(body, size, reply.repeat, reply.endless):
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



class Wire:
    """The listeners and what the tests script on them. `routes(req)` answers a request
    no script took; `control(req, path, query, body)` answers a control the wire does not
    know (None: there is none). Control bodies are JSON but under `raw_control_prefixes`."""

    def __init__(self, certs, routes, control, raw_control_prefixes=()):
        self.routes = routes
        self.service_control = control
        self.raw_control_prefixes = tuple(raw_control_prefixes)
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
        self.load_certs(certs)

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
            # The service's own set (make-test-certs.sh --service) lacks the test hosts.
            if os.path.exists(os.path.join(folder, file + ".pem")):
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
            close_quietly(sock)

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
            close_quietly(sock)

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
        """The wire's own route, for clients that follow redirects; the service's after it."""
        url = urllib.parse.urlsplit(req.path)
        path, query = url.path, urllib.parse.parse_qs(url.query)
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
        return self.routes(req)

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
        if req.body and not path.startswith(self.raw_control_prefixes):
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
        reply = self.service_control(req, path, query, body)
        return reply if reply is not None else Reply.json(404, {"error": "no such control"})

    # --- listeners -----------------------------------------------------------------------
    def run(self, ports, ports_file=None):
        """Listens on `ports` (name: port, 0 to choose), says it is ready, and serves until
        SIGTERM or SIGINT."""
        sockets = {name: listen(port) for name, port in ports.items()}
        handlers = {
            "https": lambda s: self.serve_connection(s, "https", tls=True),
            "http": lambda s: self.serve_connection(s, "http"),
            "proxy": self.serve_proxy,
            "control": self.serve_control,
        }
        for name, sock in sockets.items():
            threading.Thread(target=accept_loop, args=(sock, handlers[name], self.stop_event), daemon=True).start()

        chosen = {name: sock.getsockname()[1] for name, sock in sockets.items()}
        if ports_file:
            tmp = ports_file + ".tmp"
            with open(tmp, "w") as f:
                json.dump(chosen, f)
            os.replace(tmp, ports_file)
        print("STANDIN READY " + " ".join(f"{k}={v}" for k, v in chosen.items()), flush=True)

        done = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: done.set())
        signal.signal(signal.SIGINT, lambda *_: done.set())
        while not done.wait(0.5):
            pass
        self.stop_event.set()
        for sock in sockets.values():
            sock.close()
        log("stopped")


def close_quietly(sock):
    try:
        sock.close()
    except OSError:
        pass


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
