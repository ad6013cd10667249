#!/usr/bin/python3
"""Page calls through the real shell: the capability table, the dispatcher and its texts.

Run inside tools/e2e-env --display --keyring --platform; argument: the shell binary.
The main window opens the panel page with the scenario ../ipc/calls, which calls commands,
then lets cross-origin frames call on their own, then walks the main window through
pages of other origins (tests/fixtures/pages/ipc/).
"""

import http.server
import json
import os
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import (Platform, Shell, case, check, check_equal, finish, scratch,  # noqa: E402
                       serve_test_page, settings, speech_records)

PAGES = os.path.join(ROOT, "tests", "fixtures", "pages")
SPEECH = os.path.join(ROOT, "tests", "fixtures", "speech")


class PlainPages(http.server.BaseHTTPRequestHandler):
    """The panel host over plain http (port 80): serves the test pages, keeps their reports."""
    reports = []
    lock = threading.Lock()

    def do_GET(self):
        serve_test_page(self, PAGES)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with PlainPages.lock:
            PlainPages.reports.append(json.loads(body or b"null"))
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    binary = sys.argv[1]
    s = settings()
    host, domain, media = s["platform_host"], s["platform_domain"], s["media_host"]
    platform = Platform()
    platform.reset()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 80), PlainPages)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    probe = "/test/ipc/probe.html"
    walk = [f"https://foreign.example{probe}",
            f"http://{host}{probe}",
            f"https://{domain}{probe}",
            f"https://evil-{domain}{probe}",
            f"https://{host}.foreign.example{probe}",
            f"https://deep.sub.{domain}{probe}",
            f"https://{media}{probe}",
            f"https://{host}{probe}"]
    plan = {"frames": [f"https://foreign.example/test/ipc/frame.html",
                       f"https://deep.sub.{domain}/test/ipc/frame.html"],
            "walk": walk}
    start = (f"https://{host}/app/velmar?standalone=1&sv=1.0.0.2&scenario=../ipc/calls&ipc="
             + urllib.parse.quote(json.dumps(plan)))
    speech_log = scratch("ipc-speech.log")
    env = {"PATH": SPEECH + ":" + os.environ.get("PATH", ""), "TOVIK_SPEECH_LOG": speech_log}

    with Shell(binary, args=[start], env=env, name="ipc-shell") as shell:
        shell.wait_window(timeout=60)
        calls = platform.wait_report("ipc-calls", timeout=120)["data"]
        check_calls(calls)
        frames = [platform.wait_report("ipc-frame", where=lambda r, h=h: r["host"] == h)
                  for h in ("foreign.example", f"deep.sub.{domain}")]
        check_frames(frames, domain)
        check_walk(platform, walk, host, domain, media)
        check(shell.proc.poll() is None, "the shell is still running after every call")

    check_speech(speech_records(speech_log))
    server.shutdown()
    finish()


ACL = "Command {} not allowed by ACL"
ARGS = "invalid args `{}` for command `{}`: {}"


def missing(key, command="tts_speak"):
    return ARGS.format(key, command, f"command {command} missing required key {key}")


def mismatch(key, found, expected, command="tts_speak"):
    return ARGS.format(key, command, f"invalid type: {found}, expected {expected}")


def bytes_payload(key, command="tts_speak"):
    return ARGS.format(key, command, f"command {command} expected a value for key {key} "
                                     "but the IPC call used a bytes payload")


# What each call of calls.js must give: ("ok", value) or ("err", text).
EXPECTED = {
    "available": ("ok", True),
    "speak": ("ok", None),
    "speak-lang-rate": ("ok", None),
    "stop": ("ok", None),
    "gate-open": ("ok", None),
    "gate-show": ("ok", None),
    "unknown-key": ("err", ACL.format("no_such_command")),
    "core-close": ("err", ACL.format("plugin:window|close")),
    "core-set-title": ("err", ACL.format("plugin:window|set_title")),
    "capitals": ("err", ACL.format("TTS_SPEAK")),
    "trailing-blank": ("err", ACL.format("tts_speak ")),
    "bare-tts": ("err", ACL.format("tts")),
    "private-window": ("err", "Command pelu_private_window not found"),
    "devtools": ("err", "Command pelu_devtools not found"),
    "missing-text": ("err", missing("text")),
    "lang-before-text": ("err", missing("text")),
    "text-integer": ("err", mismatch("text", "integer `5`", "a string")),
    "text-null": ("err", mismatch("text", "null", "a string")),
    "lang-bool": ("err", mismatch("lang", "boolean `true`", "a string")),
    "rate-string": ("err", mismatch("rate", 'string "1.5"', "f32")),
    "rate-map": ("err", mismatch("rate", "map", "f32")),
    "text-float": ("err", mismatch("text", "floating point `1.5`", "a string")),
    "text-sequence": ("err", mismatch("text", "sequence", "a string")),
    "speak-bytes": ("err", bytes_payload("text")),
    "stop-bytes": ("ok", None),
    "available-bytes": ("ok", True),
    "payload-array": ("err", missing("text")),
    "payload-string": ("err", missing("text")),
    "payload-number": ("err", missing("text")),
    "available-array": ("ok", True),
    "huge-text": ("ok", None),
    "deep-object": ("err", "invalid call arguments: JSON nested deeper than 128 levels"),
    "after-raw": ("ok", True),
}


def check_calls(calls):
    for name, (kind, want) in EXPECTED.items():
        case(f"call {name}")
        got = calls.get(name)
        if not check(got is not None, "no outcome reported"):
            continue
        if kind == "ok":
            check_equal(got, {"ok": True, "value": want}, "outcome")
        else:
            check_equal(got, {"ok": False, "error": want}, "outcome")

    case("core command served by the layer")
    title = calls.get("core-title") or {}
    check(title.get("ok") is True and isinstance(title.get("value"), str),
          f"plugin:window|title passes the table and answers a text: {title}")

    # Raw requests on the channel with no key or a made-up one: refused before their body is
    # read, with a text, and the page API serves on.
    case("raw calls")
    for name in ("raw-wrong-key", "raw-no-key", "raw-invalid-json"):
        check_equal(calls.get(name), {"status": 401, "body": json.dumps("invalid invocation key")}, name)


def check_frames(frames, domain):
    foreign, granted = frames
    case("cross-origin frame on a host the table does not grant")
    check_equal(foreign["data"]["origin"], "https://foreign.example", "frame origin")
    check_equal(foreign["data"]["status"], 403, "status")
    check_equal(foreign["data"]["body"], json.dumps(ACL.format("tts_available")), "refusal")
    case("cross-origin frame on a granted subdomain, without the key")
    check_equal(granted["data"]["origin"], f"https://deep.sub.{domain}", "frame origin")
    check_equal((granted["data"]["status"], granted["data"]["body"]),
                (401, json.dumps("invalid invocation key")), "answer")


def check_walk(platform, walk, host, domain, media):
    refused = {"ok": False, "error": ACL.format("tts_available")}
    gate_refused_acl = {"ok": False, "error": ACL.format("tovik_gate_open")}
    gate_refused = {"ok": False, "error": "gate: not the application's own page"}
    expected = {
        walk[0]: (refused, gate_refused_acl),   # foreign page in the main window
        walk[1]: (refused, gate_refused_acl),   # http on the panel host
        walk[2]: (refused, gate_refused_acl),   # the bare platform domain
        walk[3]: (refused, gate_refused_acl),   # look-alike host
        walk[4]: (refused, gate_refused_acl),   # panel host as a foreign subdomain
        walk[5]: ({"ok": True, "value": True}, gate_refused),  # deep subdomain: granted, untrusted
        walk[6]: ({"ok": True, "value": True}, gate_refused),  # the media host
        walk[7]: ({"ok": True, "value": True}, {"ok": True, "value": None}),  # back on the panel host
    }
    for address in walk:
        case(f"page {address}")
        if address.startswith("http://"):
            report = wait_plain_report(address)
        else:
            host_of = urllib.parse.urlsplit(address).hostname
            try:
                report = platform.wait_report(
                    "ipc-probe", timeout=60,
                    where=lambda r, h=host_of: r["host"] == h)["data"]
            except TimeoutError as e:
                check(False, str(e))
                continue
        if not check(report is not None, "no probe report"):
            continue
        check(report["href"].startswith(address), f"probe ran on {report['href']}")
        check(report["hasPageApi"], "the page API is present")
        want_available, want_gate = expected[address]
        check_equal(report["available"], want_available, "tts_available")
        check_equal(report["gate"], want_gate, "tovik_gate_open")


def wait_plain_report(address, timeout=60):
    import time
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with PlainPages.lock:
            for r in PlainPages.reports:
                if r and r.get("name") == "ipc-probe" and r["data"]["href"].startswith(address):
                    return r["data"]
        time.sleep(0.1)
    return None


def check_speech(records):
    case("speech reached the stand-in only for calls that read their arguments")
    spoken = [args for program, args in records if program == "spd-say" and "--" in args]
    texts = [args[args.index("--") + 1] for args in spoken]
    first = next((a for a in spoken if a[-1] == "hello from the panel"), None)
    # lang and rate given as null read as absent: the default rate and no language option.
    check_equal(first, ["-r", "0", "--", "hello from the panel"], "the first speak")
    check("second" in texts, "the speak with lang and rate was spoken")
    second = next((a for a in spoken if a[-1] == "second"), [])
    check_equal(second[:4], ["-r", "50", "-l", "de"], "rate and language options")
    check(not any(t.startswith("never spoken") for t in texts), f"no refused call spoke: {texts}")
    check("y" * 400 in texts, "the huge text was cut to 400 characters and spoken")


if __name__ == "__main__":
    main()
