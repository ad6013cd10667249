#!/usr/bin/python3
"""The installed shell on Wayland: every window it shows carries the menu entry's ID as its
app id, the ID that GNOME Shell and KDE Plasma tie a window to its entry and icon by.

Run inside tools/e2e-env --wayland --bus --platform; argument: the build folder. The shell is
started through its installed entry, opens a panel window and a further instance from its
panel page (through WebKit's inspector), and is started from the menu a second time. What each
window told the compositor is read from Weston's protocol log, where every request names its
client: the further instance shares the first one's standard error, so the clients' own
WAYLAND_DEBUG lines would mix there, with object numbers that repeat from one process to the
next.
"""

import ast
import json
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "lib"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scratch_install import ScratchInstall, desktop_file_id
from tovik_e2e import (INSPECTOR_PORT, Inspector, Platform, case, check, check_equal, finish,
                       settings, wait_until)

build = os.path.abspath(sys.argv[1])
HOST = settings()["platform_host"]
PANEL = f"https://{HOST}/app/velmar?standalone=1&sv=1.0.0.2"
platform = Platform()
inspector = Inspector()

REQUEST = re.compile(r"\] client (0x[0-9a-f]+) rq (\w+)@(\d+)\.(\w+)\((.*)\)\s*$")


class Toplevel:
    def __init__(self, client):
        self.client = client
        self.app_id = None    # the latest set_app_id
        self.shown_as = None  # the app id in force when its first frame was attached


def toplevels(log_path):
    """Every xdg_toplevel the compositor was asked for, in order, from its protocol log."""
    found = []
    xdg_surfaces, by_id, by_surface = {}, {}, {}
    with open(log_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = REQUEST.search(line)
            if not m:
                continue
            client, interface, number, request, args = m.groups()
            obj = (client, int(number))
            new = re.search(r"new id \w+@(\d+)", args)
            if interface == "wl_compositor" and request == "create_surface" and new:
                # Numbers are reused once freed, and clients come and go: start afresh.
                by_surface.pop((client, int(new.group(1))), None)
            elif interface == "xdg_wm_base" and request == "get_xdg_surface" and new:
                surface = re.search(r"wl_surface@(\d+)", args.split(",", 1)[1])
                xdg_surfaces[(client, int(new.group(1)))] = (client, int(surface.group(1)))
            elif interface == "xdg_surface" and request == "get_toplevel" and new:
                toplevel = Toplevel(client)
                found.append(toplevel)
                by_id[(client, int(new.group(1)))] = toplevel
                by_surface[xdg_surfaces.get(obj)] = toplevel
            elif interface == "xdg_toplevel" and request == "set_app_id" and obj in by_id:
                by_id[obj].app_id = ast.literal_eval(args)
            elif interface == "xdg_toplevel" and request == "destroy":
                by_id.pop(obj, None)
            elif interface == "wl_surface" and request == "attach" and not args.startswith("nil"):
                toplevel = by_surface.get(obj)
                if toplevel and toplevel.shown_as is None:
                    toplevel.shown_as = toplevel.app_id
    return found


def shown():
    return [t for t in toplevels(os.environ["TOVIK_E2E_WAYLAND_LOG"]) if t.shown_as is not None]


def launch(entry_path, address, env, log_name):
    # The shell inherits gio's output: a file, not a pipe that would stay open while it runs.
    with open(os.path.join(installed.stage, log_name), "w+") as log:
        run = subprocess.run(["gio", "launch", entry_path, address], env=env,
                             stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=30)
        log.seek(0)
        return check_equal(run.returncode, 0, f"gio launch {address}; {log.read()}")


def panel_loaded(part, timeout=60):
    return platform.wait_report("panel-load", timeout=timeout,
                                where=lambda r: part in r["data"]["href"])


def invoke(command, args):
    """Calls a command from the first instance's panel page; resolves to its answer."""
    name = json.dumps(command)
    script = (f"window.__TOVIK_SHELL__.core.invoke({name}, {json.dumps(args)}).then("
              f"v => tkReport('invoke', {{ command: {name}, ok: true }}),"
              f"e => tkReport('invoke', {{ command: {name}, ok: false, error: e }})), 1")
    inspector.evaluate(script, where=lambda url: "from=menu-first" in url)
    return platform.wait_report("invoke", where=lambda r: r["data"]["command"] == command)["data"]


def instances(binary):
    binary = os.path.realpath(binary)
    out = []
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.path.realpath(f"/proc/{entry}/exe") == binary:
                out.append(int(entry))
        except OSError:
            continue
    return sorted(out)


def bus_names_of(pids):
    """The well-known bus names owned by any of `pids`."""
    def gdbus(method, *args):
        return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                               "--object-path", "/org/freedesktop/DBus",
                               "--method", f"org.freedesktop.DBus.{method}", *args],
                              capture_output=True, text=True, timeout=20).stdout
    names = ast.literal_eval(gdbus("ListNames"))[0]
    owned = {}
    for name in names:
        if name.startswith(":") or name == "org.freedesktop.DBus":
            continue
        m = re.search(r"uint32 (\d+)", gdbus("GetConnectionUnixProcessID", name))
        if m and int(m.group(1)) in pids:
            owned[name] = int(m.group(1))
    return owned


installed = ScratchInstall(build)
check_equal(installed.run.returncode, 0, f"cmake --install; {installed.run.stderr}")
applications = os.path.join(installed.root, "share/applications")
entries = sorted(os.listdir(applications)) if os.path.isdir(applications) else []
if not check_equal(len(entries), 1, f"installed menu entries {entries}") or \
        not check(os.path.exists(installed.binary), "the shell was not installed"):
    finish()
entry = os.path.join(applications, entries[0])
entry_id = desktop_file_id(entry)
platform.reset()

case("started from the menu, the main window shows with the entry's ID as its app id")
launch(entry, PANEL + "&from=menu-first",
       installed.launch_env(TOVIK_SHARED_SIGNIN="0",
                            WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{INSPECTOR_PORT}"),
       "first.log")
panel_loaded("from=menu-first")
check(wait_until(lambda: len(shown()) >= 1, 30), "the main window was never shown")

case("a panel window of that instance")
check_equal(invoke("tovik_open_window", {"url": f"https://{HOST}/test/windows/probe.html?id=wl",
                                         "label": "tovik-battle-wayland"}),
            {"command": "tovik_open_window", "ok": True}, "tovik_open_window")
platform.wait_report("window-probe", where=lambda r: r["data"]["id"] == "wl")
check(wait_until(lambda: len(shown()) >= 2, 30), "the panel window was never shown")

case("a further instance, started by the first")
check_equal(invoke("tovik_open_app_window", {"url": PANEL + "&from=further"}),
            {"command": "tovik_open_app_window", "ok": True}, "tovik_open_app_window")
panel_loaded("from=further")
check(wait_until(lambda: len(shown()) >= 3, 30), "the further instance's window was never shown")

case("a second start from the menu")
launch(entry, PANEL + "&from=menu-again", installed.launch_env(TOVIK_SHARED_SIGNIN="0"),
       "again.log")
panel_loaded("from=menu-again")
check(wait_until(lambda: len(shown()) >= 4, 30), "the second start's window was never shown")

case("every window: the entry's ID when first shown and after")
windows = toplevels(os.environ["TOVIK_E2E_WAYLAND_LOG"])
check_equal([(t.shown_as, t.app_id) for t in windows], [(entry_id, entry_id)] * 4,
            "(app id when shown, latest app id) of each toplevel")
per_client = {}
for t in windows:
    per_client[t.client] = per_client.get(t.client, 0) + 1
check_equal(sorted(per_client.values()), [1, 1, 2], "toplevels per Wayland client")

case("each start stays a process of its own and claims no bus name")
pids = instances(installed.binary)
check_equal(len(pids), 3, f"running instances of the installed shell {pids}")
check_equal(bus_names_of(set(pids)), {}, "bus names owned by the shell's processes")
for pid in pids:
    os.kill(pid, signal.SIGTERM)

finish()
