#!/usr/bin/python3
"""The shell opens its panel: window, title, start address, permissions, WebKit environment.

    shell_test.py BINARY GROUP [ARTIFACT_DIR]

GROUP is one of: window, start-address, permissions, webkit-env, crash. Runs inside
tools/e2e-env --display --bus --keyring --audio --platform. Every run starts the real binary
with the shared sign-in off, so what the window opens is the start address itself.
"""

import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal, default_start_address,
                       finish, scratch, settings, wait_until)

BINARY, GROUP = sys.argv[1], sys.argv[2]
ARTIFACTS = sys.argv[3] if len(sys.argv) > 3 else None
HOST = settings()["platform_host"]
DOMAIN = settings()["platform_domain"]
DEFAULT = default_start_address()
TITLE_EN = "Audit & Compliance"
TITLE_FA = "\u062d\u0633\u0627\u0628\u0631\u0633\u06cc \u0648 \u0627\u0646\u0637\u0628\u0627\u0642"
LOCALE_VARS = ["LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"]
platform = Platform()


def shell(args=(), env=None, unset=(), **kw):
    base = {"TOVIK_SHARED_SIGNIN": "0"}
    base.update(env or {})
    return Shell(BINARY, args=args, env=base, unset=unset, **kw)


def panel_report(name="panel-load", timeout=30, where=None, after=0):
    return platform.wait_report(name, timeout=timeout, where=where, after=after)


# ---- window ---------------------------------------------------------------------------------

def test_window():
    case("default start: maximized, English title, restores to 1280 x 800, not below 480 x 360")
    platform.reset()
    with shell(unset=LOCALE_VARS) as sh:
        got = panel_report()
        check_equal(got["data"]["href"], DEFAULT, "address the window opened")
        check_equal(got["data"]["panelUrl"], DEFAULT, "__TK_PANEL_URL")
        win = sh.wait_window(where=lambda w: w.maximized, timeout=15)
        check_equal(win.title, TITLE_EN, "window title")
        width, height = win.size
        check(width == 1920 and 1000 < height <= 1080, f"maximized size {win.size}")
        check_equal(win.min_size(), (480, 360), "minimum size hint")
        shot = sh.screenshot(scratch("panel.png"), win)
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
            print("screenshot:", shutil.copy(shot, os.path.join(ARTIFACTS, "panel.png")))
        check_equal(len(sh.windows()), 1, "windows of the shell")

        win.set_maximized(False)
        check(wait_until(lambda: not win.maximized and win.size == (1280, 800), 10),
              f"restored size {win.size}, states {win.states}")
        # The window manager clamps a smaller request to the window's minimum size.
        win.resize(200, 100)
        check(wait_until(lambda: win.size == (480, 360), 10),
              f"size after asking for 200 x 100: {win.size}")

    rows = [
        ("LANG fa_IR.UTF-8", {"LANG": "fa_IR.UTF-8"}, TITLE_FA),
        ("LANGUAGE fa:en over LANG en_US.UTF-8", {"LANG": "en_US.UTF-8", "LANGUAGE": "fa:en"},
         TITLE_FA),
        ("LC_ALL C over LANG fa_IR.UTF-8", {"LANG": "fa_IR.UTF-8", "LC_ALL": "C"}, TITLE_EN),
        ("LANG en_US.UTF-8", {"LANG": "en_US.UTF-8"}, TITLE_EN),
    ]
    for name, env, title in rows:
        case(f"title with {name}")
        platform.reset()
        with shell(env=env, unset=[v for v in LOCALE_VARS if v not in env]) as sh:
            panel_report()
            win = sh.wait_window()
            check_equal(win.title, title, "window title")


# ---- start address --------------------------------------------------------------------------

def test_start_address():
    quoted = f'https://{HOST}/app/velmar?case=quote&q="a\\b"'
    accepted = [
        # argument, the address the page ends up at
        (f"https://{HOST}/test/plain.html?case=path", f"https://{HOST}/test/plain.html?case=path",
         "page-load"),
        (f"https://{HOST.upper()}/app/velmar?case=upper-host",
         f"https://{HOST}/app/velmar?case=upper-host", "panel-load"),
        (f"https://{HOST}:443/app/velmar?case=port", f"https://{HOST}/app/velmar?case=port",
         "panel-load"),
        (quoted, f"https://{HOST}/app/velmar?case=quote&q=%22a\\b%22", "panel-load"),
    ]
    for arg, href, report in accepted:
        case(f"accepted: {arg}")
        platform.reset()
        with shell(args=[arg]):
            got = panel_report(report)
            check_equal(got["data"]["href"], href, "address the window opened")
            check_equal(got["data"]["panelUrl"], arg, "__TK_PANEL_URL is the argument as given")

    rejected = [
        [f"https://other.{DOMAIN}/app/velmar?case=other-host"],
        [f"https://deep.sub.{HOST}/app/velmar?case=subdomain"],
        [f"https://evil-{DOMAIN}/app/velmar?case=look-alike"],
        [f"http://{HOST}/app/velmar?case=http"],
        ["/app/velmar?case=path-only"],
        ["panel"],
        ["--verbose", f"https://{HOST}/app/velmar?case=second-argument"],
    ]
    for args in rejected:
        case(f"rejected: {args}")
        platform.reset()
        with shell(args=args):
            got = panel_report()
            check_equal(got["data"]["href"], DEFAULT, "the window opened the built-in address")
            check_equal(got["data"]["panelUrl"], DEFAULT, "__TK_PANEL_URL")
            elsewhere = [r for r in platform.requests() if r["host"] != HOST]
            check_equal(elsewhere, [], "requests to other hosts")
            check(not any("case" in r["query"] for r in platform.requests()),
                  "the rejected address was never requested")

    # Accepted as the start address, yet not beginning with "http": the window shows the local
    # blank page, whose scripts still see the text exactly as given.
    local = [f"HTTPS://{HOST.upper()}/app/velmar", f"  https://{HOST}/app/velmar?case=blanks"]
    for arg in local:
        case(f"local page: {arg!r}")
        platform.reset()
        with shell(args=[arg], inspect=True) as sh:
            sh.wait_window()
            local_page = lambda url: url.endswith("index.html")  # noqa: E731
            # The inspector may name the page's address while the window still shows the
            # empty document it starts with.
            check(wait_until(lambda: sh.evaluate(
                "location.pathname.endsWith('/index.html') && document.readyState === 'complete'",
                where=local_page), 30), "the local page loaded")
            page = sh.evaluate("[location.protocol, location.pathname, window.__TK_PANEL_URL,"
                               " document.body ? document.body.innerHTML : null]",
                               where=local_page)
            protocol, path, panel_url, body = page
            check(protocol not in ("http:", "https:"), f"local scheme, got {protocol}")
            check_equal(path.rsplit("/", 1)[-1], "index.html", "page")
            check_equal(panel_url, arg, "__TK_PANEL_URL")
            check_equal(body.strip(), "", "the blank page's body")
            check_equal(platform.requests("/app/velmar"), [], "requests for the panel")


# ---- permissions ----------------------------------------------------------------------------

def test_permissions():
    case("panel host: microphone and geolocation allowed without a prompt; notifications and "
         "pointer lock denied")
    platform.reset()
    with shell(args=[f"https://{HOST}/app/velmar?scenario=permissions"]) as sh:
        got = panel_report("permissions", timeout=60)["data"]["results"]
        print("outcomes on the panel host:", got)
        check_equal(got["microphone"], "allowed", "getUserMedia audio")
        check_equal(got["microphoneState"], "granted", "microphone permission afterwards")
        check_equal(got["geolocation"], "allowed", "geolocation")
        # No camera can exist here (that needs a kernel module): the engine refuses before it
        # asks anyone, so the camera's outcome is only shown.
        print("camera:", got["camera"])
        sh.wait_window().click()
        got = panel_report("gesture-permissions", timeout=30)["data"]["results"]
        check_equal(got["notification"], "denied", "Notification.requestPermission")
        check_equal(got["pointerLock"], "denied", "requestPointerLock")

    case("a frame of another host inside the panel is decided by the panel's host")
    platform.reset()
    frame = f"https://other.{DOMAIN}/test/permissions.html"
    with shell(args=[f"https://{HOST}/app/velmar?scenario=frame&frame={frame}"]):
        got = panel_report("permissions", timeout=60)
        check_equal(got["host"], f"other.{DOMAIN}", "the report came from the frame")
        check_equal(got["data"]["results"]["microphone"], "allowed", "getUserMedia in the frame")
        check_equal(got["data"]["results"]["geolocation"], "allowed", "geolocation in the frame")

    case("after navigating to another host: geolocation and microphone denied")
    platform.reset()
    other = f"https://other.{DOMAIN}/test/permissions.html"
    with shell(args=[f"https://{HOST}/app/velmar?scenario=navigate&next={other}"]):
        panel_report()
        got = panel_report("permissions", timeout=60)
        check_equal(got["data"]["href"], other, "page that asked")
        results = got["data"]["results"]
        print("outcomes on another host:", results)
        check_equal(results["geolocation"], "denied", "geolocation")
        check_equal(results["microphone"], "NotAllowedError", "getUserMedia audio")


# ---- WebKit environment ---------------------------------------------------------------------

def test_webkit_env():
    names = ("WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE")
    rows = [
        ("both unset", {}, ("1", "1")),
        ("DMA-BUF 0 kept, compositing unset", {names[0]: "0"}, ("0", "1")),
        ("DMA-BUF unset, compositing empty kept", {names[1]: ""}, ("1", "")),
        ("both set to other values", {names[0]: "yes", names[1]: "0"}, ("yes", "0")),
    ]
    for name, env, want in rows:
        case(f"WebKit variables: {name}")
        platform.reset()
        with shell(env=env, unset=[n for n in names if n not in env]) as sh:
            panel_report()
            web = wait_until(lambda: sh.webkit_processes(), 10) or {}
            check(web, "the shell runs WebKit helper processes")
            for pid, proc in web.items():
                seen = sh.environ(pid)
                check_equal(tuple(seen.get(n) for n in names), want, f"{proc} environment")


# ---- crash ----------------------------------------------------------------------------------

STOPPED = "The panel stopped unexpectedly."


def kill_web_process(sh):
    """Ends the panel's web process as the kernel's out-of-memory killer or a kill -9 does.
    Only one that has run a second: the engine itself gives up on a helper process that dies
    before it has told the shell who it is."""
    def settled():
        ages = {pid: time.time() - os.stat(f"/proc/{pid}").st_mtime
                for pid, name in sh.webkit_processes().items() if name.startswith("WebKitWebProces")}
        return ages and all(age >= 1.0 for age in ages.values()) and ages
    found = wait_until(settled, 20)
    check(found, "the shell runs a web process")
    for pid in found or ():
        os.kill(pid, signal.SIGKILL)
    return time.monotonic()


def layer_lines(sh):
    return [l[len("[webshell] "):] for l in sh.stderr().splitlines() if l.startswith("[webshell] ")]


def test_crash():
    platform.reset()
    with shell(inspect=True) as sh:
        panel_report()
        case("the panel's web process is killed: the panel comes back, the shell lives")
        seq = platform.last_report_seq()
        killed = kill_web_process(sh)
        back = panel_report(after=seq)
        took = time.monotonic() - killed
        print(f"the panel was back {took:.2f} s after its web process was killed", flush=True)
        check_equal(back["data"]["href"], DEFAULT, "address the panel came back on")
        check(took < 5, f"the panel came back within a few seconds ({took:.2f} s)")
        check(sh.proc.poll() is None, "the shell runs on")
        check_equal(layer_lines(sh), ["window `main`: its web process crashed; loading its page again"],
                    "log lines")

        case("three ends within a minute: the stopped page, whose link loads the panel again")
        seq = platform.last_report_seq()
        kill_web_process(sh)
        seq = panel_report(after=seq)["seq"]
        kill_web_process(sh)
        # Connected only once the page is up: a connection made while a page's process goes
        # down joins the dying inspector session and is never told of the next page.
        shown = wait_until(lambda: [url for _, url in sh.inspector.targets()] == ["about:blank"], 20)
        check(shown, f"the window shows a page of its own: {sh.inspector.targets()}")
        text = lambda: sh.evaluate("document.body ? document.body.innerText : ''")  # noqa: E731
        check(wait_until(lambda: text() == STOPPED + "\n\nLoad it again", 20),
              f"the stopped page's text: {text()!r}")
        check(platform.no_report("panel-load", 0.5, after=seq), "the panel was not loaded a third time")
        check_equal(sh.evaluate("[...document.links].map(a => a.href)"), [DEFAULT], "its link")
        check_equal(layer_lines(sh)[1:],
                    ["window `main`: its web process crashed; loading its page again",
                     "window `main`: its web process crashed; 3 ends within 60 s, showing the stopped page"],
                    "log lines")
        sh.evaluate("document.links[0].click(); true")
        check_equal(panel_report(after=seq)["data"]["href"], DEFAULT, "address after the link")
        check(sh.proc.poll() is None, "the shell runs on")


GROUPS = {"window": test_window, "start-address": test_start_address,
          "permissions": test_permissions, "webkit-env": test_webkit_env, "crash": test_crash}
if GROUP not in GROUPS:
    sys.exit(f"unknown group {GROUP}; one of {sorted(GROUPS)}")
GROUPS[GROUP]()
finish()
