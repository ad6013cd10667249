#!/usr/bin/python3
"""The sign-in commands from the panel page, in the real shell.

    commands_test.py BINARY KEYRING_PROBE GROUP

GROUP: flow, switch-off, busy, no-provider, own-forget. Runs inside tools/e2e-env --display --keyring
--platform. The main window opens the panel on another panel address than the built-in one,
with the scenario ../signin/runner; the test hands the page plans of command calls through
WebKit's inspector and reads their outcomes from the platform's reports.
"""

import json
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signin_e2e import (ACCESS, MINT_TICKET, REFRESH, SESSION_TOKEN, SHARE_TICKET,  # noqa: E402
                        USER, BareBus, Entry, LockHolder, check_no_secrets, read_marker,
                        stored_record)
from tovik_e2e import (Platform, Shell, case, check, check_equal, default_start_address,  # noqa: E402
                       finish, scratch, settings)

BINARY, PROBE, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
SLOW_MARKER = sys.argv[4] if len(sys.argv) > 4 else None
HOST, DOMAIN = settings()["platform_host"], settings()["platform_domain"]
DEFAULT = default_start_address()
SCENARIO = "../signin/runner"
START = f"https://{HOST}/app/velmar?scenario={urllib.parse.quote(SCENARIO, safe='')}&from=e2e"
UNTRUSTED = f"https://deep.sub.{DOMAIN}/app/velmar?scenario={urllib.parse.quote(SCENARIO, safe='')}"
FOLDER = scratch("signin")
LOG = "[tovik-signin] "
CLEARS = LOG + "forget: this app clears its cookies now\n"
WATCHED = LOG + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall\n"
SET = {"cookie": "tksignin=1", "stored": "kept"}
CLEARED = {"cookie": "", "stored": None}
ARGS = "invalid args `{}` for command `{}`: {}"
# The watch for sign-outs elsewhere checks every 1.5 s: once this long has passed after a load
# it made (or after a forget that it is to leave alone) with no further load, none is coming.
WATCH_SETTLE = 4.0

platform = Platform()
entry = Entry(PROBE)


def missing(key, command):
    return ARGS.format(key, command, f"command {command} missing required key {key}")


def mismatch(key, command, found):
    return ARGS.format(key, command, f"invalid type: {found}, expected a string")


def ok(value):
    return {"ok": True, "value": value}


def err(text):
    return {"ok": False, "error": text}


def call(name, command, args=None):
    step = {"name": name, "call": command}
    if args is not None:
        step["args"] = args
    return step


STATE_IN, STATE_OUT = ok({"signed_in": True}), ok({"signed_in": False})


class Page:
    """The shell's main window and the plans its runner page carries out."""

    def __init__(self, shell):
        self.shell = shell
        self.plans = 0

    def ready(self, where, after=0, timeout=60):
        return platform.wait_report("signin-ready", timeout=timeout, after=after,
                                    where=lambda r: where(r["data"]["href"]))["data"]

    def run(self, steps, on=lambda href: True, timeout=60):
        """{step name: outcome} of a plan run in the page whose address passes on(href)."""
        self.plans += 1
        plan_id = f"plan-{self.plans}"
        after = platform.last_report_seq()
        self.shell.evaluate(f"tkSigninPlan({json.dumps(plan_id)}, {json.dumps(steps)})",
                            where=on)
        report = platform.wait_report("signin-plan", timeout=timeout, after=after,
                                      where=lambda r: r["data"]["id"] == plan_id)
        return report["data"]["results"]

    def step(self, plan_id, name, after, timeout=30):
        return platform.wait_report("signin-step", timeout=timeout, after=after,
                                    where=lambda r: r["data"]["id"] == plan_id
                                    and r["data"]["name"] == name)["data"]["outcome"]

    def settle_after_forget(self, after, reload=True):
        """The pages loaded since `after`, once this shell's own sign-out watch has had its
        chance to act on the new marker: its reload, when one is due, however long a busy
        machine takes to show it, and then no further load for a while."""
        if reload:
            platform.wait_report("signin-ready", timeout=60, after=after)
        time.sleep(WATCH_SETTLE)
        return [(r["data"]["href"], r["data"]["data"])
                for r in platform.reports("signin-ready", after=after)]


def check_outcomes(results, want, may_break=()):
    """`may_break`: calls whose answer the sign-out watch may beat to the page. A forget's
    marker is written before its answer goes back, so the watch can reload the window in
    between, and leaving a page breaks off its open calls; what the forget did is then told by
    the platform, the marker and the log lines, which the test checks all the same."""
    for name, outcome in want.items():
        got = results.get(name) or {}
        if name in may_break and "broke" in got:
            print(f"note: the page left before the answer of {name} reached it: {got['broke']}",
                  flush=True)
            continue
        check_equal(results.get(name), outcome, f"outcome of {name}")


def start_shell(env=None, name="signin-shell"):
    base = {"TOVIK_SIGNIN_DIR": FOLDER}
    base.update(env or {})
    return Shell(BINARY, args=[START], env=base, unset=["TOVIK_SHARED_SIGNIN"], name=name,
                 inspect=True)


def prepare(**state):
    platform.reset()
    platform.set_state(panel_scenario=SCENARIO, **state)
    entry.clear()
    os.makedirs(FOLDER, mode=0o700, exist_ok=True)


def forget_here(page, removed, on=lambda href: True):
    """A forget here that resolves `removed`, clears the web data and goes to the built-in page."""
    before = platform.last_report_seq()
    results = page.run([call("forget-here", "tovik_signin_forget_here")], on=on)
    got = results.get("forget-here") or {}
    if "broke" in got:
        # The window is sent away before the call is answered, and leaving a page breaks off
        # its open calls; the log lines and the record tell what the forget did.
        print(f"note: the page left before the answer reached it: {got['broke']}", flush=True)
    else:
        check_equal(got, ok(removed), "outcome of forget-here")
    landed = page.ready(lambda href: href == DEFAULT, after=before)
    check_equal(landed["data"], {"cookie": "", "stored": None},
                "cookie and local storage on the built-in page after the forget here")


# ---- groups ---------------------------------------------------------------------------------

def flow():
    prepare(**{"signin.user_id": USER, "signin.access_tokens": [ACCESS],
               "signin.ticket": MINT_TICKET,
               "signin.session": {"token": SESSION_TOKEN, "refreshToken": REFRESH}})
    with start_shell() as shell:
        page = Page(shell)
        page.ready(lambda href: href == START)
        plan_done = platform.last_report_seq()

        case("mint after the argument checks, then state, then forget")
        results = page.run([
            {"name": "set", "op": "set"},
            call("state-before", "tovik_signin_state"),
            call("mint-missing", "tovik_signin_mint", {}),
            call("mint-number", "tovik_signin_mint", {"access": 5}),
            call("mint-blank", "tovik_signin_mint", {"access": " \t "}),
            call("mint-refused", "tovik_signin_mint", {"access": "not-a-known-token"}),
            call("mint", "tovik_signin_mint", {"access": ACCESS}),
            call("state-minted", "tovik_signin_state"),
            call("forget", "tovik_signin_forget"),
        ])
        check_outcomes(results, {
            "state-before": STATE_OUT,
            "mint-missing": err(missing("access", "tovik_signin_mint")),
            "mint-number": err(mismatch("access", "tovik_signin_mint", "integer `5`")),
            "mint-blank": err("bad-token"),
            "mint-refused": err("refused"),
            "mint": ok(True),
            "state-minted": STATE_IN,
            "forget": ok(True),
            "set": ok(SET),
        }, may_break=["forget"])
        check_equal(platform.state().get("signin.logouts"), [USER],
                    "the forget signed the minted session out on the platform")
        check(read_marker(FOLDER), "the forget wrote the sign-out marker")
        # A forget leaves this window to the sign-out watch, as a sign-out elsewhere would.
        check_equal(page.settle_after_forget(after=plan_done), [(START, CLEARED)],
                    "pages loaded after the forget: the watch's one reload, without web data")

        case("state and forget once the record is gone")
        plan_done = platform.last_report_seq()
        results = page.run([{"name": "set", "op": "set"},
                            call("state-forgotten", "tovik_signin_state"),
                            call("forget-again", "tovik_signin_forget")])
        check_outcomes(results, {"state-forgotten": STATE_OUT, "forget-again": ok(False),
                                 "set": ok(SET)}, may_break=["forget-again"])
        check_equal(page.settle_after_forget(after=plan_done), [(START, CLEARED)],
                    "pages loaded after a forget with no record: it signs out all the same")

        case("share a ticket, which is then used up")
        platform.set_state(**{"signin.tickets": [SHARE_TICKET],
                              "signin.session": {"token": SESSION_TOKEN, "refreshToken": REFRESH}})
        results = page.run([
            call("share-missing", "tovik_signin_share", {"access": SHARE_TICKET}),
            call("share-blank", "tovik_signin_share", {"ticket": "  "}),
            call("share", "tovik_signin_share", {"ticket": SHARE_TICKET}),
            call("share-used", "tovik_signin_share", {"ticket": SHARE_TICKET}),
            call("state-shared", "tovik_signin_state"),
            {"name": "set", "op": "set"},
        ])
        check_outcomes(results, {
            "share-missing": err(missing("ticket", "tovik_signin_share")),
            "share-blank": err("bad-ticket"),
            "share": ok(True),
            "share-used": err("refused"),
            "state-shared": STATE_IN,
            "set": ok(SET),
        })

        case("forget here from another panel address: record gone, web data gone, built-in page")
        forget_here(page, removed=True)
        landed = platform.last_report_seq()
        check_equal(page.settle_after_forget(after=landed, reload=False), [],
                    "pages loaded after the forget here: the watch leaves its own sign-out alone")
        check_equal(entry.present(), False, "a record is stored afterwards")
        results = page.run([call("state-here", "tovik_signin_state")],
                           on=lambda href: href == DEFAULT)
        check_outcomes(results, {"state-here": STATE_OUT})

        case("log lines")
        err_text = shell.stderr()
        for line in ["mint: bad-token", "mint: refused", "mint: shared record written",
                     "forget: record removed", "forget: no record", "adopt: bad-ticket",
                     "adopt: shared record written", "adopt: refused"]:
            check(LOG + line + "\n" in err_text, f"log line {line!r}")
        check(LOG + "forget: record removed\n" + CLEARS in err_text,
              "the forget here logs its own line right after the forget's")
        check_equal(err_text.count(CLEARS), 1, "clean-up lines")
        check_equal(err_text.count(WATCHED), 2, "the watch's lines: one for each forget")
        check_no_secrets(err_text, "flow")


def switch_off():
    prepare()
    entry.store(stored_record())
    with start_shell(env={"TOVIK_SHARED_SIGNIN": "0"}) as shell:
        page = Page(shell)
        page.ready(lambda href: href == START)

        case("switched off, trusted page: false answers, no server request, record kept")
        results = page.run([
            call("mint-missing", "tovik_signin_mint", {}),
            call("mint", "tovik_signin_mint", {"access": ACCESS}),
            call("share", "tovik_signin_share", {"ticket": SHARE_TICKET}),
            call("forget", "tovik_signin_forget"),
            call("state", "tovik_signin_state"),
            {"name": "go", "op": "go", "href": UNTRUSTED},
        ])
        check_outcomes(results, {
            "mint-missing": err(missing("access", "tovik_signin_mint")),
            "mint": ok(False), "share": ok(False), "forget": ok(False), "state": STATE_OUT})
        check_equal([r["path"] for r in platform.requests() if r["path"].startswith("/api/")],
                    [], "requests to the platform's sign-in endpoints")
        check_equal(entry.present(), True, "the stored record is still there")
        check_equal(read_marker(FOLDER), None, "sign-out marker")

        case("switched off, a granted page of another host: arguments first, then no")
        untrusted = lambda href: href.startswith(f"https://deep.sub.{DOMAIN}/")  # noqa: E731
        page.ready(untrusted)
        before = platform.last_report_seq()
        results = page.run([
            call("mint-missing", "tovik_signin_mint", {}),
            call("share-number", "tovik_signin_share", {"ticket": 7}),
            call("mint", "tovik_signin_mint", {"access": ACCESS}),
            call("share", "tovik_signin_share", {"ticket": SHARE_TICKET}),
            call("forget-here", "tovik_signin_forget_here"),
            call("state", "tovik_signin_state"),
            call("forget", "tovik_signin_forget"),
            {"name": "go", "op": "go", "href": START},
        ], on=untrusted)
        check_outcomes(results, {
            "mint-missing": err(missing("access", "tovik_signin_mint")),
            "share-number": err(mismatch("ticket", "tovik_signin_share", "integer `7`")),
            "mint": err("no"), "share": err("no"), "forget-here": err("no"), "state": err("no"),
            "forget": ok(False)})
        check(CLEARS not in shell.stderr(), "a refused forget here cleans nothing up")

        case("switched off, forget here still signs this window out")
        page.ready(lambda href: href == START, after=before)
        results = page.run([{"name": "set", "op": "set"}],
                           on=lambda href: href == START)
        check_equal(results.get("set"), ok({"cookie": "tksignin=1", "stored": "kept"}),
                    "web data set before the forget here")
        forget_here(page, removed=False, on=lambda href: href == START)
        check_equal(entry.present(), True, "the stored record is still there")
        err_text = shell.stderr()
        check_equal(err_text.count(CLEARS), 1, "clean-up lines")
        check("forget: record removed" not in err_text and "forget: no record" not in err_text,
              "no forget task ran")
        check_no_secrets(err_text, "switch-off")


def busy():
    prepare(**{"signin.user_id": USER})
    with start_shell() as shell:
        page = Page(shell)
        page.ready(lambda href: href == START)
        # Stored only now, so that the start-up hand-off found no record to act on.
        entry.store(stored_record())
        case("forget here and forget while another process holds the device lock")
        with LockHolder(FOLDER):
            results = page.run([
                {"name": "set", "op": "set"},
                call("forget-here", "tovik_signin_forget_here"),
                {"name": "data", "op": "data"},
                call("forget", "tovik_signin_forget"),
            ])
            left = platform.reports("signin-ready", after=0)
        check_outcomes(results, {
            "forget-here": err("busy"),
            "data": ok({"cookie": "tksignin=1", "stored": "kept"}),
            "forget": err("busy"),
        })
        check_equal([r["data"]["href"] for r in left], [START],
                    "pages loaded: the window did not leave")
        check_equal(entry.present(), True, "the stored record is still there")
        check_equal(read_marker(FOLDER), None, "sign-out marker")
        err_text = shell.stderr()
        check_equal(err_text.count(LOG + "forget: busy\n"), 2, "busy log lines")
        check(CLEARS not in err_text, "a failed forget here cleans nothing up")
        check_no_secrets(err_text, "busy")


def own_forget():
    """The watch never takes this shell's own forget here for a sign-out elsewhere, even when
    its checks fall between the forget's marker and the command's own read of it: the shell is
    made to wait two of the watch's intervals before that read (SLOW_MARKER, preloaded)."""
    prepare(**{"signin.user_id": USER})
    waits = scratch("slow-marker.log")
    env = {"LD_PRELOAD": SLOW_MARKER, "TOVIK_SLOW_MARKER_MS": "3200",
           "TOVIK_SLOW_MARKER_LOG": waits}
    with start_shell(env=env) as shell:
        page = Page(shell)
        page.ready(lambda href: href == START)
        entry.store(stored_record())
        case("forget here with the watch checking while the command reads its marker")
        results = page.run([{"name": "set", "op": "set"}])
        check_equal(results.get("set"), ok(SET), "web data set before the forget here")
        forget_here(page, removed=True)
        landed = platform.last_report_seq()
        check_equal(page.settle_after_forget(after=landed, reload=False), [],
                    "pages loaded after the forget here")
        with open(waits) as f:
            check_equal(f.read(), "waited 3200 ms before a read of the marker\n",
                        "the command's read of its marker was held back")
        err_text = shell.stderr()
        check_equal(err_text.count(CLEARS), 1, "clean-up lines")
        check_equal(err_text.count(WATCHED), 0, "the watch's lines")
        check_no_secrets(err_text, "own-forget")


def no_provider():
    prepare(**{"signin.user_id": USER, "signin.access_tokens": [ACCESS],
               "signin.ticket": MINT_TICKET,
               "signin.session": {"token": SESSION_TOKEN, "refreshToken": REFRESH}})
    # The real keyring holds a record; the shell's bus has no Secret Service to find it on.
    entry.store(stored_record())
    with BareBus() as bus:
        with start_shell(env={"DBUS_SESSION_BUS_ADDRESS": bus.address}) as shell:
            page = Page(shell)
            page.ready(lambda href: href == START)
            case("no Secret Service on the bus: state is signed out, a mint cannot store")
            results = page.run([call("state", "tovik_signin_state"),
                                call("mint", "tovik_signin_mint", {"access": ACCESS})])
            check_outcomes(results, {"state": STATE_OUT, "mint": err("no-vault")})
            err_text = shell.stderr()
            check(LOG + "mint: no-vault\n" in err_text, "log line of the mint")
            check_no_secrets(err_text, "no-provider")


GROUPS = {"flow": flow, "switch-off": switch_off, "busy": busy, "no-provider": no_provider,
          "own-forget": own_forget}

if __name__ == "__main__":
    GROUPS[GROUP]()
    finish()
