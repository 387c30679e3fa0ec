"""Journeys of the Windows program zorvelin.exe under wine, driven from the Linux side.

The prefix is the caller's (WINEPREFIX, made and stopped by the suite). Files inside
it are looked at through its drive_c folder; the registry through reg.exe, so what
the program wrote is read back by the system's own tool, not by the program.

Usage: wine_program_e2e.py MINGW_BUILD_DIR WORK_FOLDER
Prints one line per check and ends with "N passed, N failed".
"""

import os
import shutil
import subprocess
import sys

WINE = os.environ.get("ZV_WINE", "/usr/lib/wine/wine64")
PREFIX = os.environ["WINEPREFIX"]
DRIVE_C = os.path.join(PREFIX, "drive_c")
APO_KEY = r"HKLM\SOFTWARE\EqualizerAPO"

results = {"passed": 0, "failed": 0}


def check(name, ok, detail=""):
    if ok:
        results["passed"] += 1
        print(f"CHECK {name}: ok", flush=True)
    else:
        results["failed"] += 1
        print(f"CHECK {name}: FAILED {detail}", flush=True)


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


# ---- The finishing mode ------------------------------------------------------

INSTALL = "C:\\eqapo-test"
WRONG = "C:\\eqapo-32bit-view"
INCLUDE = b"Include: delta_game.txt\r\n"


def install_equalizer_apo(selector, config):
    """Equalizer APO's InstallPath in the 64-bit view, the stand-in selector in that
    folder; a different path in the 32-bit view, which the program must not read.
    config: None (no config folder), or the bytes of config.txt, or b"" for a config
    folder without config.txt."""
    for folder in (INSTALL, WRONG):
        shutil.rmtree(unix_path(folder), ignore_errors=True)
        os.makedirs(unix_path(folder))
        shutil.copy(selector, unix_path(folder + "\\DeviceSelector.exe"))
        if config is not None:
            os.makedirs(unix_path(folder + "\\config"))
    if config:
        with open(unix_path(INSTALL + "\\config\\config.txt"), "wb") as f:
            f.write(config)
    reg("add", APO_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", INSTALL, "/f", "/reg:64")
    reg("add", APO_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", WRONG, "/f", "/reg:32")


def uninstall_equalizer_apo():
    for view in (64, 32):
        reg("delete", APO_KEY, "/f", f"/reg:{view}")
    for folder in (INSTALL, WRONG):
        shutil.rmtree(unix_path(folder), ignore_errors=True)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def finishing_mode(exe, selector):
    uninstall_equalizer_apo()
    done = wine([exe, "--finish-apo-setup"])
    expected = "[澜岑] 完成设备绑定失败：未找到设备选择器：C:\\Program Files\\EqualizerAPO\\DeviceSelector.exe"
    check("finishing mode with nothing installed ends with 1", done.returncode == 1, f"exit {done.returncode}")
    check("finishing mode with nothing installed names the default selector path", own_lines(done) == [expected],
          repr(own_lines(done)))

    other = b"Preamp: -3 dB\r\nInclude: other.txt\r\n"
    # (case, config.txt before (None: no config folder, b"": no file), exit code,
    #  config.txt after, the program's line)
    cases = [
        ("config.txt missing", b"", 0, INCLUDE, None),
        ("config.txt without the line", other, 0, other + INCLUDE, None),
        ("config.txt with the line already", other + INCLUDE, 0, other + INCLUDE, None),
        ("config folder missing", None, 1, None,
         "[澜岑] 完成设备绑定失败：设备绑定后未找到配置目录：C:\\eqapo-test\\config"),
    ]
    for name, before, code, after, line in cases:
        install_equalizer_apo(selector, before)
        # Started from another folder: the selector must run in its own.
        done = wine([exe, "--finish-apo-setup"])
        check(f"finishing mode, {name}: exit {code}", done.returncode == code,
              f"exit {done.returncode}, stderr {stderr_lines(done)!r}")
        marker = read(unix_path(INSTALL + "\\selector-ran.txt"))
        check(f"finishing mode, {name}: the selector of the 64-bit view ran in its folder with no arguments",
              marker is not None and marker.decode("utf-8").splitlines() == [INSTALL, "0"]
              and read(unix_path(WRONG + "\\selector-ran.txt")) is None, repr(marker))
        if after is not None:
            got = read(unix_path(INSTALL + "\\config\\config.txt"))
            check(f"finishing mode, {name}: config.txt", got == after, repr(got))
        check(f"finishing mode, {name}: standard error", own_lines(done) == ([line] if line else []),
              repr(own_lines(done)))
    uninstall_equalizer_apo()


def main():
    build, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    exe = os.path.join(build, "src", "zorvelin_main", "zorvelin.exe")
    selector = os.path.join(build, "tests", "zorvelin_main", "DeviceSelector.exe")
    try:
        finishing_mode(exe, selector)
    except Exception as error:  # a journey that breaks off is a failed check, not a silent end
        check("the journeys ran to their end", False, repr(error))
    print(f"{results['passed']} passed, {results['failed']} failed", flush=True)
    return 0 if results["failed"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
