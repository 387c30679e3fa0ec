#!/usr/bin/env python3
"""clang-tidy over the sources of src/ that a build's compile_commands.json holds.

Usage: tools/tidy.py BUILD_DIR

Prints one line a file ("ok FILE" or the findings and "FAIL FILE"), then
"[tidy] N clean, N with findings". A file found clean is remembered under
~/.cache/zorvelin-tidy by the hash of its preprocessed text, the checks and the
tool's version, so a run after a small change reads only what the change reached:
a full run costs minutes of CPU.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def preprocess_command(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-fdiagnostics-color"):
            continue
        out.append(a)
    if "ccache" in os.path.basename(out[0]):
        out = out[1:]
    return out + ["-E", "-P", "-o", "-"]


def key_of(entry, salt, top):
    """The file's name and preprocessed text with the checkout's own path taken out, so
    a clone in another folder finds what this one found clean."""
    run = subprocess.run(preprocess_command(entry), cwd=entry["directory"], capture_output=True)
    if run.returncode != 0:
        return None
    prefix = (top + os.sep).encode()
    h = hashlib.sha256(salt)
    h.update(entry["file"].encode().replace(prefix, b""))
    h.update(run.stdout.replace(prefix, b""))
    return h.hexdigest()


def main():
    """Exits 0 when every file is clean; the suite reads the counts from the last line."""
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(top, "src") + os.sep
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = {e["file"]: e for e in json.load(f) if e["file"].startswith(src)}
    with open(os.path.join(top, ".clang-tidy"), "rb") as f:
        config = f.read()
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True).stdout
    salt = config + version
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "zorvelin-tidy")
    os.makedirs(cache, exist_ok=True)

    def check(path):
        key = key_of(entries[path], salt, top)
        marker = os.path.join(cache, key) if key else None
        if marker and os.path.exists(marker):
            return path, True, ""
        run = subprocess.run(["clang-tidy", "--quiet", "-p", build, path], capture_output=True, text=True)
        findings = "\n".join(line for line in (run.stdout + run.stderr).splitlines()
                             if not line.endswith("warnings generated.") and "treated as errors" not in line)
        clean = run.returncode == 0
        if clean and marker:
            open(marker, "w").close()
        return path, clean, findings

    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, clean, findings in pool.map(check, sorted(entries)):
            shown = os.path.relpath(path, top)
            if clean:
                passed += 1
                print("ok", shown)
            else:
                failed += 1
                print(findings)
                print("FAIL", shown)
    print(f"[tidy] {passed} clean, {failed} with findings")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
