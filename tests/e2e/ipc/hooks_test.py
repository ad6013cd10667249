#!/usr/bin/python3
"""The channel's key never reaches page script, whatever the page hooked before it called.

Run inside tools/e2e-env --display --platform; argument: the shell binary. The panel page
runs the scenario ../ipc/hooks (tests/fixtures/pages/ipc/hooks.js): a table of hooks on
fetch, Request, Headers, Response, Object.prototype, the array iterator, JSON.stringify,
String, encodeURIComponent and Promise.prototype.then, then calls through the page API.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import Platform, Shell, case, check, check_equal, finish, settings  # noqa: E402

SPEECH = os.path.join(ROOT, "tests", "fixtures", "speech")
# The layer's keys are 32 random bytes in lower-case hex; nothing else in the page is.
KEY_SHAPE = re.compile(r"[0-9a-f]{64}")


def main():
    binary = sys.argv[1]
    host = settings()["platform_host"]
    platform = Platform()
    platform.reset()
    start = f"https://{host}/app/velmar?standalone=1&sv=1.0.0.2&scenario=..%2Fipc%2Fhooks"
    env = {"PATH": SPEECH + ":" + os.environ.get("PATH", ""),
           "TOVIK_SPEECH_LOG": os.path.join(os.environ.get("TOVIK_E2E_DIR", "/tmp"), "speech.log")}
    with Shell(binary, args=[start], env=env, name="hooks-shell") as shell:
        shell.wait_window(timeout=60)
        data = platform.wait_report("ipc-hooks", timeout=90)["data"]
        alive = shell.proc.poll() is None
    seen = data["seen"]
    hooks = {entry["hook"] for entry in seen}

    case("the hooks see what passes through them")
    check(any("page-own-marker" in e["saw"] for e in seen if e["hook"] == "set Tovik-Invoke-Key"),
          "a setter on Object.prototype saw the page's own header")
    check(any("page-own-marker" in e["saw"] for e in seen if e["hook"] == "fetch"),
          "the fetch hook saw the page's own request")
    check("get cache" in hooks, "a getter on Object.prototype saw the page's own fetch options")

    case("the key is in nothing the page saw")
    leaks = [e for e in seen if KEY_SHAPE.search(e["saw"])]
    check_equal(leaks, [], "hooked values holding a key")

    case("calls answer or fail cleanly")
    out = data["outcomes"]
    check_equal(out.get("available"), {"ok": True, "value": True}, "tts_available")
    check_equal(out.get("speak"), {"ok": True, "value": None}, "tts_speak")
    check_equal(out.get("refused"), {"ok": False, "error": "Command no_such_command not allowed by ACL"},
                "an ungranted name")
    check_equal(out.get("bytes"), {"ok": True, "value": None}, "tts_stop with raw bytes")
    listen = out.get("listen") or {}
    check(listen.get("ok") is True and isinstance(listen.get("value"), int), f"event listen: {listen}")
    check(alive, "the shell still runs")
    finish()


if __name__ == "__main__":
    main()
