"""The local stand-in of the web service (tools/standin/) as the journeys steer it: its
control listener (ZV_STANDIN_CONTROL_PORT), and a program it can serve as an update."""

import json
import os
import subprocess
import urllib.request

CONTROL = f"http://127.0.0.1:{os.environ.get('ZV_STANDIN_CONTROL_PORT', '0')}"


def control(method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(CONTROL + path, data=data, method=method)
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=30) as response:
        return json.loads(response.read().decode() or "null")



def unsigned_windows_program(work):
    """A real Windows program without a signature, large enough (over 1 MiB of
    data) that its download passes several progress steps."""
    source = os.path.join(work, "update-program.c")
    with open(source, "w") as out:
        out.write("const volatile char pad[1 << 20] = {1};\nint main(void) { return pad[0] - 1; }\n")
    program = os.path.join(work, "update-program.exe")
    subprocess.run(["x86_64-w64-mingw32-gcc", "-O1", "-s", "-o", program, source], check=True)
    with open(program, "rb") as made:
        return made.read()
