#!/usr/bin/env python3
"""Checks the includes of src/ against the module order: a module includes only
modules below it, the ports in src/platform/*.h and generated headers; the ports
include only base, records and each other; no module includes an adapter
(src/platform/<adapter>/), save the main() of a program, which wires them in. The
order README.md gives its readers must be this one.

Prints every include that breaks a rule and exits 1 when there is one."""

import pathlib
import re
import sys

# The modules of src/, from the bottom.
ORDER = [
    "base",
    "realtime",
    "records",
    "http_text",
    "http_proxy",
    "http_url",
    "eq_fir",
    "analyzer",
    "audio_route",
    "app",
    "audio_engine",
    "app_shell",
    "apo_integration",
    "online",
    "routeprobe",
    "zorvelin_main",
]
# What the ports may include besides each other.
PORTS_MAY_INCLUDE = {"base", "records"}
# Headers the build generates: the version (everyone) and the embedded page (a
# product of the Qt page serving, so for the program's main alone).
GENERATED = {"zorvelin": None, "page": {"zorvelin_main"}}
ADAPTERS = {"fake", "linux", "qt", "windows"}
# Each program's main(): the one place that wires adapters.
MAINS = {"src/routeprobe/main.cpp", "src/zorvelin_main/main.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# README's style notes spell the same order for readers; it must not drift from ORDER.
README_ORDER = re.compile(r"Modules, from the bottom: (.*?)\. A module", re.DOTALL)
SOURCES = {".h", ".cpp", ".inc"}


def check_readme(root):
    readme = root / "README.md"
    if not readme.is_file():
        return []
    found = README_ORDER.search(readme.read_text(encoding="utf-8"))
    if found is None:
        return ["README.md: no sentence \"Modules, from the bottom: ...\" in its style notes"]
    listed = re.findall(r"`([a-z_]+)`", found.group(1))
    if listed != ORDER:
        return [f"README.md: its module order {listed} differs from tools/check-layers.py"]
    return []


def check(root):
    src = root / "src"
    rank = {name: i for i, name in enumerate(ORDER)}
    faults = check_readme(root)
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        parts = path.relative_to(src).parts
        if parts[0] == "platform":
            if len(parts) > 2:
                continue  # an adapter
            owner = "ports"
        else:
            owner = parts[0]
            if owner not in rank:
                faults.append(f"{rel}: module {owner} is not in the module order of tools/check-layers.py")
                continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{rel}:{line}: {target}"
            pieces = target.split("/")
            if len(pieces) == 1:
                faults.append(f"{where}: not named from src/")
                continue
            first = pieces[0]
            if first in GENERATED:
                allowed = GENERATED[first]
                if allowed is not None and owner not in allowed:
                    faults.append(f"{where}: a generated header for {', '.join(sorted(allowed))} only")
                continue
            if first == "platform":
                if len(pieces) > 2:
                    if pieces[1] in ADAPTERS and rel not in MAINS:
                        faults.append(f"{where}: an adapter, wired only by a program's main")
                continue  # a port
            if owner == "ports":
                if first not in PORTS_MAY_INCLUDE:
                    faults.append(f"{where}: a port includes only base, records and other ports")
                continue
            if first not in rank:
                faults.append(f"{where}: no module {first} in src/")
            elif first != owner and rank[first] > rank[owner]:
                faults.append(f"{where}: {first} is above {owner}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
