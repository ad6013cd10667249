#!/usr/bin/python3
"""The command-line sign-in flags, through the real binary, with no display.

    flags_test.py BINARY KEYRING_PROBE

Runs inside tools/e2e-env --keyring --platform: the real gnome-keyring holds the shared
record, the test platform answers the sign-out's logout request. Each row runs the shell once
with its own sign-in directory.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from signin_e2e import (REFRESH, USER, BareBus, Entry, LockHolder, check_no_secrets,  # noqa: E402
                        now_ms, read_marker, stored_record)
from tovik_e2e import Platform, case, check, check_equal, finish, scratch, settings  # noqa: E402

BINARY, PROBE = sys.argv[1], sys.argv[2]
STATE, SIGNOUT = "--tovik-signin-state", "--tovik-signout"
SIGNED_IN = "shared sign-in: signed in\n"
SIGNED_OUT = "shared sign-in: signed out\n"
REMOVED = "shared sign-in: signed out (record removed)\n"
NO_RECORD = "shared sign-in: signed out (no record)\n"
GOES_ON = "error while running tovik desktop shell: "  # start-up went on and found no display

# name, arguments, stored record?, setting: "bare-bus" | "locked" | "linked" | "switch-off" | None,
# then what must come of it: stdout, stderr (None: start-up went on), exit code, record after,
# marker written, logout requests.
ROWS = [
    ("state with a record", [STATE], True, None, SIGNED_IN, "", 0, True, False, 0),
    ("state with no record", [STATE], False, None, SIGNED_OUT, "", 0, False, False, 0),
    ("state with no Secret Service on the bus", [STATE], True, "bare-bus",
     SIGNED_OUT, "", 0, True, False, 0),
    ("both flags, state first", [STATE, SIGNOUT], True, None, SIGNED_IN, "", 0, True, False, 0),
    ("both flags, sign-out first", [SIGNOUT, STATE], True, None, SIGNED_IN, "", 0, True, False, 0),
    ("state after a panel address", ["PANEL", STATE], True, None,
     SIGNED_IN, "", 0, True, False, 0),
    ("sign-out with a record", [SIGNOUT], True, None, REMOVED, "", 0, False, True, 1),
    ("sign-out given twice", [SIGNOUT, SIGNOUT], True, None, REMOVED, "", 0, False, True, 1),
    ("sign-out after a panel address", ["PANEL", SIGNOUT], True, None,
     REMOVED, "", 0, False, True, 1),
    ("sign-out with no record", [SIGNOUT], False, None, NO_RECORD, "", 0, False, True, 0),
    ("sign-out with the shared sign-in switched off", [SIGNOUT], True, "switch-off",
     REMOVED, "", 0, False, True, 1),
    ("sign-out while another process holds the lock", [SIGNOUT], True, "locked",
     "", "shared sign-in: sign-out failed (busy)\n", 2, True, False, 0),
    # No wait cures a lock that cannot be made; the flag's line stays the same all the same.
    ("sign-out where the sign-in directory is a link", [SIGNOUT], True, "linked",
     "", "shared sign-in: sign-out failed (busy)\n", 2, True, False, 0),
    ("sign-out with no Secret Service on the bus", [SIGNOUT], True, "bare-bus",
     "", "shared sign-in: sign-out failed (no-vault)\n", 2, True, False, 0),
    ("sign-out with a value is no flag", ["--tovik-signout=1"], True, None,
     "", None, None, True, False, 0),
    ("sign-out in upper case is no flag", ["--TOVIK-SIGNOUT"], True, None,
     "", None, None, True, False, 0),
    ("sign-out with one dash is no flag", ["-tovik-signout"], True, None,
     "", None, None, True, False, 0),
    ("state with a value is no flag", ["PANEL", "--tovik-signin-state=yes"], True, None,
     "", None, None, True, False, 0),
]


def run_row(entry, platform, index, row):
    name, args, with_record, setting, out, err, code, record_after, marker, logouts = row
    case(name)
    folder = scratch(f"signin-flags-{index}")
    panel = f"https://{settings()['platform_host']}/app/velmar?standalone=1&sv=1.0.0.2&row={index}"
    args = [panel if a == "PANEL" else a for a in args]
    platform.reset()
    platform.set_state(**{"signin.refresh_tokens": {REFRESH: USER}})
    entry.clear()
    if with_record:
        entry.store(stored_record(refresh=REFRESH))
    env = dict(os.environ, TOVIK_SIGNIN_DIR=folder)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "TOVIK_SHARED_SIGNIN"):
        env.pop(key, None)
    if setting == "switch-off":
        env["TOVIK_SHARED_SIGNIN"] = "0"
    if setting == "linked":
        os.makedirs(folder + "-real", mode=0o700)
        os.symlink(folder + "-real", folder)

    def run():
        return subprocess.run([BINARY, *args], capture_output=True, env=env, timeout=60,
                              stdin=subprocess.DEVNULL)

    before = now_ms()
    if setting == "bare-bus":
        with BareBus() as bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
            done = run()
    elif setting == "locked":
        with LockHolder(folder):
            done = run()
    else:
        done = run()
    stdout, stderr = done.stdout.decode(), done.stderr.decode()

    check_equal(stdout, out, "standard output")
    if err is None:
        check(GOES_ON in stderr, f"start-up went on past the flags: stderr {stderr[-300:]!r}")
        check(done.returncode != 0, f"no window could open, yet exit code {done.returncode}")
    else:
        check_equal(stderr, err, "standard error")
        check_equal(done.returncode, code, "exit code")
    check_equal(entry.present(), record_after, "a record is stored afterwards")
    written = read_marker(folder)
    if marker:
        check(written is not None and written >= before, f"sign-out marker {written} >= {before}")
    else:
        check_equal(written, None, "sign-out marker")
    got_logouts = platform.state().get("signin.logouts", [])
    check_equal(got_logouts, [USER] * logouts, "users signed out everywhere on the platform")
    check_no_secrets(stderr, name)


def main():
    entry = Entry(PROBE)
    platform = Platform()
    for index, row in enumerate(ROWS):
        run_row(entry, platform, index, row)
    finish()


if __name__ == "__main__":
    main()
