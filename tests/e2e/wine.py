"""The wine prefix the end-to-end journeys run Windows programs in, and those runs.

The prefix is the caller's (WINEPREFIX, made and stopped by the suite); ZV_WINE names
the wine loader. Files inside it are reached through its drive_c folder, the registry
through reg.exe, so what a program wrote is read back by the system's own tool.
"""

import os
import subprocess
import time

WINE = os.environ.get("ZV_WINE", "/usr/lib/wine/wine64")
PREFIX = os.environ["WINEPREFIX"]
DRIVE_C = os.path.join(PREFIX, "drive_c")

# Generous: wine is slow to start on a loaded machine. Every wait ends as soon as the
# state it waits for is there.
START_LIMIT = 120


def wait_for(condition, limit=START_LIMIT, step=0.2):
    until = time.monotonic() + limit
    while True:
        value = condition()
        if value or time.monotonic() > until:
            return value
        time.sleep(step)


def wine(args, timeout=120, env=None):
    full_env = dict(os.environ, WINEDEBUG="-all", **(env or {}))
    return subprocess.run([WINE, *args], capture_output=True, timeout=timeout, env=full_env)


def unix_path(windows_path):
    """C:\\a\\b as the file inside the prefix."""
    assert windows_path[:3].upper() == "C:\\"
    return os.path.join(DRIVE_C, *windows_path[3:].split("\\"))


def reg(*args):
    return wine(["reg", *args], timeout=60)


def reg_query(key, name, view):
    """The value's data as reg.exe prints it, or None when there is none."""
    done = reg("query", key, "/v", name, f"/reg:{view}")
    if done.returncode != 0:
        return None
    for line in done.stdout.decode("utf-8", "replace").splitlines():
        parts = line.split(None, 2)
        if len(parts) >= 2 and parts[0] == name:
            return parts[2].strip() if len(parts) == 3 else ""
    return None


def stderr_lines(done):
    return [line.rstrip("\r") for line in done.stderr.decode("utf-8", "replace").split("\n")]


def own_lines(done):
    """The program's own lines on standard error (wine writes lines of its own there)."""
    return [line for line in stderr_lines(done) if line.startswith("[澜岑]")]


def windows_env(name):
    done = wine(["cmd", "/c", f"echo %{name}%"], timeout=60)
    return done.stdout.decode("utf-8", "replace").strip()


def winedbg_threads(pid):
    """The thread ids (hex) of the Windows process `pid`, from winedbg's list of every thread."""
    listing = wine(["winedbg", "--command", "info thread"], timeout=120).stdout.decode("utf-8", "replace")
    threads, inside = [], False
    for line in listing.splitlines():
        if line.startswith("\t"):
            if inside and line.split():
                threads.append(line.split()[0])
        elif line[:8].isalnum():
            inside = line.split()[0] == f"{pid:08x}"
    return threads


def wine_backtrace(pid):
    """Every thread's stack of the Windows process `pid` as winedbg prints it, attached
    and detached again (the program goes on as it was)."""
    try:
        threads = winedbg_threads(pid)
        if not threads:
            return f"(winedbg lists no threads of process {pid:#x})"
        script = "".join(f"bt 0x{thread}\n" for thread in threads) + "detach\nquit\n"
        done = subprocess.run([WINE, "winedbg", f"{pid:#x}"], input=script.encode(), capture_output=True,
                              timeout=180, env=dict(os.environ, WINEDEBUG="-all"))
        return done.stdout.decode("utf-8", "replace") + done.stderr.decode("utf-8", "replace")
    except (OSError, subprocess.SubprocessError) as error:
        return f"(winedbg did not give the backtrace: {error!r})"
