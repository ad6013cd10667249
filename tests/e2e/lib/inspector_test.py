#!/usr/bin/python3
"""The harness's way into the page, WebKit's inspector, on the real shell.

Run inside tools/e2e-env --display --platform; argument: the shell binary. An evaluation is
answered however many came before it, while the page navigates, after one that outlasted its
time, and by a shell that follows another on the same inspector port.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tovik_e2e import (Platform, Shell, case, check, check_equal,  # noqa: E402
                       default_start_address, finish)

BINARY = sys.argv[1]
START = default_start_address()
platform = Platform()


def shell(name):
    return Shell(BINARY, args=[START], env={"TOVIK_SHARED_SIGNIN": "0"}, inspect=True, name=name)


def answered(sh, expression):
    """(value, None), or (None, the error) when the evaluation failed."""
    try:
        return sh.evaluate(expression, timeout=10), None
    except Exception as e:  # noqa: BLE001 - the failure is what the check reports
        return None, e


platform.reset()
with shell("shell-first") as sh:
    platform.wait_report("panel-load", timeout=60)

    case("evaluations one after another are all answered, each with its own value")
    got, errors = [], []
    for i in range(200):
        value, error = answered(sh, f"{i} * 3")
        got.append(value)
        if error:
            errors.append(f"{i}: {error!r}")
    check_equal(errors[:3], [], f"failed evaluations (of {len(errors)})")
    check_equal(got, [i * 3 for i in range(200)], "values")

    case("what an evaluation gives back")
    rows = [("'text'", "text"),
            ("({a: [1, null], b: true})", {"a": [1, None], "b": True}),
            ("undefined", None),
            ("location.origin", START.split("/app/")[0])]
    for expression, want in rows:
        check_equal(answered(sh, expression), (want, None), expression)
    value, error = answered(sh, "throw new Error('thrown in the page')")
    check(isinstance(error, RuntimeError) and "thrown in the page" in str(error),
          f"a thrown error: {error!r}")

    case("an evaluation that outlasts its time leaves the next one answered")
    t0 = time.monotonic()
    try:
        sh.evaluate("var end = Date.now() + 1500; while (Date.now() < end) {} 'late'", timeout=0.5)
        check(False, "the busy page answered within 0.5 s")
    except TimeoutError:
        check(time.monotonic() - t0 < 1.4, f"gave up after {time.monotonic() - t0:.2f}s")
    check_equal(answered(sh, "'next'"), ("next", None), "the evaluation after it")

    case("reads while the page navigates are answered by the page before or after")
    seq = platform.last_report_seq()
    plain = START.split("/app/")[0] + "/test/plain.html"
    check_equal(answered(sh, f"location.assign({plain!r}); true"), (True, None), "navigating")
    seen, errors = [], []
    deadline = time.monotonic() + 20
    while (not seen or seen[-1] != plain) and time.monotonic() < deadline:
        value, error = answered(sh, "location.href")
        seen.append(value)
        if error:
            errors.append(repr(error))
    check_equal(errors, [], "failed reads")
    check_equal(set(seen) - {START, plain}, set(), "addresses read")
    check_equal(seen[-1], plain, "the last read")
    platform.wait_report("page-load", after=seq)
    check_equal(answered(sh, "document.title"), ("Test page", None), "after the load")

seq = platform.last_report_seq()
with shell("shell-second") as sh:
    case("a shell started after another on the same inspector port is reached afresh")
    platform.wait_report("panel-load", after=seq, timeout=60)
    check_equal(answered(sh, "location.href"), (START, None), "the second shell's page")

finish()
