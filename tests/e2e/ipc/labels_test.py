#!/usr/bin/python3
"""Window labels and the local fallback page against the capability table and the gate.

Run inside tools/e2e-env --display --platform; argument: the labelled_windows program, an
application of the shell's own context and dispatcher that opens windows with chosen labels
directly, so that every label can be tried on every address in one run.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import Platform, Shell, case, check, check_equal, finish, settings  # noqa: E402

SPEECH = os.path.join(ROOT, "tests", "fixtures", "speech")
ACL = "Command {} not allowed by ACL"
GATE = "gate: not the application's own page"


def main():
    program = sys.argv[1]
    host = settings()["platform_host"]
    page = f"https://{host}/test/plain.html"
    granted = {"ok": True, "value": True}
    untrusted = {"ok": False, "error": GATE}
    refused = ({"ok": False, "error": ACL.format("tts_available")},
               {"ok": False, "error": ACL.format("tovik_gate_open")})
    rows = {
        # label: (address, tts_available, tovik_gate_open)
        "main": ("local", granted, untrusted),  # the fallback page is local: granted, not trusted
        "Main": (page, *refused),
        "tovik-game": (page, *refused),
        "main-x": (page, *refused),
        "tovik-battle-x": (page, granted, untrusted),
        "tovik-battle-": (page, granted, untrusted),
        "private-": (page, granted, untrusted),
        "private-room-2": (page, granted, untrusted),
    }
    platform = Platform()
    platform.reset()
    args = [f"https://{host}/__report"] + [f"{label}={row[0]}" for label, row in rows.items()]
    # The stand-ins record into this run's scratch folder, never into the source tree.
    env = {"PATH": SPEECH + ":" + os.environ.get("PATH", ""),
           "TOVIK_SPEECH_LOG": os.path.join(os.environ.get("TOVIK_E2E_DIR", "/tmp"), "speech.log")}
    with Shell(program, args=args, env=env, name="labelled-windows") as shell:
        for label, (address, available, gate) in rows.items():
            case(f"window {label!r} on {address}")
            try:
                report = platform.wait_report("ipc-label", timeout=60,
                                              where=lambda r, l=label: r["data"]["label"] == l)
            except TimeoutError as e:
                check(False, str(e))
                continue
            data = report["data"]
            want_scheme = "tovik:" if address == "local" else "https:"
            check(data["href"].startswith(want_scheme), f"page {data['href']}")
            check(data["hasPageApi"], "the page API is present")
            check_equal(data["available"], available, "tts_available")
            check_equal(data["gate"], gate, "tovik_gate_open")
        check(shell.proc.poll() is None, "the application still runs")
    finish()


if __name__ == "__main__":
    main()
