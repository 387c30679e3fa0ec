"""Checks of the built Windows files themselves, read from their bytes on the Linux side:
every program of the cross build carries the application manifest, zorvelin.exe its
icon and version, and the release
flavour's zorvelin.exe has no test bridge (while the development flavour's has one, so
the check is seen to tell them apart).

Usage: windows_files_check.py MINGW_BUILD_DIR RELEASE_ZORVELIN_EXE
Prints one line per check and ends with "N passed, N failed".
"""

import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import Checks  # noqa: E402
from harness import APP_VERSION  # noqa: E402
from pe_file import PeFile  # noqa: E402

NS = {
    "v1": "urn:schemas-microsoft-com:asm.v1",
    "v3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
}
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
# What only the bridge brings into the program: its variables' names, the faults it
# brings about for the harness, and Winsock.
BRIDGE_TEXTS = (b"ZV_TEST_BRIDGE_TOKEN", b"zv_test:stall_event_loop", b"zv_test:drop_connection")
BRIDGE_DLL = "ws2_32.dll"

checks = Checks()
check = checks.check


def manifest_faults(xml_bytes):
    """What the manifest lacks, as texts; empty when it is whole."""
    try:
        root = ET.fromstring(xml_bytes)
    except ET.ParseError as error:
        return [f"not XML: {error}"]
    faults = []
    level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/v3:requestedExecutionLevel", NS)
    if level is None or level.get("level") != "asInvoker":
        faults.append("execution level is not asInvoker")
    awareness = root.find("v3:application/v3:windowsSettings/ws2016:dpiAwareness", NS)
    if awareness is None or awareness.text.split(",")[0].strip() != "PerMonitorV2":
        faults.append("DPI awareness is not PerMonitorV2 first")
    aware = root.find("v3:application/v3:windowsSettings/ws2005:dpiAware", NS)
    if aware is None or aware.text.strip() != "true/pm":
        faults.append("no per-monitor dpiAware for systems before 1607")
    controls = [
        identity for identity in root.findall("v1:dependency/v1:dependentAssembly/v1:assemblyIdentity", NS)
        if identity.get("name") == "Microsoft.Windows.Common-Controls"
    ]
    if len(controls) != 1 or controls[0].get("version") != "6.0.0.0" or \
            controls[0].get("publicKeyToken") != "6595b64144ccf1df":
        faults.append("no dependency on common controls 6.0.0.0")
    systems = {os_.get("Id") for os_ in root.findall("compat:compatibility/compat:application/compat:supportedOS", NS)}
    if WINDOWS_10_AND_11 not in systems:
        faults.append("Windows 10/11 is not among the supported systems")
    return faults


def programs_of(build):
    """The programs the current tree builds, as the build system knows them."""
    listed = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True, text=True,
                            check=True).stdout
    names = sorted({line.split(":")[0] for line in listed.splitlines() if line.split(":")[0].endswith(".exe")})
    return [os.path.join(build, name) for name in names if os.path.isfile(os.path.join(build, name))]


def main():
    build, release_exe = sys.argv[1], sys.argv[2]
    programs = programs_of(build)
    check("the cross build has programs to look at", len(programs) > 0 and any(
        p.endswith("zorvelin.exe") for p in programs), repr(programs))
    for program in programs:
        manifests = PeFile(program).manifests()
        name = os.path.relpath(program, build)
        if len(manifests) != 1:
            check(f"{name} carries one manifest", False, f"{len(manifests)} manifests")
            continue
        faults = manifest_faults(manifests[0])
        check(f"{name} carries the application manifest", not faults, "; ".join(faults))

    dev_exe = os.path.join(build, "src", "zorvelin_main", "zorvelin.exe")
    for label, path in (("development", dev_exe), ("release", release_exe)):
        program = PeFile(path)
        sizes = program.icon_sizes()
        check(f"the {label} flavour's zorvelin.exe has its icon, from 16 to 256 pixels",
              (16, 16) in sizes and (32, 32) in sizes and (256, 256) in sizes, repr(sizes))
        strings = program.version_strings()
        check(f"the {label} flavour's zorvelin.exe has its version",
              strings.get("FileVersion") == APP_VERSION and strings.get("ProductVersion") == APP_VERSION
              and strings.get("ProductName") == "澜岑" and strings.get("OriginalFilename") == "zorvelin.exe",
              repr(strings))
    for label, path, has_bridge in (("development", dev_exe, True), ("release", release_exe, False)):
        with open(path, "rb") as f:
            content = f.read()
        texts_found = [text in content for text in BRIDGE_TEXTS]
        dll_found = BRIDGE_DLL in PeFile(path).imported_dlls()
        check(f"the {label} flavour's zorvelin.exe {'has' if has_bridge else 'has no'} test bridge",
              texts_found == [has_bridge] * len(BRIDGE_TEXTS) and dll_found == has_bridge,
              f"bridge texts {dict(zip(BRIDGE_TEXTS, texts_found))}, {BRIDGE_DLL} imported {dll_found}")
    return checks.summary()


if __name__ == "__main__":
    sys.exit(main())
