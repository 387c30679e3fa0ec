#!/usr/bin/env python3
"""Checks src/ against the module order: a module includes only modules below it,
the ports in src/platform/*.h and generated headers; the ports include only base,
records and each other; an adapter (src/platform/<platform>/<folder>/) includes only
base, records, the HTTP helpers, the ports, its own folder and the adapters its build
names below; no module includes an adapter, save the main() of a program, which wires
them in; the processors (dsp) include no port and nothing of the engine around them. A forward declaration is held to the same rules as an include of the header
that defines the type, so a type cannot cross the order by name alone. Every folder of
src/ is a module of the order or the ports with their adapters. The order the style
notes (docs/development.md) give their readers must be this one.

Prints every break of a rule and exits 1 when there is one."""

import pathlib
import re
import sys

# The modules of src/, from the bottom.
ORDER = [
    "base",
    "realtime",
    "records",
    "http_support",
    "eq_fir",
    "dsp",
    "analyzer",
    "audio_route",
    "audio_engine",
    "app",
    "engine_bodies",
    "app_shell",
    "apo_integration",
    "online",
    "routeprobe",
    "zorvelin_main",
]
# What a module may not include although the order would let it, and why. The
# processors run on the render thread and are built and tested without a service or an
# engine thread: the engine's streams call them, never the other way.
KEPT_OUT = {
    "dsp": {
        "ports": "dsp includes no port: the processors call no service",
        "audio_engine": "dsp includes no engine-thread file: the engine runs the processors, not they the engine",
    },
}
# What the ports may include besides each other.
PORTS_MAY_INCLUDE = {"base", "records"}
# What an adapter may include besides the ports and its own folder.
ADAPTERS_MAY_INCLUDE = {"base", "records", "http_support"}
# The adapters another adapter builds on (its CMake target links them).
ADAPTER_USES = {
    "qt/shell": {"qt/page_serving"},
    # The choice of sound server, and PipeWire's streams asking for real time as PulseAudio's do.
    "linux/audio_host": {"linux/pulse", "linux/pipewire"},
    "linux/pipewire": {"linux/pulse"},
}
# Headers the build generates: the version (everyone) and the embedded page (a
# product of the Qt page serving, so for the program's main alone).
GENERATED = {"zorvelin": None, "page": {"zorvelin_main"}}
ADAPTERS = {"fake", "linux", "qt", "windows"}
# Each program's main(): the one place that wires adapters.
MAINS = {"src/routeprobe/main.cpp", "src/zorvelin_main/main.cpp"}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
# Types at namespace scope (the style indents nothing inside a namespace, so a
# nested type is indented): their definitions and their forward declarations.
DEFINITION = re.compile(r"^(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^;{]*)?\{", re.MULTILINE)
DECLARATION = re.compile(r"^(?:class|struct)\s+(\w+)\s*;", re.MULTILINE)
# The style notes spell the same order for readers; it must not drift from ORDER.
STYLE_NOTES = "docs/development.md"
STYLE_ORDER = re.compile(r"Modules, from the bottom: (.*?)\. A module", re.DOTALL)
SOURCES = {".h", ".cpp", ".inc"}


def check_style_notes(root):
    notes = root / STYLE_NOTES
    if not notes.is_file():
        return []
    found = STYLE_ORDER.search(notes.read_text(encoding="utf-8"))
    if found is None:
        return [f"{STYLE_NOTES}: no sentence \"Modules, from the bottom: ...\" in its style notes"]
    listed = re.findall(r"`([a-z_]+)`", found.group(1))
    if listed != ORDER:
        return [f"{STYLE_NOTES}: its module order {listed} differs from tools/check-layers.py"]
    return []


def check_folders(src):
    """Every folder of src/, sources or not, has its place."""
    faults = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        name = folder.name
        rel = f"src/{name}/"
        if name == "platform":
            for platform in sorted(p for p in folder.iterdir() if p.is_dir()):
                if platform.name not in ADAPTERS:
                    faults.append(f"src/platform/{platform.name}/: no platform {platform.name} in tools/check-layers.py")
            continue
        if name not in ORDER:
            faults.append(f"{rel}: module {name} is not in the module order of tools/check-layers.py")
    return faults


def owner_of(parts):
    """The module, "ports" or ("adapter", "<platform>/<folder>") a file of src/ belongs to."""
    if parts[0] != "platform":
        return parts[0]
    if len(parts) == 2:
        return "ports"
    if len(parts) == 3:
        return ("adapter", parts[1])  # a file beside the adapters of a platform
    return ("adapter", f"{parts[1]}/{parts[2]}")


def target_of(pieces):
    """What an include names, by its path from src/."""
    if pieces[0] == "platform":
        return "ports" if len(pieces) == 2 else ("adapter", f"{pieces[1]}/{pieces[2]}" if len(pieces) > 3 else pieces[1])
    return pieces[0]


def judge(owner, target, rel, rank):
    """Why `owner` (in file `rel`) may not reach `target`, or None when it may."""
    if target == owner:
        return None
    if isinstance(target, str) and target in KEPT_OUT.get(owner, {}):
        return KEPT_OUT[owner][target]
    if isinstance(target, tuple):
        if isinstance(owner, tuple):
            if target[1] in ADAPTER_USES.get(owner[1], set()):
                return None
            return f"an adapter of {target[1]}, which {owner[1]} does not build on"
        if rel in MAINS:
            return None
        return "an adapter, wired only by a program's main"
    if target == "ports":
        return None
    if owner == "ports":
        return None if target in PORTS_MAY_INCLUDE else "a port includes only base, records and other ports"
    if isinstance(owner, tuple):
        if target in ADAPTERS_MAY_INCLUDE:
            return None
        return "an adapter includes only base, records, the HTTP helpers, the ports and its own folder"
    if target not in rank:
        return f"no module {target} in src/"
    if rank[target] > rank[owner]:
        return f"{target} is above {owner}"
    return None


def check(root):
    src = root / "src"
    rank = {name: i for i, name in enumerate(ORDER)}
    faults = check_style_notes(root) + check_folders(src)
    files = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        parts = path.relative_to(src).parts
        owner = owner_of(parts)
        if isinstance(owner, str) and owner != "ports" and owner not in rank:
            continue  # reported with its folder
        files.append((path.relative_to(root).as_posix(), owner, path.read_text(encoding="utf-8")))

    # Where each namespace-scope type is defined, by its name.
    defined = {}
    for rel, owner, text in files:
        if rel.endswith(".h"):
            for match in DEFINITION.finditer(text):
                defined.setdefault(match.group(1), []).append(owner)

    for rel, owner, text in files:
        for match in INCLUDE.finditer(text):
            target = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            where = f"{rel}:{line}: {target}"
            pieces = target.split("/")
            if len(pieces) == 1:
                faults.append(f"{where}: not named from src/")
                continue
            if pieces[0] in GENERATED:
                allowed = GENERATED[pieces[0]]
                if allowed is not None and owner not in allowed:
                    faults.append(f"{where}: a generated header for {', '.join(sorted(allowed))} only")
                continue
            why = judge(owner, target_of(pieces), rel, rank)
            if why:
                faults.append(f"{where}: {why}")
        for match in DECLARATION.finditer(text):
            name = match.group(1)
            owners = defined.get(name, [])
            if owner in owners:
                continue  # its own type, or one of the same name nearer home
            line = text.count("\n", 0, match.start()) + 1
            for target in dict.fromkeys(owners):
                why = judge(owner, target, rel, rank)
                if why:
                    home = f"src/platform/{target[1]}" if isinstance(target, tuple) else target
                    faults.append(f"{rel}:{line}: declares {name}, defined in {home}: {why}")
    return faults


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    faults = check(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
