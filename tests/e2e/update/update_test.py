#!/usr/bin/python3
"""Self-update from the panel page, in the real shell, down to the started installer.

Run inside tools/e2e-env --display --keyring --platform; arguments: the shell binary and a
scenario:
  deb       refusals first (no download, bad base64, incomplete, size mismatch, an argument
            error, unsigned, tampered, an .exe that cannot run), then a signed .deb in chunks,
            handed to the xdg-open stand-in; the shell ends with 0 about 0.9 s later
  appimage  a signed .AppImage (a small script) made executable and started; the shell ends
            with 0 about 0.9 s later
The page (tests/fixtures/pages/scenarios/update.js) runs the plan the test puts on the platform.
Installers are signed at test time with the test publisher key (tests/fixtures/update/sign.py).
"""

import base64
import os
import shutil
import stat
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "update")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
sys.path.insert(0, FIXTURES)
from sign import new_key, signed  # noqa: E402
from tovik_e2e import Platform, Shell, case, check, check_equal, finish, scratch, settings  # noqa: E402

REFUSED = "installer signature is not valid"
EXIT_DELAY = 0.9


def b64(data):
    return base64.b64encode(data).decode()


def begin(filename, total=None):
    args = {"filename": filename}
    if total is not None:
        args["total"] = total
    return {"call": "tovik_update_begin", "args": args}


def chunk(text):
    return {"call": "tovik_update_chunk", "args": {"data": text}}


INSTALL = {"call": "tovik_update_install", "args": {}}


def percent(received, total):
    if total == 0:
        return -1
    share = received / total * 100
    whole = int(share)
    return min(100, whole + 1 if share - whole >= 0.5 else whole)


def progress(received, total):
    return f'{{"received":{received},"total":{total},"percent":{percent(received, total)}}}'


def records(path):
    """[(start time, [arguments])] of the stand-in's calls."""
    try:
        with open(path, "rb") as f:
            fields = f.read().split(b"\0")
    except OSError:
        return []
    out, i = [], 0
    while i + 1 < len(fields):
        when, count = float(fields[i]), int(fields[i + 1])
        out.append((when, [a.decode("utf-8", "replace") for a in fields[i + 2:i + 2 + count]]))
        i += 2 + count
    return out


class Run:
    """One shell on the update scenario page, with its own temporary directory and record."""

    def __init__(self, binary, name, steps):
        self.platform = Platform()
        self.platform.reset()
        self.platform.set_state(**{"update.plan": {"steps": steps}})
        self.steps = steps
        self.tmp = scratch(f"tmp-{name}")
        os.makedirs(self.tmp, exist_ok=True)
        self.record = scratch(f"record-{name}")
        stand_ins = scratch(f"bin-{name}")
        os.makedirs(stand_ins, exist_ok=True)
        shutil.copy2(os.path.join(FIXTURES, "xdg-open"), os.path.join(stand_ins, "xdg-open"))
        address = f"https://{settings()['platform_host']}/app/velmar?scenario=update"
        env = {"PATH": stand_ins + ":" + os.environ.get("PATH", ""), "TMPDIR": self.tmp,
               "TOVIK_UPDATE_RECORD": self.record, "TOVIK_SHARED_SIGNIN": "0"}
        self.shell = Shell(binary, args=[address], env=env, name=f"shell-{name}")
        self.exited = None

    def update_dir(self):
        return os.path.join(self.tmp, "tovik-update")

    def answers(self, timeout=120):
        """The page's answer to every step, in order."""
        last = len(self.steps) - 1
        self.platform.wait_report("update-step", timeout=timeout,
                                  where=lambda r: r["data"]["index"] == last)
        got = sorted((r["data"] for r in self.platform.reports("update-step")),
                     key=lambda d: d["index"])
        return [(d["ok"], d["value"]) for d in got]

    def progress_texts(self):
        got = sorted((r["data"] for r in self.platform.reports("update-progress")),
                     key=lambda d: d["index"])
        return [d["text"] for d in got]

    def wait_exit(self, timeout=20):
        """(exit code, time it was first seen), or (None, None) while the shell still runs."""
        if self.exited is None:
            deadline = time.monotonic() + timeout
            while self.shell.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            if self.shell.proc.poll() is not None:
                self.exited = (self.shell.proc.returncode, time.time())
        return self.exited or (None, None)

    def wait_record(self, timeout=5):
        deadline = time.monotonic() + timeout
        while not records(self.record) and time.monotonic() < deadline:
            time.sleep(0.01)
        return records(self.record)


def check_answers(got, want):
    check_equal(len(got), len(want), "number of answers")
    for i, ((ok, value), (want_ok, want_value)) in enumerate(zip(got, want)):
        check_equal((ok, value), (want_ok, want_value), f"answer to step {i}")


def check_quiet_installer(run):
    out = run.shell.stderr() + open(run.shell.out_path, encoding="utf-8", errors="replace").read()
    check("stand-in" not in out and "installer says" not in out,
          "the installer's output went to the null device, not to the shell's")


def check_exit_after(run, started):
    code, ended = run.wait_exit()
    check_equal(code, 0, "the shell's exit code")
    if ended is not None and started is not None:
        delay = ended - started
        check(EXIT_DELAY - 0.05 <= delay <= EXIT_DELAY + 1.6,
              f"the shell ended {delay:.3f} s after the installer started, want about {EXIT_DELAY}")


def deb(binary):
    publisher_bytes = bytes((i * 37 + 11) & 0xFF for i in range(4096 - 74))
    package = signed(publisher_bytes)
    total = len(package)  # 4096
    unsigned = bytes(range(256)) * 2
    tampered = bytearray(signed(unsigned))
    tampered[100] ^= 0x01
    stranger = signed(unsigned, new_key(scratch("stranger.pem")))
    runnable = signed(b"#!/bin/sh\necho 'installer says hi'\n")
    pieces = [package[:1024], package[1024:2024], package[2024:4072], package[4072:]]
    # A MIME-style piece with line breaks, and an empty piece, which still counts.
    wrapped = b64(pieces[1])
    wrapped = "\r\n".join(wrapped[i:i + 76] for i in range(0, len(wrapped), 76))

    steps = [
        INSTALL, chunk("Zm9v"), chunk("Zm9v-"),
        begin("x.deb", -1),
        begin("C:\\Users\\me\\Downloads\\Tovik Setup.deb", total), INSTALL,
        begin("over.deb", 4), chunk("Zm9vYmFy"), INSTALL,
        begin("plain.deb"), chunk(b64(unsigned)), INSTALL,
        begin("tampered.deb", len(tampered)), chunk(b64(bytes(tampered))), INSTALL,
        begin("stranger.deb"), chunk(b64(stranger)), INSTALL,
        begin("Setup.exe", len(runnable)), chunk(b64(runnable)), INSTALL,
        begin("C:\\Users\\me\\Downloads\\Tovik Setup.deb", total),
        chunk(b64(pieces[0])), chunk(wrapped), chunk(""), chunk(b64(pieces[2])),
        chunk(b64(pieces[3]) + "=ignored-after-padding"), INSTALL,
    ]
    run = Run(binary, "deb", steps)
    d = run.update_dir()
    final = os.path.join(d, "TovikSetup.deb")
    with run.shell:
        got = run.answers()
        run.wait_record()
        run.wait_exit()

    case("refusals, each with its own text, and nothing started for any of them")
    argument_error = ("invalid args `total` for command `tovik_update_begin`: "
                      "invalid value: integer `-1`, expected u64")
    check_answers(got, [
        (False, "no download in progress"), (False, "no download in progress"),
        (False, "bad base64"),
        (False, argument_error),
        (True, final), (False, "incomplete download"),
        (True, os.path.join(d, "over.deb")), (True, 6), (False, "size mismatch"),
        (True, os.path.join(d, "plain.deb")), (True, len(unsigned)), (False, REFUSED),
        (True, os.path.join(d, "tampered.deb")), (True, len(tampered)), (False, REFUSED),
        (True, os.path.join(d, "stranger.deb")), (True, len(stranger)), (False, REFUSED),
        (True, os.path.join(d, "Setup.exe")), (True, len(runnable)),
        (False, "Failed to start installer: Permission denied (os error 13)"),
        (True, final), (True, 1024), (True, 2024), (True, 2024), (True, 4072), (True, 4096),
        (True, final),
    ])
    check(not os.path.exists(os.path.join(d, "x.deb")), "an argument error created no file")
    check_equal(stat.S_IMODE(os.stat(os.path.join(d, "Setup.exe")).st_mode) & 0o111, 0,
                "execute bits of the .exe that could not start")
    with open(os.path.join(d, "Setup.exe"), "rb") as f:
        check_equal(f.read(), runnable, "the .exe after its failed start (signed, whole again)")

    case("progress: one event per piece, keys in order, no total gives -1")
    check_equal(run.progress_texts(), [
        progress(6, 4),
        progress(len(unsigned), 0),
        progress(len(tampered), len(tampered)),
        progress(len(stranger), 0),
        progress(len(runnable), len(runnable)),
        progress(1024, total), progress(2024, total), progress(2024, total),
        progress(4072, total), progress(4096, total),
    ], "progress texts the page received")
    check_equal(progress(1024, total), '{"received":1024,"total":4096,"percent":25}',
                "the example text")

    case("the signed .deb goes to xdg-open as the publisher's bytes, then the shell ends")
    calls = records(run.record)
    check_equal([c[1] for c in calls], [[final]], "xdg-open calls")
    with open(final, "rb") as f:
        check_equal(f.read() == publisher_bytes, True, "the handed-over file is the publisher's bytes")
    check_exit_after(run, calls[0][0] if calls else None)
    check_quiet_installer(run)


def appimage(binary):
    script = ("#!/bin/sh\n"
              "printf '%s\\0' \"$(date +%s.%N)\" \"$#\" \"$@\" >>\"$TOVIK_UPDATE_RECORD\"\n"
              "echo 'installer says hi'\necho 'installer says hi' >&2\n").encode()
    image = signed(script)
    steps = [begin("tovik-velmar-1.1.AppImage"), chunk(b64(image)), INSTALL]
    run = Run(binary, "appimage", steps)
    path = os.path.join(run.update_dir(), "tovik-velmar-1.1.AppImage")
    with run.shell:
        got = run.answers()
        calls = run.wait_record()
        run.wait_exit()
    case("the AppImage is made executable, started without arguments, and the shell ends")
    check_answers(got, [(True, path), (True, len(image)), (True, path)])
    check_equal(run.progress_texts(), [progress(len(image), 0)], "progress texts")
    check_equal(oct(stat.S_IMODE(os.stat(path).st_mode)), oct(0o755), "mode of the AppImage")
    with open(path, "rb") as f:
        check_equal(f.read(), script, "the started file (the trailer cut off)")
    check_equal([c[1] for c in calls], [[]], "the AppImage's own record of its arguments")
    check_exit_after(run, calls[0][0] if calls else None)
    check_quiet_installer(run)


def main():
    binary, scenario = sys.argv[1:3]
    {"deb": deb, "appimage": appimage}[scenario](binary)
    errors = [r["data"] for r in Platform().reports("update-error")]
    check_equal(errors, [], "scenario errors in the page")
    finish()


if __name__ == "__main__":
    main()
