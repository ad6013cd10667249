#!/usr/bin/python3
"""Further panel windows and further instances, asked for by the panel page of the real shell.

    windows_test.py BINARY GROUP

GROUP is one of: open, start-address, app-window. Runs inside tools/e2e-env --display
--keyring --platform with the shared sign-in off. The test calls the commands from the main
window's panel page (through WebKit's inspector); the pages of further windows
(tests/fixtures/pages/windows/probe.html) report what they saw to the test platform.
"""

import itertools
import json
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal, default_start_address,
                       finish, settings, wait_until)

BINARY, GROUP = sys.argv[1], sys.argv[2]
HOST = settings()["platform_host"]
DEFAULT = default_start_address()
DEFAULT_TITLE = "\u062a\u0648\u0648\u06cc\u06a9"
ACL = "Command tts_available not allowed by ACL"
platform = Platform()
_ids = itertools.count(1)


def shell(args=()):
    return Shell(BINARY, args=args, env={"TOVIK_SHARED_SIGNIN": "0"}, inspect=True)


def probe(name, host=HOST):
    return f"https://{host}/test/windows/probe.html?id={name}"


def invoke(sh, command, args):
    """The answer to one call made by the main window's panel page: {"ok", "value" | "error"}."""
    call = next(_ids)
    script = (
        "(function () {"
        f"  var id = {call};"
        f"  window.__TOVIK_SHELL__.core.invoke({json.dumps(command)}, {json.dumps(args)}).then("
        "    function (v) { tkReport('invoke', { id: id, ok: true, value: v === undefined ? null : v }); },"
        "    function (e) { tkReport('invoke', { id: id, ok: false, error: e }); });"
        "  return id;"
        "})()")
    sh.evaluate(script, where=lambda url: "/app/velmar" in url)
    answer = platform.wait_report("invoke", where=lambda r: r["data"]["id"] == call)["data"]
    answer.pop("id")
    return answer


def probe_report(name, timeout=30):
    return platform.wait_report("window-probe", timeout=timeout,
                                where=lambda r: r["data"]["id"] == name)["data"]


def active_window():
    out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True,
                         text=True, timeout=20).stdout
    m = re.search(r"window id # (0x[0-9a-f]+)", out)
    return int(m.group(1), 16) if m else None


def new_window(sh, known):
    """The one window of the shell that is not among `known`, once it is mapped."""
    def fresh():
        found = [w for w in sh.windows() if w.wid not in known]
        return found[0] if len(found) == 1 else None
    return wait_until(fresh, 15)


OK = {"ok": True, "value": None}


def refused(text):
    return {"ok": False, "error": text}


# ---- open -----------------------------------------------------------------------------------

def test_open():
    platform.reset()
    with shell() as sh:
        platform.wait_report("panel-load")
        main = sh.wait_window()
        known = {main.wid}

        case("a window with a granted label: its title, inner size, page scripts and commands")
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("battle"), "label": "tovik-battle-x", "title": "Battle X",
                            "width": 1000, "height": 100}), OK, "answer")
        battle = new_window(sh, known)
        if not check(battle is not None, f"one new window; the shell's windows: {sh.windows()}"):
            return
        known.add(battle.wid)
        check_equal(battle.title, "Battle X", "title")
        check(wait_until(lambda: battle.size == (1000, 360), 10), f"inner size {battle.size}")
        check_equal(battle.maximized, False, "maximized")
        check(battle.min_size() in (None, (0, 0)), f"minimum size hint {battle.min_size()}")
        check(wait_until(lambda: active_window() == int(battle.wid, 16), 10),
              f"the new window has the focus: active {active_window()}, window {battle.wid}")
        page = probe_report("battle")
        check_equal(page["href"], probe("battle"), "address")
        check_equal(page["panelUrl"], DEFAULT, "__TK_PANEL_URL")
        check_equal((page["innerWidth"], page["innerHeight"]), (1000, 360), "page viewport")
        check_equal(page["call"]["ok"], True, "tts_available from tovik-battle-x")
        check(isinstance(page["call"].get("value"), bool), f"tts_available answer {page['call']}")

        case("the same label again: no second window; the first keeps its address and title")
        seq = platform.last_report_seq()
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("again"), "label": "tovik-battle-x", "title": "Other",
                            "width": 700, "height": 500}), OK, "answer")
        check(platform.no_report("window-probe", 2, after=seq), "no page loaded for the second call")
        check_equal(len(sh.windows()), 2, "windows of the shell")
        check_equal(battle.title, "Battle X", "title")
        check_equal(battle.size, (1000, 360), "inner size")

        case("no label and no title: \"tovik-game\", the Persian title, 1280 x 800, no commands")
        check_equal(invoke(sh, "tovik_open_window", {"url": probe("game")}), OK, "answer")
        game = new_window(sh, known)
        if check(game is not None, "one new window"):
            known.add(game.wid)
            check_equal(game.title, DEFAULT_TITLE, "title")
            check(wait_until(lambda: game.size == (1280, 800), 10), f"inner size {game.size}")
        page = probe_report("game")
        check_equal(page["panelUrl"], DEFAULT, "__TK_PANEL_URL")
        check_equal(page["call"], refused(ACL), "tts_available from tovik-game")

        case("label \"main\": the main window comes forward, nothing is created")
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("main"), "label": "main", "title": "never"}), OK, "answer")
        check(wait_until(lambda: active_window() == int(main.wid, 16), 10),
              f"the main window has the focus: active {active_window()}, main {main.wid}")
        check_equal(len(sh.windows()), 3, "windows of the shell")
        check(main.title != "never", f"main window title {main.title!r}")

        case("labels that keep nothing are \"tovik-game\": the window there comes forward")
        for label in ["\u00e9!?", "\u0628 \u0628", ""]:
            check_equal(invoke(sh, "tovik_open_window",
                               {"url": probe("kept-nothing"), "label": label}), OK,
                        f"answer for {label!r}")
        check_equal(len(sh.windows()), 3, "windows of the shell")
        if game is not None:
            check(wait_until(lambda: active_window() == int(game.wid, 16), 10),
                  "the tovik-game window has the focus")

        case("an empty title is kept empty")
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("untitled"), "label": "tovik-battle-untitled",
                            "title": ""}), OK, "answer")
        untitled = new_window(sh, known)
        if check(untitled is not None, "one new window"):
            known.add(untitled.wid)
            check(untitled.title in ("", None), f"title {untitled.title!r}")
        probe_report("untitled")

        case("addresses off the panel host are refused, nothing is opened")
        seq = platform.last_report_seq()
        rows = [
            (f"http://{HOST}/test/windows/probe.html?id=http", "foreign host refused"),
            (probe("sub", f"sub.{HOST}"), "foreign host refused"),
            ("panel", "bad address"),
        ]
        for url, text in rows:
            check_equal(invoke(sh, "tovik_open_window", {"url": url, "label": "tovik-battle-no"}),
                        refused(f"tovik_open_window: {text}"), f"answer for {url}")
        check_equal(len(sh.windows()), 4, "windows of the shell")
        check(platform.no_report("window-probe", 2, after=seq), "no page loaded")

        case("the panel host in capitals is the panel host")
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("caps", HOST.upper()), "label": "tovik-battle-caps"}),
                    OK, "answer")
        check_equal(probe_report("caps")["href"], probe("caps"), "address")


# ---- start address --------------------------------------------------------------------------

def test_start_address():
    case("main window on a command-line start address; a further window still sees the default")
    platform.reset()
    start = f"https://{HOST}/app/velmar?case=command-line"
    with shell(args=[start]) as sh:
        got = platform.wait_report("panel-load")["data"]
        check_equal(got["panelUrl"], start, "__TK_PANEL_URL of the main window")
        check_equal(invoke(sh, "tovik_open_window",
                           {"url": probe("cli"), "label": "tovik-battle-cli"}), OK, "answer")
        page = probe_report("cli")
        check_equal(page["panelUrl"], DEFAULT, "__TK_PANEL_URL of the further window")


# ---- app window -----------------------------------------------------------------------------

def cmdline(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
    except OSError:
        return None


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def test_app_window():
    platform.reset()
    binary = os.path.realpath(BINARY)
    with shell() as sh:
        platform.wait_report("panel-load")
        sh.wait_window()

        case("addresses off the panel host are refused with the short texts")
        rows = [(f"http://{HOST}/app/velmar?case=http", "foreign host refused"),
                (f"https://sub.{HOST}/app/velmar", "foreign host refused"),
                ("panel", "bad address")]
        for url, text in rows:
            check_equal(invoke(sh, "tovik_open_app_window", {"url": url}), refused(text),
                        f"answer for {url}")
        check_equal([p for p in sh.descendants() if cmdline(p) and cmdline(p)[0] == binary], [],
                    "instances started")

        case("a second instance starts with the parsed address as its one argument")
        given = f"https://{HOST.upper()}:443/app/velmar?case=second#top"
        serialised = f"https://{HOST}/app/velmar?case=second#top"
        check_equal(invoke(sh, "tovik_open_app_window", {"url": given}), OK, "answer")
        second = wait_until(lambda: next(
            (p for p in sh.descendants() if cmdline(p) and cmdline(p)[0] == binary), None), 10)
        if not check(second is not None, "a second tovik-velmar below the shell"):
            return
        check_equal(cmdline(second), [binary, serialised], "its command line")
        check_equal(os.path.realpath(f"/proc/{second}/exe"), binary, "its executable")
        check_equal(os.readlink(f"/proc/{second}/cwd"), os.readlink(f"/proc/{sh.pid}/cwd"),
                    "its working directory")
        check_equal(sh.environ(second).get("TOVIK_SHARED_SIGNIN"), "0", "inherited environment")
        got = platform.wait_report("panel-load", timeout=60,
                                   where=lambda r: "case=second" in r["data"]["href"])["data"]
        check_equal(got["panelUrl"], serialised, "the second instance's start address")

        case("once it ends, the second instance is collected: no zombie is left")
        os.kill(second, signal.SIGTERM)
        gone = wait_until(lambda: process_state(second) is None, 15)
        check(gone, f"the ended instance is still listed, state {process_state(second)}")
        check(sh.proc.poll() is None, "the first instance still runs")


GROUPS = {"open": test_open, "start-address": test_start_address, "app-window": test_app_window}
if GROUP not in GROUPS:
    sys.exit(f"unknown group {GROUP}; one of {sorted(GROUPS)}")
GROUPS[GROUP]()
finish()
