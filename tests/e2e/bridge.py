"""The test bridge of the development flavour's zorvelin.exe, driven as the page would
drive it: its loopback listener, its port and token from the environment of the
program started here under wine. A call left unanswered is diagnosed through the
program before it fails.
"""

import glob
import json
import os
import secrets
import socket
import subprocess

from harness import free_port
from wine import DRIVE_C, START_LIMIT, WINE, wait_for, wine_backtrace

PROGRAM = "C:\\zorvelin\\zorvelin.exe"

# How long each step of a diagnosis waits for its answer. The bridge's own thread
# answers a ping at once and a running event loop a built-in call within moments, so
# a step that takes this long has found where the program is held.
DIAGNOSIS_LIMIT = 30
# The lines of each log a diagnosis prints, from their end.
DIAGNOSIS_LOG_LINES = 80


class BridgeUnanswered(TimeoutError):
    """A call the program left unanswered; the message says why, as far as it is known."""


class BridgeLost(ConnectionError):
    """The connection ended before the answer came; the message says how."""


class Bridge:
    """One connection to the program's test bridge. A call that goes unanswered or
    loses its connection is diagnosed through the program (when it is known) before
    the call fails."""

    def __init__(self, port, first_line, program=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=START_LIMIT)
        self.buffer = b""
        self.events = []
        self.next_id = 1
        self.next_ping = 1
        # Answers that came after their call had given up, by request id.
        self.late = {}
        self.program = program
        self.sock.sendall(first_line.encode() + b"\n")

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def _until(self, wanted, limit):
        """The first message `wanted` takes, or None once the bridge closed the
        connection; events and late answers are kept. Raises socket.timeout."""
        self.sock.settimeout(limit)
        while True:
            message = self.line()
            if message is None:
                return None
            if "event" in message:
                self.events.append(message)
            elif wanted(message):
                return message
            elif "id" in message:
                self.late[message["id"]] = message

    def request(self, name, args=None, limit=START_LIMIT):
        """One call without a diagnosis: its answer, or None when the connection closed first."""
        request_id = self.next_id
        self.next_id += 1
        self.sock.settimeout(limit)
        self.sock.sendall(json.dumps({"id": request_id, "name": name, "args": args or {}}).encode() + b"\n")
        return self._until(lambda message: message.get("id") == request_id, limit)

    def ping(self, limit=DIAGNOSIS_LIMIT):
        """The bridge thread's own answer {"pong", "pid"}, or None: no answer in time or no connection."""
        number = self.next_ping
        self.next_ping += 1
        try:
            self.sock.sendall(json.dumps({"ping": number}).encode() + b"\n")
            return self._until(lambda message: message.get("pong") == number, limit)
        except OSError:
            return None

    def call(self, name, args=None, limit=START_LIMIT):
        request_id = self.next_id
        try:
            message = self.request(name, args, limit)
        except socket.timeout:
            raise BridgeUnanswered(self._explain(name, request_id, f"no answer within {limit} s", True)) from None
        except OSError as error:
            raise BridgeLost(self._explain(name, request_id, f"the connection failed ({error!r})", False)) from None
        if message is None:
            raise BridgeLost(self._explain(name, request_id, "the bridge closed the connection before answering",
                                           False))
        return message

    def _explain(self, name, request_id, what, connected):
        text = f"{name}: {what}"
        if self.program is None:
            return text
        return f"{text}; {self.program.diagnose(self, request_id, connected)}"

    def close(self):
        self.sock.close()


def tail(path, lines=DIAGNOSIS_LOG_LINES):
    """The file's last lines, or why there are none."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError as error:
        return f"({error})"
    kept = text.splitlines()[-lines:]
    return "\n".join(kept) if kept else "(empty)"


class Program:
    """zorvelin.exe started in the normal mode with a bridge of its own."""

    def __init__(self, work, env=None, program=PROGRAM):
        self.port = free_port()
        self.token = secrets.token_hex(16)
        self.log = open(os.path.join(work, f"program-{self.port}.log"), "wb")
        self.proc = subprocess.Popen(
            [WINE, program], stdout=self.log, stderr=subprocess.STDOUT,
            env=dict(os.environ, WINEDEBUG="-all", ZV_TEST_BRIDGE_PORT=str(self.port),
                     ZV_TEST_BRIDGE_TOKEN=self.token, **(env or {})))
        # What each diagnosis found and printed, in order.
        self.diagnoses = []

    def connect(self, token=None):
        """A connection once the bridge listens (None if the program ended first)."""
        def attempt():
            if self.proc.poll() is not None:
                return "ended"
            try:
                return Bridge(self.port, json.dumps({"token": token or self.token}), program=self)
            except OSError:
                return None
        got = wait_for(attempt)
        return got if isinstance(got, Bridge) else None

    def fresh_pong(self):
        """A ping's answer on a new connection, or None when the bridge takes none."""
        try:
            bridge = Bridge(self.port, json.dumps({"token": self.token}))
        except OSError:
            return None
        try:
            return bridge.ping()
        finally:
            bridge.close()

    def diagnose(self, bridge, request_id, connected):
        """Where the program is held, for a call left unanswered on `bridge` (`connected`:
        the connection still stood). Prints the verdict, the program's output, the
        engine's log and every thread's stack, and answers the verdict."""
        pong = bridge.ping() if connected else None
        fresh = None
        if pong is not None:
            try:
                probe = bridge.request("plugin:app|version", limit=DIAGNOSIS_LIMIT)
            except OSError:
                probe = None
            if probe is not None and "ok" in probe:
                verdict = "the event loop runs (it answers a built-in call): this call's own answer never came"
            else:
                verdict = ("the event loop is stuck: the bridge's thread answers a ping, "
                           "the loop no built-in call")
        else:
            fresh = self.fresh_pong()
            if fresh is not None:
                verdict = "the connection was lost: the program runs, its bridge answers on a new connection"
            elif self.proc.poll() is not None:
                verdict = f"the connection was lost: the program has ended (exit {self.proc.returncode})"
            else:
                verdict = "the connection was lost: the program runs, but its bridge answers no new connection"
        if request_id in bridge.late:
            verdict += f"; the answer came late: {json.dumps(bridge.late[request_id])[:200]}"
        pid = (pong or fresh or {}).get("pid")
        engine_logs = glob.glob(os.path.join(DRIVE_C, "users", "*", "AppData", "Local", "Temp", "zorvelin-engine.log"))
        sections = [f"DIAGNOSIS {verdict}",
                    f"DIAGNOSIS the program's output (the last {DIAGNOSIS_LOG_LINES} lines of {self.log.name}):",
                    tail(self.log.name)]
        for path in engine_logs:
            sections += [f"DIAGNOSIS the engine's log {path}:", tail(path)]
        if pid is None:
            sections.append("DIAGNOSIS no backtrace: the program's process id is not known (no bridge answered)")
        elif self.proc.poll() is not None:
            sections.append("DIAGNOSIS no backtrace: the program has ended")
        else:
            sections += [f"DIAGNOSIS every thread's stack of process {pid:#x}:", wine_backtrace(pid)]
        dump = "\n".join(sections)
        print(dump, flush=True)
        self.diagnoses.append(dump)
        return verdict

    def wait(self, limit=START_LIMIT):
        try:
            return self.proc.wait(limit)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.log.close()
