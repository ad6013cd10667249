#!/usr/bin/python3
"""A frame of a granted origin inside the panel page, holding the channel's key, calls the
commands that judge their caller: each refuses it, while the panel page itself gets through.

Run inside tools/e2e-env --display --keyring --platform; argument: the known_key_shell
program (the shell's own context and dispatcher with a key the test chooses, since no page can
learn the real shell's key any more).
"""

import json
import os
import secrets
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import Platform, Shell, case, check, check_equal, finish, settings  # noqa: E402

SPEECH = os.path.join(ROOT, "tests", "fixtures", "speech")

GATE = "gate: not the application's own page"
CLEARS = "[tovik-signin] forget: this app clears its cookies now"

# command: (what the granted frame gets, what the panel page itself gets); the frame's
# answers are (status, body), the page's {ok, value | error}.
ROWS = {
    "tts_available": ((200, "true"), None),  # the frame did get through the channel
    "tovik_gate_open": ((400, json.dumps(GATE)), {"ok": True, "value": None}),
    "tovik_gate_show": ((400, json.dumps(GATE)), {"ok": True, "value": None}),
    # The page's state comes first: the frame's mint stored nothing. The test platform takes
    # any access token, so the page's own mint succeeds; the made-up ticket is refused.
    "tovik_signin_state": ((400, '"no"'), {"ok": True, "value": {"signed_in": False}}),
    "tovik_signin_mint": ((400, '"no"'), {"ok": True, "value": True}),
    "tovik_signin_share": ((400, '"no"'), {"ok": False, "error": "refused"}),
    "tovik_signin_forget_here": ((400, '"no"'), None),  # the page's own: seen in the log
}


def main():
    program = sys.argv[1]
    s = settings()
    key = secrets.token_hex(32)
    frame = f"https://{s['media_host']}/test/ipc/caller.html"
    start = (f"https://{s['platform_host']}/app/velmar?scenario=" +
             urllib.parse.quote("../ipc/frames", safe="") +
             "&key=" + key + "&frame=" + urllib.parse.quote(frame, safe=""))
    platform = Platform()
    platform.reset()
    env = {"PATH": SPEECH + ":" + os.environ.get("PATH", ""),
           "TOVIK_SPEECH_LOG": os.path.join(os.environ.get("TOVIK_E2E_DIR", "/tmp"), "speech.log")}
    with Shell(program, args=[key, start], env=env, name="known-key-shell") as shell:
        shell.wait_window(timeout=60)
        framed = platform.wait_report("ipc-caller-frame", timeout=90)["data"]
        log_after_frame = open(shell.err_path, encoding="utf-8", errors="replace").read()
        top = platform.wait_report("ipc-top-calls", timeout=90)["data"]
        deadline = time.monotonic() + 30
        while CLEARS not in open(shell.err_path, encoding="utf-8", errors="replace").read() \
                and time.monotonic() < deadline:
            time.sleep(0.2)
        log = open(shell.err_path, encoding="utf-8", errors="replace").read()
        alive = shell.proc.poll() is None

    case("the frame calls from its own origin")
    check_equal(framed["origin"], f"https://{s['media_host']}", "frame origin")
    for command, (from_frame, from_top) in ROWS.items():
        case(f"{command} from the granted frame")
        got = framed["results"].get(command) or {}
        check_equal((got.get("status"), got.get("body")), from_frame, "answer")
        if from_top is not None:
            case(f"{command} from the panel page")
            check_equal(top.get(command), from_top, "answer")
    case("forget here")
    check(CLEARS not in log_after_frame, "the frame's forget here cleared nothing")
    check(CLEARS in log, "the panel page's own forget here got through and cleared")
    check(alive, "the shell still runs")
    finish()


if __name__ == "__main__":
    main()
