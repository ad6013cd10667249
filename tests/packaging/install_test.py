#!/usr/bin/python3
"""cmake --install into a scratch prefix under DESTDIR: the layout, the menu entry as the
desktop's own tools read it, and the installed shell started through that entry.

Run inside tools/e2e-env --display --bus; argument: the build folder.
"""

import os
import re
import shlex
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scratch_install import ScratchInstall, read_entry
from tovik_e2e import case, check, check_equal, client_windows, finish, settings, wait_until

build = os.path.abspath(sys.argv[1])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


case("cmake --install honours the prefix and DESTDIR")
installed_build = ScratchInstall(build)
app_id, stage, prefix, root = (installed_build.app_id, installed_build.stage,
                               installed_build.prefix, installed_build.root)
run = installed_build.run
check_equal(run.returncode, 0, f"cmake --install exit code; {run.stderr}")
if not check(not os.path.exists(prefix), f"{prefix} was written outside DESTDIR"):
    shutil.rmtree(prefix, ignore_errors=True)

icon_sizes = (32, 128, 256, 512)
expected = {"bin/tovik-velmar", f"share/applications/{app_id}.desktop"}
expected |= {f"share/icons/hicolor/{n}x{n}/apps/{app_id}.png" for n in icon_sizes}
installed = set()
for top, _, files in os.walk(stage):
    installed |= {os.path.relpath(os.path.join(top, f), root) for f in files}
check_equal(installed, expected, "installed files")

case("the bundle icons: one PNG per theme size, drawn at that size")
for n in icon_sizes:
    path = os.path.join(root, f"share/icons/hicolor/{n}x{n}/apps/{app_id}.png")
    if os.path.exists(path):
        check_equal(png_size(path), (n, n), f"pixel size of the {n}x{n} icon")

entry_path, binary = installed_build.entry, installed_build.binary
if not os.path.exists(entry_path) or not os.path.exists(binary):
    finish()

case("the menu entry passes desktop-file-validate without a remark")
run = subprocess.run(["desktop-file-validate", entry_path], capture_output=True, text=True)
check_equal((run.returncode, run.stdout + run.stderr), (0, ""), "desktop-file-validate")

case("the menu entry names the application, its icon and how to start it")
entry = read_entry(entry_path)
for key, want in (("Type", "Application"), ("Name", "Tovik-velmar"), ("Icon", app_id),
                  ("Terminal", "false")):
    check_equal(entry.get(key), want, key)
for key in ("Comment", "Categories", "StartupWMClass"):
    check(entry.get(key), f"{key} is missing or empty")
exec_line = shlex.split(entry.get("Exec", ""))
check_equal(exec_line[1:], ["%u"], "Exec arguments")
program = exec_line[0] if exec_line else ""
check(os.access(os.path.join(root, "bin", program), os.X_OK),
      f"Exec program {program!r} is not the installed binary's name")

case("the installed binary runs from its prefix: --tovik-signin-state with no Secret Service")
lonely = {k: v for k, v in os.environ.items()
          if k not in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
run = subprocess.run([binary, "--tovik-signin-state"], env=lonely, capture_output=True,
                     text=True, timeout=30)
check_equal((run.returncode, run.stdout), (0, "shared sign-in: signed out\n"),
            f"--tovik-signin-state; {run.stderr}")

case("launched through the entry, the shell gets the address and its window the entry's class")
address = f"https://{settings()['platform_host']}/app/velmar?standalone=1&sv=1.0.0.2&from=menu"
launch_env = installed_build.launch_env(TOVIK_SHARED_SIGNIN="0")
# The shell inherits gio's output: a file, not a pipe that would stay open while it runs.
with open(os.path.join(stage, "launch.log"), "w+") as log:
    run = subprocess.run(["gio", "launch", entry_path, address], env=launch_env,
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=30)
    log.seek(0)
    check_equal(run.returncode, 0, f"gio launch; {log.read()}")


def shell_window():
    for w in client_windows():
        pid = w.pid
        if pid and os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary):
            return w
    return None


window = wait_until(shell_window, timeout=30)
if check(window is not None, "no window of the installed shell appeared"):
    with open(f"/proc/{window.pid}/cmdline", "rb") as f:
        argv = [a.decode() for a in f.read().split(b"\0")[:-1]]
    check_equal(argv, [program, address], "the shell's command line")
    wm_class = subprocess.run(["xprop", "-id", window.wid, "WM_CLASS"], capture_output=True,
                              text=True, timeout=20).stdout
    names = re.findall(r'"([^"]*)"', wm_class)
    check_equal(names[-1:], [entry.get("StartupWMClass")], "the window's class (WM_CLASS)")
    os.kill(window.pid, 15)

finish()
