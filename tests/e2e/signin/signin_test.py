#!/usr/bin/python3
"""The shared sign-in in the real shell: the start-up hand-off and the sign-out watch.

    signin_test.py BINARY RECORD_TOOL GROUP

GROUP is one of:
  start  a table of starts: a stored shared record signs the panel in through the hand-off
         address; refused, offline, busy, no record and switched off open the start address
  watch  a sign-out everywhere made by another process clears the main window's website data
         and sends it back to the start address; equal and older markers do nothing; a focus
         gain acts before the watcher's next check
  stops  the watcher ends once the main window is closed, while a further window keeps the
         shell running
  stuck  a page that loops for ever, in a further window or in the main window itself, holds
         back no sign-out: the main window shows the start address without the old web data
         within 10 s
Runs inside tools/e2e-env --display --keyring --platform. The shared record lives in the real
gnome-keyring, written by RECORD_TOOL through the shared sign-in library as any of the maker's
shells writes it. Every case checks that standard error shows no token, ticket or user id.
"""

import ctypes
import json
import os
import select
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal, default_start_address,
                       finish, scratch, settings, wait_until)

BINARY, RECORD_TOOL, GROUP = sys.argv[1], sys.argv[2], sys.argv[3]
HOST = settings()["platform_host"]
DEFAULT = default_start_address()
PREFIX = "[tovik-signin] "
HANDOFF_LINE = "start: shared session \u2192 ticket hand-off"
WATCH_LINE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
USER = "user-7301"
STORED_TOKEN = "rt-stored-by-another-shell-000001"
platform = Platform()


# ---- the shared record, the sign-in directory and the log ----------------------------------

def record_tool(*args):
    done = subprocess.run([RECORD_TOOL, *args], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"shared_record_tool {args[0]}: {done.returncode} {done.stderr.strip()}")
    return done.stdout.strip()


def stored_record():
    """The entry's secret as JSON, or None when there is no entry."""
    text = record_tool("read")
    return None if text == "none" else json.loads(text)


def store_shared_record():
    """A record of USER with STORED_TOKEN, and that session alive on the platform."""
    record_tool("store", USER, STORED_TOKEN)
    platform.set_state(**{"signin.user_id": USER, "signin.refresh_tokens": {STORED_TOKEN: USER}})


def now_ms():
    return int(time.time() * 1000)


def write_marker(folder, value):
    """What another shell's sign-out everywhere leaves behind: "<ms>\\n", put in place whole."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    part = os.path.join(folder, "signed-out-at.part")
    with open(part, "w") as f:
        f.write(f"{value}\n")
    os.replace(part, os.path.join(folder, "signed-out-at"))


class MarkerReads:
    """Every opening of the sign-out marker in `folder`, as the kernel reports it (inotify):
    each check of the sign-out watch reads the marker, so this shows when one has just run."""

    IN_OPEN, IN_NONBLOCK, IN_CLOEXEC = 0x20, 0o4000, 0o2000000
    EVENT = struct.Struct("iIII")

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self.IN_NONBLOCK | self.IN_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, folder.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify on the sign-in directory")

    def _opened(self):
        """Whether the marker was opened since the last call."""
        seen = False
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at < len(data):
                _, _, _, size = self.EVENT.unpack_from(data, at)
                name = data[at + self.EVENT.size:at + self.EVENT.size + size].rstrip(b"\0")
                seen = seen or name == b"signed-out-at"
                at += self.EVENT.size + size

    def next(self, timeout):
        """The time of the next opening of the marker from now on, or None."""
        self._opened()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
            if self._opened():
                return time.monotonic()
        return None

    def close(self):
        os.close(self.fd)


def hold_lock(folder):
    """Another shell holds the device lock (a fresh lock file, so never stale during the test)."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "device.lock"), "x") as f:
        f.write("1\n")


def log_lines(shell):
    return [l[len(PREFIX):] for l in shell.stderr().splitlines() if l.startswith(PREFIX)]


def wait_log_count(shell, text, count, timeout):
    """The time at which the log holds `count` lines of text, or None."""
    found = wait_until(lambda: log_lines(shell).count(text) >= count, timeout, step=0.02)
    return time.monotonic() if found else None


def secrets_seen():
    """Every token, ticket, session and user id of this run, as far as the platform knows."""
    state = platform.state()
    found = {USER, STORED_TOKEN}
    found.update(state.get("signin.refresh_tokens", {}).keys())
    found.update(state.get("signin.tickets", []))
    found.update(state.get("handoff.used", []))
    for sid, user in state.get("handoff.sessions", {}).items():
        found.update([sid, user])
    for r in platform.requests("/api/sso/ticket"):
        auth = r["headers"].get("Authorization", "")
        found.update([auth, auth[len("Bearer "):]])
    for r in platform.requests("/api/auth/refresh"):
        body = json.loads(r["body"] or "null")
        if isinstance(body, dict) and isinstance(body.get("refreshToken"), str):
            found.add(body["refreshToken"])
    return {s for s in found if len(s) >= 6}


def check_no_secret(shell):
    err = shell.stderr()
    leaked = sorted(s for s in secrets_seen() if s in err)
    check(not leaked, f"standard error shows a secret ({len(leaked)} found)")


def panel_cookie_headers():
    """The Cookie header of every panel page request, in order ("" for none)."""
    return [r["headers"].get("Cookie", "") for r in platform.requests("/app/velmar")]


def session_cookie_in(header):
    sessions = platform.state().get("handoff.sessions", {})
    pairs = [p.strip().split("=", 1) for p in header.split(";") if "=" in p]
    return any(k == "tovik_session" and v in sessions for k, v in pairs)


def shell(name, folder, args=(), env=None, **kw):
    """The shell with a sign-in directory and web data folders of the case's own."""
    base = {"TOVIK_SIGNIN_DIR": folder,
            "XDG_DATA_HOME": scratch(f"{name}-data"), "XDG_CACHE_HOME": scratch(f"{name}-cache")}
    base.update(env or {})
    return Shell(BINARY, args=args, env=base, unset=["TOVIK_SHARED_SIGNIN"], name=name, **kw)


# ---- start ----------------------------------------------------------------------------------

def test_start():
    other_panel = f"https://{HOST}/app/velmar?panel=second&sv=1.0.0.2"
    rows = [
        # name, arrange(folder), command line, env, reason line, record after, signed in, lands on
        ("shared record", lambda d: store_shared_record(), [], {}, HANDOFF_LINE, "rotated",
         True, DEFAULT),
        ("shared record, another panel chosen on the command line",
         lambda d: store_shared_record(), [other_panel], {}, HANDOFF_LINE, "rotated", True,
         other_panel),
        ("refresh refused", lambda d: (store_shared_record(),
                                       platform.fault("/api/auth/refresh", {"status": 401})),
         [], {}, "start: own sign-in (refused)", "deleted", False, DEFAULT),
        ("server unreachable", lambda d: (store_shared_record(),
                                          platform.fault("/api/auth/refresh", {"close": True})),
         [], {}, "start: own sign-in (offline)", "unchanged", False, DEFAULT),
        ("device lock held by another shell", lambda d: (store_shared_record(), hold_lock(d)),
         [], {}, "start: own sign-in (busy)", "unchanged", False, DEFAULT),
        ("no shared record", lambda d: record_tool("delete"), [], {},
         "start: own sign-in (no-record)", "none", False, DEFAULT),
        ("switched off", lambda d: store_shared_record(), [], {"TOVIK_SHARED_SIGNIN": " 0\n"},
         "start: off", "unchanged", False, DEFAULT),
    ]
    for i, (name, arrange, args, env, line, record_after, signed_in, lands_on) in enumerate(rows):
        case(f"start: {name}")
        platform.reset()
        folder = scratch(f"signin-start-{i}")
        arrange(folder)
        before = stored_record()
        started = time.monotonic()
        with shell(f"start-{i}", folder, args=args, env=env) as sh:
            report = platform.wait_report("panel-load", timeout=40)
            took = time.monotonic() - started
            check_equal(report["data"]["href"], lands_on, "address the panel loaded")
            check_equal(report["data"]["panelUrl"], args[0] if args else DEFAULT,
                        "__TK_PANEL_URL (the start address, also after the hand-off)")
            starts = [l for l in log_lines(sh) if l.startswith("start:")]
            check_equal(starts, [line], "start log lines")

            handoffs = platform.requests("/api/sso/session")
            cookies = panel_cookie_headers()
            if signed_in:
                check_equal(len(handoffs), 1, "hand-off address requests")
                used = platform.state().get("handoff.used", [])
                check(len(used) == 1 and handoffs and
                      handoffs[0]["query"].get("ticket") == used[:1],
                      "the hand-off used the ticket the platform handed out")
                if handoffs:
                    nxt = lands_on[len(f"https://{HOST}"):]
                    check_equal(handoffs[0]["query"].get("next"), [nxt], "hand-off next path")
                check(cookies and session_cookie_in(cookies[0]),
                      f"the panel was asked for with the platform's session cookie: {cookies}")
            else:
                check_equal(handoffs, [], "hand-off address requests")
                check(cookies and not any(session_cookie_in(c) for c in cookies),
                      "the panel was asked for without a session")

            after = stored_record()
            if record_after == "rotated":
                alive = list(platform.state().get("signin.refresh_tokens", {}).keys())
                check(len(alive) == 1 and alive[0] != STORED_TOKEN, "the server rotated the token")
                check(after is not None and after.get("refresh_token") == (alive or [None])[0]
                      and after.get("user_id") == USER and after.get("v") == 1,
                      "the stored record holds the rotated refresh token")
            elif record_after == "deleted":
                check_equal(after, None, "the refused record was deleted")
            else:
                check_equal(after, before, "the stored record")

            if line.endswith("(busy)"):
                check(took >= 2.9, f"the start waited for the lock ({took:.1f}s)")
                check_equal(platform.requests("/api/auth/refresh"), [], "refresh requests")
            if line == "start: off":
                check(not os.path.exists(folder), "no sign-in directory was made")
                check_equal(platform.requests("/api/auth/refresh"), [], "refresh requests")
                # No watch exists: a sign-out elsewhere and a focus gain go unnoticed.
                seq = platform.last_report_seq()
                write_marker(folder, now_ms())
                refocus(sh.wait_window())
                time.sleep(3.2)
                check(WATCH_LINE not in log_lines(sh), "no watch acted with the switch off")
                check(platform.no_report("panel-load", 0.1, after=seq), "the panel was not reloaded")
            check_no_secret(sh)


# ---- watch ----------------------------------------------------------------------------------

_other_window = []


def other_window():
    """A second client on the display (xlogo), to take the focus from the shell and give it back."""
    if not _other_window:
        proc = subprocess.Popen(["xlogo", "-name", "tovik-other-window", "-geometry", "120x120+10+10"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wid = wait_until(lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--classname", "tovik-other-window"],
            capture_output=True, text=True, timeout=20).stdout.split(), 20)
        if not wid:
            raise RuntimeError("xlogo showed no window")
        _other_window.append((proc, wid[0]))
    return _other_window[0][1]


def activate(wid):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(wid)], check=True, timeout=20,
                   capture_output=True)


def refocus(win):
    """The shell's window loses the focus to another window and gains it again."""
    activate(other_window())
    activate(int(win.wid, 16))


def test_watch():
    # A start address from the command line, not in the URL parser's form: the watch returns
    # the window to the parsed form (host in lower case).
    typed = f"https://{HOST.upper()}/app/velmar?standalone=1&sv=1.0.0.2&scenario=storage-mark"
    parsed = f"https://{HOST}/app/velmar?standalone=1&sv=1.0.0.2&scenario=storage-mark"
    folder = scratch("signin-watch")
    platform.reset()
    store_shared_record()
    start_marker = now_ms() - 60_000
    write_marker(folder, start_marker)
    with shell("watch", folder, args=[typed], inspect=True) as sh:
        case("watch: signed in through the hand-off, with storage of its own")
        first = platform.wait_report("panel-storage", timeout=40)
        check_equal(first["data"]["href"], parsed, "first panel address")
        check_equal(log_lines(sh), [HANDOFF_LINE], "log after the start")
        check(session_cookie_in(panel_cookie_headers()[-1]), "the panel page has a session")
        win = sh.wait_window()
        other_window()
        activate(int(win.wid, 16))

        case("watch: equal, older, negative and missing markers do nothing")
        seq = platform.last_report_seq()
        for value in [start_marker, start_marker - 1, -5, None]:
            if value is None:
                os.remove(os.path.join(folder, "signed-out-at"))
            else:
                write_marker(folder, value)
            refocus(win)
            time.sleep(1.7)  # a watcher check has run since
        check(WATCH_LINE not in log_lines(sh), f"the watch acted: {log_lines(sh)}")
        check(platform.no_report("panel-load", 0.1, after=seq), "the panel was reloaded")

        case("watch: another shell signs out everywhere while the window shows another site")
        sh.evaluate(f"location.href = 'https://other.{settings()['platform_domain']}/test/plain.html';"
                    " true", where=lambda url: "scenario=storage-mark" in url)
        check(wait_until(lambda: any("/test/plain.html" in url for _, url in sh.inspector.targets()),
                         15), "the window went to the other site")
        seq = platform.last_report_seq()
        requests_before = len(platform.requests("/app/velmar"))
        written = time.monotonic()
        write_marker(folder, now_ms())
        acted = wait_log_count(sh, WATCH_LINE, 1, timeout=5)
        check(acted is not None and acted - written <= 1.5 + 0.5,
              f"the watcher acted within about 1.5 s ({(acted or 0) - written:.2f}s)")
        back = platform.wait_report("panel-storage", timeout=20, after=seq)
        check_equal(back["data"]["href"], parsed, "address after the sign-out")
        check_equal(back["data"]["mark"], None, "local storage mark after the sign-out")
        check_equal(back["data"]["cookie"], "", "page cookies after the sign-out")
        headers = [r["headers"].get("Cookie", "") for r in
                   platform.requests("/app/velmar")[requests_before:]]
        check_equal(headers, [""], "cookies sent with the panel request after the sign-out")

        case("watch: a focus gain acts before the watcher's next check, and only once")
        # The focus goes first, so that only the gain falls between two checks of the watcher:
        # it sleeps 1.5 s after the check seen here, however long the cases before it took.
        activate(other_window())
        reads = MarkerReads(folder)
        checked = reads.next(timeout=5)
        reads.close()
        check(checked is not None, "the watcher reads the marker at each check")
        checked = checked or time.monotonic()
        seq = platform.last_report_seq()
        write_marker(folder, now_ms())
        activate(int(win.wid, 16))
        focused = wait_log_count(sh, WATCH_LINE, 2, timeout=5)
        check(focused is not None and focused < checked + 1.35,
              f"the focus check acted first ({(focused or 0) - checked:.2f}s after a watcher check)")
        again = platform.wait_report("panel-storage", timeout=20, after=seq)
        check_equal(again["data"]["mark"], None, "local storage mark after the second sign-out")
        time.sleep(3.5)  # two more watcher checks
        check_equal(log_lines(sh).count(WATCH_LINE), 2, "watch log lines (each marker once)")
        check_equal(len(platform.reports("panel-load", after=seq)), 1, "panel loads after it")
        check_no_secret(sh)


# ---- stops ----------------------------------------------------------------------------------

def invoke(sh, command, args):
    """The answer to one call made by the main window's panel page: {"ok", "value" | "error"}."""
    call = f"stops-{time.monotonic_ns()}"
    script = (
        "(function () {"
        f"  var id = {json.dumps(call)};"
        f"  window.__TOVIK_SHELL__.core.invoke({json.dumps(command)}, {json.dumps(args)}).then("
        "    function (v) { tkReport('invoke', { id: id, ok: true, value: v === undefined ? null : v }); },"
        "    function (e) { tkReport('invoke', { id: id, ok: false, error: e }); });"
        "  return id;"
        "})()")
    sh.evaluate(script, where=lambda url: "/app/velmar" in url)
    answer = platform.wait_report("invoke", where=lambda r: r["data"]["id"] == call)["data"]
    answer.pop("id")
    return answer


def test_stops():
    """The watcher thread ends with the main window, also while a further window keeps the
    process: a check that finds the window gone stops, and so does one whose navigation fails.
    A sign-out elsewhere after that is acted on by nobody."""
    game = f"https://{HOST}/test/windows/probe.html?id=game"
    rows = [
        # name, whether a sign-out is acted on just before the close, so that the next check
        # finds a newer marker and a window it can no longer navigate
        ("main window closed, then a sign-out elsewhere", False),
        ("a sign-out elsewhere, then the main window closed: the navigation fails", True),
    ]
    for i, (name, navigation_fails) in enumerate(rows):
        case(f"stops: {name}")
        platform.reset()
        folder = scratch(f"signin-stops-{i}")
        write_marker(folder, now_ms() - 60_000)
        with shell(f"stops-{i}", folder, inspect=True) as sh:
            platform.wait_report("panel-load", timeout=40)
            main = sh.wait_window()
            check_equal(invoke(sh, "tovik_open_window", {"url": game}), {"ok": True, "value": None},
                        "a further window with the default label")
            platform.wait_report("window-probe", where=lambda r: r["data"]["id"] == "game")
            check(wait_until(lambda: len(sh.windows()) == 2, 15), "two windows are shown")
            acted = 0
            if navigation_fails:
                seq = platform.last_report_seq()
                write_marker(folder, now_ms())
                seen = wait_log_count(sh, WATCH_LINE, 1, timeout=5)
                check(seen is not None, "the watch acted on the first sign-out")
                acted = 1
                # The check that acted is over once its reload shows; the one after it finds
                # nothing newer, and the watcher then sleeps 1.5 s: the marker comes and the
                # window goes in that time, however long the reload took on a busy machine.
                platform.wait_report("panel-load", timeout=40, after=seq)
                reads = MarkerReads(folder)
                check(reads.next(timeout=5) is not None, "the watcher checked again")
                reads.close()
                write_marker(folder, now_ms())
            subprocess.run(["wmctrl", "-i", "-c", main.wid], check=True, timeout=20)
            check(wait_until(lambda: [w.wid for w in sh.windows()] != [] and
                             main.wid not in [w.wid for w in sh.windows()], 10),
                  "the main window closed and the further window stayed")
            if navigation_fails:
                check(wait_log_count(sh, WATCH_LINE, 2, timeout=5) is not None,
                      "the next check took the newer marker")
                acted = 2
            else:
                time.sleep(2.0)  # a check has found the window gone
            write_marker(folder, now_ms() + 1000)
            time.sleep(3.5)  # two more checks, if a watcher were still running
            check_equal(log_lines(sh).count(WATCH_LINE), acted, "watch log lines")
            check(sh.proc.poll() is None, "the further window keeps the shell running")
            check_no_secret(sh)


# ---- stuck ----------------------------------------------------------------------------------

LOOP = "setTimeout(function () { for (;;) {} }, 100); true"
NO_ANSWER = "window `main`: its page does not answer while a navigation waits; ending its web process"


def stuck(sh, where):
    """The page whose address passes where(url) loops for ever: it no longer answers at all."""
    sh.evaluate(LOOP, where=where)
    for _ in range(10):
        try:
            sh.evaluate("true", where=where, timeout=2)
        except TimeoutError:
            return True
    return False


def test_stuck():
    start = f"https://{HOST}/app/velmar?standalone=1&sv=1.0.0.2&scenario=storage-mark"
    foreign = "https://foreign.example/test/plain.html"
    folder = scratch("signin-stuck")
    platform.reset()
    store_shared_record()
    write_marker(folder, now_ms() - 60_000)
    with shell("stuck", folder, args=[start], inspect=True) as sh:
        first = platform.wait_report("panel-storage", timeout=40)
        check_equal(first["data"]["href"], start, "first panel address")
        rows = [
            # name, how the page gets stuck, the layer's lines it leaves
            ("a foreign page loops in a private panel window", "private", []),
            ("the main window's own page loops", "main",
             [NO_ANSWER, "window `main`: its web process was ended by the shell; loading its page again"]),
        ]
        for name, where, lines in rows:
            case(f"stuck: {name}")
            seq = platform.last_report_seq()
            if where == "private":
                check_equal(invoke(sh, "tovik_open_window",
                                   {"url": f"https://{HOST}/test/windows/probe.html?id=private",
                                    "label": "private-stuck"}), {"ok": True, "value": None},
                            "a further window")
                platform.wait_report("window-probe", where=lambda r: r["data"]["id"] == "private")
                sh.evaluate(f"location.href = {json.dumps(foreign)}; true",
                            where=lambda url: "id=private" in url)
                check(stuck(sh, lambda url: url == foreign), "the foreign page no longer answers")
            else:
                check(stuck(sh, lambda url: "scenario=storage-mark" in url),
                      "the main window's page no longer answers")
            before = log_lines(sh).count(WATCH_LINE)
            layer_before = len([l for l in sh.stderr().splitlines() if l.startswith("[webshell] ")])
            written = time.monotonic()
            write_marker(folder, now_ms())
            back = platform.wait_report("panel-storage", timeout=30, after=seq)
            took = time.monotonic() - written
            print(f"{name}: the start address showed {took:.2f} s after the sign-out", flush=True)
            check(took < 10, f"the main window came back within 10 s ({took:.2f} s)")
            check_equal(back["data"]["href"], start, "address after the sign-out")
            check_equal(back["data"]["mark"], None, "local storage mark after the sign-out")
            check_equal(back["data"]["cookie"], "", "page cookies after the sign-out")
            check_equal(log_lines(sh).count(WATCH_LINE), before + 1, "watch log lines")
            layer = [l[len("[webshell] "):] for l in sh.stderr().splitlines()
                     if l.startswith("[webshell] ")]
            check_equal(layer[layer_before:], lines, "the layer's lines")
        check_no_secret(sh)


if __name__ == "__main__":
    try:
        {"start": test_start, "watch": test_watch, "stops": test_stops,
         "stuck": test_stuck}[GROUP]()
    finally:
        for proc, _ in _other_window:
            proc.kill()
    finish()
