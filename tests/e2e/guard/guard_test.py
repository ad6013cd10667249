#!/usr/bin/python3
"""The launcher guard in the real shell: a panel window stays out of the platform's launcher.

Run inside tools/e2e-env --display --keyring --platform; arguments: the shell binary, the
configured launcher guard block, and a scenario (table, bounce, fallback, frame, twice).
The main window opens the panel on the test platform; pages that need to send the window to the
root run the scenario tests/fixtures/pages/scenarios/guard-home.js, steered by the state of
tests/fixtures/routes/guard.py. Everything else is done in the page through WebKit's inspector.
"""

import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal,  # noqa: E402
                       default_start_address, finish, settings, wait_until)

BOUNCE_KEY = "tovik.scope.bounce"
START = default_start_address()
HOST = settings()["platform_host"]
ORIGIN = f"https://{HOST}"
OTHER = f"https://other.{settings()['platform_domain']}"

# scopeTarget(start, here, referrer) -> what it must give ("" leaves the window alone).
KEEP_PARAMS = ["auth", "next", "redirect", "share", "tovik_sso", "signin", "login", "ticket"]
TABLE = [
    ("the root, no referrer", START, f"{ORIGIN}/", "", START),
    ("the origin without a path", START, ORIGIN, "", START),
    ("/index.html", START, f"{ORIGIN}/index.html", "", START),
    ("/index.htm", START, f"{ORIGIN}/index.htm", "", START),
    ("/home", START, f"{ORIGIN}/home", "", START),
    ("/Home is no entry path", START, f"{ORIGIN}/Home", "", ""),
    ("/index.html/ is no entry path", START, f"{ORIGIN}/index.html/", "", ""),
    ("/home/x is no entry path", START, f"{ORIGIN}/home/x", "", ""),
    ("the root with auth and next", START, f"{ORIGIN}/?auth=1&next=%2Fx", "", ""),
    ("the root with a ticket", START, f"{ORIGIN}/?ticket=abc", "", ""),
    ("the root with a bare signin key", START, f"{ORIGIN}/?signin", "", ""),
    *[(f"the root with an empty {k} after another key", START, f"{ORIGIN}/?x=1&{k}=", "", "")
      for k in KEEP_PARAMS],
    ("the root with tkb, no sign-in key", START, f"{ORIGIN}/?tkb=1", "", START),
    ("a sign-in key in the fragment only", START, f"{ORIGIN}/#auth=1", "", START),
    ("the own panel", START, f"{ORIGIN}/app/velmar", "", ""),
    ("the own panel with a slash", START, f"{ORIGIN}/app/velmar/", "", ""),
    ("a page of the own panel", START, f"{ORIGIN}/app/velmar/reports", f"{ORIGIN}/", ""),
    ("a longer panel name, no referrer", START, f"{ORIGIN}/app/velmarx", "", ""),
    ("a longer panel name, sent by the root", START, f"{ORIGIN}/app/velmarx", f"{ORIGIN}/",
     START),
    ("another panel sent by the root", START, f"{ORIGIN}/app/other", f"{ORIGIN}/", START),
    ("another panel sent by /home", START, f"{ORIGIN}/app/other", f"{ORIGIN}/home", START),
    ("another panel sent by the root with a query", START, f"{ORIGIN}/app/other",
     f"{ORIGIN}/?auth=1", START),
    ("another panel sent by the own panel", START, f"{ORIGIN}/app/other",
     f"{ORIGIN}/app/velmar", ""),
    ("another panel sent by another host's root", START, f"{ORIGIN}/app/other", f"{OTHER}/", ""),
    ("another panel sent by the root over http", START, f"{ORIGIN}/app/other", f"http://{HOST}/",
     ""),
    ("another panel, a referrer that does not parse", START, f"{ORIGIN}/app/other",
     "not an address", ""),
    ("another host", START, f"{OTHER}/", "", ""),
    ("another scheme", START, f"http://{HOST}/", "", ""),
    ("another port", START, f"https://{HOST}:8443/", "", ""),
    ("a start in the browser panel", f"{ORIGIN}/app/browser?x=1", f"{ORIGIN}/", "", ""),
    ("a start below the browser panel", f"{ORIGIN}/app/browser/tab", f"{ORIGIN}/", "", ""),
    ("a start on /app/", f"{ORIGIN}/app/", f"{ORIGIN}/", "", ""),
    ("a start on the root", f"{ORIGIN}/", f"{ORIGIN}/home", "", ""),
    ("a start that does not parse", "https://", f"{ORIGIN}/", "", ""),
    ("no start at all", None, f"{ORIGIN}/", "", ""),
    ("a current address that does not parse", START, "/", "", ""),
    ("schemes without an origin of their own", "tovik-a://one/app/velmar", "tovik-b://two/", "",
     ""),
    ("the start as the parser writes it", f"HTTPS://{HOST.upper()}:443/app/velmar/x?q=%7e#top",
     f"{ORIGIN}/", "", f"{ORIGIN}/app/velmar/x?q=%7e#top"),
    ("the start's own port", f"https://{HOST}:8443/app/velmar", f"https://{HOST}:8443/home", "",
     f"https://{HOST}:8443/app/velmar"),
]


def start_shell(name, args=(START,)):
    return Shell(BINARY, args=list(args), env={"TOVIK_SHARED_SIGNIN": "0"}, inspect=True,
                 name=name)


def in_panel(url):
    return url.startswith(f"{ORIGIN}/")


def evaluate(shell, expression):
    return shell.evaluate(expression, where=in_panel)


def record(shell):
    text = evaluate(shell, f"sessionStorage.getItem({json.dumps(BOUNCE_KEY)})")
    try:
        return json.loads(text) if text else text
    except ValueError:
        return text


def returns_recorded(found):
    return found.get("n") if isinstance(found, dict) else found


def panel_loads(platform, after, count, timeout=30):
    """The next count panel-load reports after seq, in order."""
    found = []
    while len(found) < count:
        r = platform.wait_report("panel-load", after=after, timeout=timeout)
        found.append(r)
        after = r["seq"]
    return found


def staying_panel_load(platform, after):
    """The next panel-load report after seq, once its page has the platform's answer that it
    stays: leaving the page before that would break off the page's own request."""
    load = panel_loads(platform, after, 1)[0]
    platform.wait_report("guard-hop", after=after, where=lambda r: not r["data"]["go"])
    return load


def stays(platform, after, within=4.0):
    """True when no panel page loads within the given seconds."""
    return platform.no_report("panel-load", within, after=after)


def table(block):
    platform = Platform()
    platform.reset()
    with start_shell("shell-table") as shell:
        platform.wait_report("panel-load", timeout=60)
        rows = [[start, here, ref] for _, start, here, ref, _ in TABLE]
        got = json.loads(evaluate(shell, "JSON.stringify(" + json.dumps(rows) +
                                  ".map(function (r) { return window.__tkScopeTarget("
                                  "r[0], r[1], r[2]); }))"))
    for (name, start, here, ref, want), result in zip(TABLE, got):
        case(f"scopeTarget: {name}")
        check_equal(result, want, f"scopeTarget({start!r}, {here!r}, {ref!r})")


def bounce(block):
    platform = Platform()
    platform.reset()
    platform.set_state(panel_scenario="guard-home", **{"guard.hops": 4})
    with start_shell("shell-bounce") as shell:
        loads = panel_loads(platform, 0, 4)
        case("a panel that sends the window to the root is returned, its query kept")
        check_equal([r["data"]["href"] for r in loads], [START] * 4, "panel pages loaded")
        case("the fourth landing within 15 s stays on the launcher")
        platform.wait_report("launcher-load", after=loads[-1]["seq"], timeout=30)
        check(stays(platform, loads[-1]["seq"]), "the window went back a fourth time")
        check_equal(evaluate(shell, "location.href"), f"{ORIGIN}/", "where the window stays")
        check_equal(platform.state().get("guard.hops_done"), 4, "times the panel went to the root")
        text = evaluate(shell, f"sessionStorage.getItem({json.dumps(BOUNCE_KEY)})")
        check(re.fullmatch(r'\{"n":3,"t":[0-9]+\}', text or ""),
              f"record after three returns: {text!r}")
        last = json.loads(text)
        # Every return replaced the launcher's entry: one entry for the first page and one for
        # each of the panel's own four navigations.
        check_equal(evaluate(shell, "history.length"), 5, "history entries")

        case("15 s after the last return, a page the launcher sent the window to is returned")
        waited = evaluate(shell, f"Date.now() - {last['t']}")
        time.sleep(max(0.0, 15.5 - waited / 1000.0))
        seq = platform.last_report_seq()
        evaluate(shell, "location.assign('/app/other'); true")
        back = staying_panel_load(platform, seq)
        check_equal(len(platform.requests("/app/other")), 1, "loads of the other app's page")
        check_equal(back["data"]["href"], START, "returned to")
        check_equal(returns_recorded(record(shell)), 1, "the run of returns starts again")

        # Stored records, written just before the window lands on the root again.
        rows = [
            ("n 2.7 counts as 2", "JSON.stringify({n: 2.7, t: Date.now()})", START, 3),
            ("an n held as text counts as no return", "JSON.stringify({n: '3', t: Date.now()})",
             START, 1),
            ("a t held as text starts a new run", "JSON.stringify({n: 3, t: String(Date.now())})",
             START, 1),
            ("three returns 14 s ago stay", "JSON.stringify({n: 3, t: Date.now() - 14000})",
             None, 3),
            ("text that is not JSON switches to the count in the address", "'{n: 1'",
             START + "&tkb=1", "{n: 1"),
        ]
        for name, text, want, n in rows:
            case(f"stored record: {name}")
            seq = platform.last_report_seq()
            evaluate(shell, f"sessionStorage.setItem({json.dumps(BOUNCE_KEY)}, {text}); "
                            "location.assign('/'); true")
            if want is None:
                platform.wait_report("launcher-load", after=seq, timeout=30)
                check(stays(platform, seq), "the window went back")
                check_equal(evaluate(shell, "location.href"), f"{ORIGIN}/", "where it stays")
            else:
                check_equal(staying_panel_load(platform, seq)["data"]["href"], want, "returned to")
            check_equal(returns_recorded(record(shell)), n, "record afterwards")


def fallback(block):
    # The panel fills sessionStorage to its quota, so the guard's record cannot be written, and
    # goes to the root four times at most; each row is a window of its own.
    rows = [
        ("the panel keeps its query on the way to the root", {"guard.keep_query": True},
         f"{ORIGIN}/?standalone=1&sv=1.0.0.2&tkb=2"),
        ("the panel keeps its query and sends no referrer",
         {"guard.keep_query": True, "guard.no_referrer": True},
         f"{ORIGIN}/?standalone=1&sv=1.0.0.2&tkb=2"),
        ("the panel drops its query; the referrer carries the count", {}, f"{ORIGIN}/"),
    ]
    platform = Platform()
    for name, state, stays_on in rows:
        case(f"without sessionStorage: {name}")
        platform.reset()
        platform.set_state(panel_scenario="guard-home", **{"guard.hops": 4, "guard.fill": True},
                           **state)
        with start_shell("shell-fallback") as shell:
            fill = platform.wait_report("guard-fill", timeout=60)["data"]
            check_equal(fill["refused"], "QuotaExceededError", "writing the record when full")
            loads = panel_loads(platform, 0, 3)
            check_equal([r["data"]["href"] for r in loads],
                        [START, START + "&tkb=1", START + "&tkb=2"], "panel pages loaded")
            platform.wait_report("launcher-load", after=loads[-1]["seq"], timeout=30)
            check(stays(platform, loads[-1]["seq"]), "the window went back a third time")
            check_equal(evaluate(shell, "location.href"), stays_on, "where the window stays")
            check_equal(platform.state().get("guard.hops_done"), 3,
                        "times the panel went to the root")
            check_equal(record(shell), None, "record in sessionStorage")


def frame(block):
    platform = Platform()
    platform.reset()
    with start_shell("shell-frame") as shell:
        platform.wait_report("panel-load", timeout=60)
        evaluate(shell, "var f = document.createElement('iframe'); f.id = 'launcher'; "
                        "f.src = '/'; document.body.appendChild(f); true")
        frame_js = "document.getElementById('launcher').contentWindow"
        loaded = wait_until(lambda: evaluate(
            shell, f"{frame_js}.document.readyState === 'complete' && "
                   f"{frame_js}.location.pathname === '/'"), timeout=30)
        check(loaded, "the launcher loaded in the frame")
        # The frame sees the window's start address, as the top frame does, and runs the block.
        seq = platform.last_report_seq()
        seen = evaluate(shell, f"(function () {{ var w = {frame_js}; "
                               "w.__TK_PANEL_URL = window.__TK_PANEL_URL; w.__mark = 'kept'; "
                               f"w.eval({json.dumps(block)}); "
                               "return { fn: typeof w.__tkScopeTarget, "
                               "marker: w.__TK_SCOPE_GUARD__, "
                               "target: w.__tkScopeTarget(w.__TK_PANEL_URL, w.location.href, "
                               "w.document.referrer) }; })()")
        case("in a child frame the guard publishes scopeTarget")
        check_equal(seen["fn"], "function", "typeof __tkScopeTarget in the frame")
        check_equal(seen["marker"], True, "__TK_SCOPE_GUARD__ in the frame")
        case("in a child frame the guard never navigates, even on the launcher")
        check_equal(seen["target"], START, "what a top frame there would return to")
        # A guard that acted would load the panel, in the frame or in the top frame.
        check(stays(platform, seq), "a panel page loaded")
        after = evaluate(shell, f"({{ href: {frame_js}.location.href, mark: {frame_js}.__mark, "
                                "top: location.href })")
        check_equal(after, {"href": f"{ORIGIN}/", "mark": "kept", "top": START}, "frame and top")
        check_equal(record(shell), None, "record in sessionStorage")


def twice(block):
    platform = Platform()
    platform.reset()
    with start_shell("shell-twice") as shell:
        seq = platform.wait_report("panel-load", timeout=60)["seq"]
        # The page's address becomes the launcher's root without a load, and the block runs
        # again: a guard that ran again would send the window back.
        case("running the block a second time in a page acts not again")
        got = evaluate(shell, "history.replaceState(null, '', '/'); "
                              "window.__tkScopeTarget = 'left alone'; "
                              f"(0, eval)({json.dumps(block)}); "
                              "({ href: location.href, fn: window.__tkScopeTarget })")
        check_equal(got, {"href": f"{ORIGIN}/", "fn": "left alone"}, "after the second run")
        check(stays(platform, seq), "the window went back")
        check_equal(record(shell), None, "record in sessionStorage")
        case("the same page without the install marker is returned")
        evaluate(shell, f"delete window.__TK_SCOPE_GUARD__; (0, eval)({json.dumps(block)});"
                        " true")
        check_equal(panel_loads(platform, seq, 1)[0]["data"]["href"], START, "returned to")
        check_equal(returns_recorded(record(shell)), 1, "returns recorded")


def main():
    global BINARY
    BINARY, block_path, scenario = sys.argv[1:4]
    with open(block_path, encoding="utf-8") as f:
        block = f.read()
    runs = {"table": table, "bounce": bounce, "fallback": fallback, "frame": frame,
            "twice": twice}
    runs[scenario](block)
    errors = [r["data"] for r in Platform().reports("guard-error")]
    check_equal(errors, [], "scenario errors in the page")
    finish()


if __name__ == "__main__":
    main()
