"""The harness of the end-to-end checks of the real zorvelin program under a private
X display, shared by the shell, online and journey checks.

Drives the program over Chromium's remote-debugging protocol (cdp.py) and looks at
its X window with xwininfo and xprop. Every program it starts runs with private
folders (temporary, data, configuration, state), so the single-instance guard, the
page's storage, the registry store and the saved playback device are this run's own. Processes are stopped by their
ids; the harness is a child subreaper, so a copy started by the program itself
(the elevated restart) becomes its child and is stopped too. Each check prints one
line; a run ends with "N passed, N failed".
"""

import ctypes
import http.server
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402
from checks import Checks  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OWN_INDEX = "zorvelin://localhost/index.html"
# The program's version as the suites pass it, else from its one home.
APP_VERSION = os.environ.get("ZV_APP_VERSION") or subprocess.run(
    [os.path.join(REPO, "tools", "app-version.sh")], check=True, capture_output=True, text=True).stdout.strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def children_of(pid):
    found = set()
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/children") as f:
                found.update(int(p) for p in f.read().split())
        except OSError:
            pass
    return found


def end_runs(procs, orphans=False):
    """Kills the runs of the program that are still going; with orphans, also the
    copies the program started itself, which were re-parented to this harness."""
    for proc in procs:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    if orphans:
        for pid in children_of(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass


def program_copy(binary, folder, beside=None):
    """A copy of the program in a folder of its own, its resource folder, with the
    executable files of `beside` ({name: bytes}) next to it. Answers the copy's path."""
    os.makedirs(folder, exist_ok=True)
    copy = os.path.join(folder, "zorvelin")
    with open(os.path.realpath(binary), "rb") as source:
        files = {"zorvelin": source.read(), **(beside or {})}
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as target:
            target.write(data)
        os.chmod(os.path.join(folder, name), 0o700)
    return copy


def harness_main(run):
    """Runs run(BINARY, WORK_FOLDER) from the command line as a child subreaper, so
    the copies the program starts itself stay this harness's to stop."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    sys.exit(run(sys.argv[1], sys.argv[2]))


class Program:
    """One run of the program with this harness's private environment."""

    def __init__(self, binary, work, port):
        self.env = dict(os.environ)
        self.env.update({
            "QTWEBENGINE_DISABLE_SANDBOX": "1",
            "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}",
            "TMPDIR": os.path.join(work, "tmp"),
            "LOCALAPPDATA": os.path.join(work, "local"),
            "XDG_CONFIG_HOME": os.path.join(work, "config"),
            # The saved playback device too: a run that ends killed leaves it there.
            "XDG_STATE_HOME": os.path.join(work, "state"),
            "XDG_RUNTIME_DIR": os.path.join(work, "runtime"),
            # Qt's information is off by default; the flags Chromium started with are read from it.
            "QT_LOGGING_RULES": "qt.webenginecontext.info=true",
            # The registry's machine hive too: the system's file is not this run's.
            "ZV_REGISTRY_TEST_MACHINE_FILE": os.path.join(work, "machine", "registry.json"),
        })
        # The renderer is the program's own choice for the display, as where users run it.
        for key in ("QTWEBENGINE_CHROMIUM_FLAGS", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"):
            self.env.pop(key, None)
        for key in ("TMPDIR", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(self.env[key], mode=0o700, exist_ok=True)
        # A recording xdg-open, found first in PATH, stands in for the desktop's browser.
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        self.opened_path = os.path.join(work, "xdg-open.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '{self.opened_path}.part'\n"
                         f"mv '{self.opened_path}.part' '{self.opened_path}'\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o700)
        self.env["PATH"] = bin_dir + os.pathsep + self.env.get("PATH", "")
        self.binary = binary
        self.port = port
        self.log_path = os.path.join(work, "program.log")
        self.cwd = None  # the working folder it starts in (None: this one)

    def use_gpu(self, on=True):
        """Chromium's GPU path, on as on a user's desktop, or off (--disable-gpu) as on a
        display without one; the two leave the display in different ways. Off is what the
        program chooses by itself on this display."""
        if on:
            self.env.pop("QTWEBENGINE_CHROMIUM_FLAGS", None)
            # Named as a user would: the program keeps the GPU path even on this
            # display, whose OpenGL is drawn in software.
            self.env["QSG_RHI_BACKEND"] = "opengl"
        else:
            self.env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu"
            self.env.pop("QSG_RHI_BACKEND", None)

    def start(self):
        log = open(self.log_path, "ab")
        return subprocess.Popen([self.binary], env=self.env, stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                                cwd=self.cwd)

    def page(self, timeout=40):
        target = cdp.wait_for_page(self.port, OWN_INDEX, timeout)
        client = cdp.Cdp(target["webSocketDebuggerUrl"])
        # The bridge answers once the web channel is up.
        deadline = time.time() + timeout
        while True:
            try:
                if client.evaluate("window.__ZORVELIN__.invoke('plugin:app|version')") == APP_VERSION:
                    return target, client
            except RuntimeError:
                pass
            if time.time() > deadline:
                raise TimeoutError("the bridge never answered")
            time.sleep(0.2)


def settle(client, call):
    """The outcome of one invoke as the page sees it: {ok: value} or {err: value, type}."""
    return client.evaluate(
        f"{call}.then(v => ({{ok: v}}), e => ({{err: e instanceof Error ? 'Error: ' + e.message : e, type: typeof e}}))")


def display_env(display):
    return None if display is None else dict(os.environ, DISPLAY=display)


def main_window(display=None):
    """Id, geometry and map state of the program's top-level window (class zorvelin)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True,
                          env=display_env(display)).stdout
    for line in tree.splitlines():
        # The menu pop-up carries the same name and class; the window is the large one.
        if '("zorvelin" "zorvelin")' in line and '"澜岑"' in line and int(line.split()[-2].split("x")[0]) >= 900:
            window_id = line.split()[0]
            info = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True, check=True,
                                  env=display_env(display)).stdout
            fields = {}
            for row in info.splitlines():
                if ":" in row:
                    key, _, value = row.strip().partition(":")
                    fields[key.strip()] = value.strip()
            return window_id, fields
    return None, {}


def wait_until(predicate, timeout=30.0):
    """The predicate's first true value, or its last answer once TIMEOUT seconds have passed:
    the timeout is only how long a broken run takes to fail, so it is generous for busy machines."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def png_pixel(png, x, y):
    """RGB of one pixel of an 8-bit RGB or RGBA PNG (no interlace), decoded here."""
    pos, chunks = 8, {}
    idat = b""
    while pos < len(png):
        length, kind = struct.unpack("!I4s", png[pos:pos + 8])
        data = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            chunks["IHDR"] = data
        elif kind == b"IDAT":
            idat += data
        pos += 12 + length
    width, height, depth, color = struct.unpack("!IIBB", chunks["IHDR"][:10])
    channels = {2: 3, 6: 4}[color]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[i]
        row = bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for b in range(stride):
            a = row[b - channels] if b >= channels else 0
            up = prev[b]
            c = prev[b - channels] if b >= channels else 0
            if kind == 1:
                row[b] = (row[b] + a) & 0xFF
            elif kind == 2:
                row[b] = (row[b] + up) & 0xFF
            elif kind == 3:
                row[b] = (row[b] + (a + up) // 2) & 0xFF
            elif kind == 4:
                p = a + up - c
                pa, pb, pc = abs(p - a), abs(p - up), abs(p - c)
                row[b] = (row[b] + (a if pa <= pb and pa <= pc else up if pb <= pc else c)) & 0xFF
        rows.append(row)
        prev = row
    px = rows[y][x * channels:x * channels + 3]
    return "#%02x%02x%02x" % tuple(px)


class Pointer:
    """Clicks on the private display through the XTEST extension."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)

    def key(self, keysym):
        """Presses and releases the key of an X keysym (0xff1b: Escape)."""
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        for pressed in (1, 0):
            self.xtst.XTestFakeKeyEvent(self.display, code, pressed, 0)
            self.x11.XFlush(self.display)

    def focus(self):
        """The window that has the keyboard focus (X's input focus)."""
        self.x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                            ctypes.POINTER(ctypes.c_int)]
        window, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(window), ctypes.byref(revert))
        return window.value

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)

    def click(self, x, y, button=1):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)
        time.sleep(0.2)
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.1)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XFlush(self.display)


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


def screen_png(x, y, width, height):
    """A part of the X screen (what lies outside the page too: the tray, its menu) as
    PNG bytes, read with XGetImage from a 24-bit display's 32-bit pixels."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                              ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        return None
    try:
        screen = subprocess.run(["xwininfo", "-root"], capture_output=True, text=True, check=True).stdout
        sw = int(screen.split("Width:")[1].split()[0])
        sh = int(screen.split("Height:")[1].split()[0])
        x, y = max(0, int(x)), max(0, int(y))
        width, height = min(int(width), sw - x), min(int(height), sh - y)
        image = x11.XGetImage(display, x11.XDefaultRootWindow(display), x, y, width, height, 0xFFFFFFFF, 2)
        if not image or image.contents.bits_per_pixel != 32 or image.contents.byte_order != 0:
            return None
        stride = image.contents.bytes_per_line
        raw = ctypes.string_at(image.contents.data, stride * height)
        rows = bytearray()
        for r in range(height):
            line = raw[r * stride:r * stride + width * 4]  # blue, green, red, unused
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows += b"\0" + rgb
    finally:
        x11.XCloseDisplay(display)

    def chunk(kind, data):
        return struct.pack("!I", len(data)) + kind + data + struct.pack("!I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack("!IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tree_windows():
    """(indent, id, name and class text, width, height, absolute x, absolute y) of every window."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True, check=True).stdout
    rows = []
    for line in tree.splitlines():
        stripped = line.lstrip()
        if not stripped.startswith("0x"):
            continue
        parts = stripped.split()
        geometry, absolute = parts[-2], parts[-1]
        size, _, _ = geometry.partition("+")
        w, _, h = size.partition("x")
        ax, ay = [int(v) for v in absolute.replace("+-", "+~").replace("-", "+-").replace("~", "-").split("+")[1:3]]
        rows.append((len(line) - len(stripped), parts[0], stripped, int(w), int(h), ax, ay))
    return rows


def tray_icon():
    """Centre of the program's icon inside the tray host's panel, or None."""
    rows = tree_windows()
    for i, row in enumerate(rows):
        if '("panel" "trayer")' in row[2]:
            for inner in rows[i + 1:]:
                if inner[0] <= row[0]:
                    break
                if '("zorvelin" "zorvelin")' in inner[2]:
                    return inner[5] + inner[3] // 2, inner[6] + inner[4] // 2
    return None


def menu_popup(main_id):
    """The program's mapped pop-up menu window: (x, y, w, h), or None."""
    for row in tree_windows():
        if '("zorvelin" "zorvelin")' in row[2] and row[1] != main_id and row[3] > 40 and row[4] > 20:
            info = subprocess.run(["xwininfo", "-id", row[1]], capture_output=True, text=True).stdout
            if "IsViewable" in info and row[3] < 1000:
                return row[5], row[6], row[3], row[4]
    return None


class ForeignSite:
    """A page of another origin on the loopback, counting the requests it gets."""

    def __init__(self):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                body = b"<!doctype html><p>foreign</p>"
                self.send_response(200)
                self.send_header("content-type", "text/html")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/evil.html"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()


class PrivateDisplay:
    """An Xvfb of its own, without a tray host; stopped by its process id."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip():
            raise RuntimeError("the private Xvfb did not start")
        self.name = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)


class RootWatcher:
    """Client messages sent to the root window of a display (a window manager's
    requests, such as iconifying a window), read through Xlib."""

    CLIENT_MESSAGE = 33
    STRUCTURE_NOTIFY_MASK = 1 << 17
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.display = self.x11.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open {display}")
        self.change_state = self.x11.XInternAtom(self.display, b"WM_CHANGE_STATE", 0)
        self.x11.XSelectInput(self.display, self.x11.XDefaultRootWindow(self.display),
                             self.STRUCTURE_NOTIFY_MASK | self.SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XSync(self.display, 0)
        self.iconify_requests = []

    def poll(self):
        """Windows asked to be iconified so far (ICCCM WM_CHANGE_STATE with IconicState)."""
        event = (ctypes.c_long * 24)()
        while self.x11.XPending(self.display):
            self.x11.XNextEvent(self.display, event)
            raw = bytes(event)
            kind = struct.unpack_from("i", raw, 0)[0]
            window, message_type = struct.unpack_from("LL", raw, 32)
            state = struct.unpack_from("l", raw, 56)[0]
            if kind == self.CLIENT_MESSAGE and message_type == self.change_state and state == 3:
                self.iconify_requests.append(window)
        return self.iconify_requests


def program_windows():
    """{id: name} of the program's windows (class zorvelin) on the display."""
    lines = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout.splitlines()
    return {int(line.split()[0], 16): line.split('"')[1] for line in lines if '("zorvelin" "zorvelin")' in line}


def window_names():
    return list(program_windows().values())


def default_sink():
    done = subprocess.run(["pactl", "get-default-sink"], capture_output=True, text=True)
    return done.stdout.strip() if done.returncode == 0 else None


def wait_for_text(path, text, timeout=20.0):
    return wait_until(lambda: os.path.exists(path) and text in open(path, errors="replace").read(), timeout)


class Terminal:
    """A command on a pseudo-terminal of its own, as a user starts it, with what it
    prints collected; Ctrl+C is typed into the terminal."""

    def __init__(self, argv, env, cwd):
        import pty
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.output = b""
        self.code = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def text(self):
        return self.output.decode(errors="replace")

    def ctrl_c(self):
        os.write(self.fd, b"\x03")

    def wait(self, timeout):
        if self.code is None:
            self.code = waited_exit_code(self.pid, timeout)
        if self.code is not None:
            self.reader.join(timeout=10)
        return self.code

    def kill(self):
        if self.code is None:
            os.kill(self.pid, signal.SIGKILL)
            self.wait(30)


def processes_naming(folder):
    """Ids of the processes whose command line or environment names the folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                text = f.read()
            with open(f"/proc/{entry}/environ", "rb") as f:
                text += f.read()
        except OSError:
            continue
        if folder.encode() in text:
            found.append(int(entry))
    return found


def program_pid(parent_pid):
    """The program's running process among the children of PARENT_PID (its executable
    is zorvelin; a zombie has none)."""
    for pid in children_of(parent_pid):
        try:
            if os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "zorvelin":
                return pid
        except OSError:
            pass
    return None


def exit_code_of(pid, started, timeout):
    """The exit code of a child of this harness once it ended: one of the `started`
    runs, or a copy the program started itself and this harness inherited. None if it
    still runs after TIMEOUT seconds (or there is no such process)."""
    if pid is None:
        return None
    for proc in started:
        if proc.pid == pid:
            try:
                return proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                return None
    return waited_exit_code(pid, timeout)


def waited_exit_code(pid, timeout):
    """The exit code of a child that is no Popen's, reaped here once it ended; None if it
    still runs after TIMEOUT seconds."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.1)
    return None


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item]
    return {k.decode(): v.decode(errors="replace") for k, v in pairs}


def files_under(folder):
    """Every path below the folder, relative to it, folders with a trailing "/"."""
    found = []
    for root, dirs, files in os.walk(folder):
        rel = os.path.relpath(root, folder)
        found += [os.path.normpath(os.path.join(rel, d)) + "/" for d in dirs]
        found += [os.path.normpath(os.path.join(rel, f)) for f in files]
    return sorted(found)


FAKE_APO_SETUP = r"""#!/bin/sh
dir=$(dirname "$0")
for a in "$@"; do printf '%s\0' "$a"; done >> "$dir/args.log"
printf '\n' >> "$dir/args.log"
case "$1" in
  status) if [ -f "$dir/installed" ]; then printf 'APO_STATUS|1\r\nAPO_PRE|1\r\nAPO_POST|0\r\nAPO_MODE|efx\r\n';
          else printf 'APO_STATUS|0\r\n'; fi ;;
  install) touch "$dir/installed"; echo installed ;;
  uninstall) rm -f "$dir/installed"; echo removed ;;
  *) echo "unknown $1" >&2; exit 2 ;;
esac
"""


def setup_runs(folder):
    """The fake setup program's runs so far, each as its argument list."""
    path = os.path.join(folder, "args.log")
    text = open(path, "rb").read().decode() if os.path.exists(path) else ""
    return [line.split("\0")[:-1] for line in text.split("\n")[:-1]]


def journeys_main(journeys):
    """Runs the named journeys ({name: journey(binary, work, checks, started)}) from the
    command line, BINARY WORK_FOLDER [NAME...] (every journey, in order, when none is
    named; --list prints the names), as a child subreaper. A step that fails with an
    exception ends its own journey, whose programs are then stopped; the next journey
    runs regardless."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(journeys))
        return
    if len(sys.argv) < 3:
        sys.exit(f"usage: {os.path.basename(sys.argv[0])} BINARY WORK_FOLDER [JOURNEY...] | --list")
    names = sys.argv[3:] or list(journeys)
    unknown = [name for name in names if name not in journeys]
    if unknown:
        sys.exit(f"unknown journey {', '.join(unknown)}; the journeys are: {', '.join(journeys)}")

    def run(binary, work):
        checks = Checks()
        for name in names:
            started = []
            try:
                journeys[name](binary, work, checks, started)
            except Exception as error:  # a broken step fails its journey, it does not hide the others
                where = " < ".join(f"{os.path.basename(frame.filename)}:{frame.lineno}"
                                   for frame in reversed(traceback.extract_tb(error.__traceback__)))
                checks.check(f"journey {name} completed", False, f"{error!r} at {where}")
            finally:
                end_runs(started, orphans=True)
        return checks.summary()
    harness_main(run)
