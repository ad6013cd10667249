#!/usr/bin/python3
"""Self-update from the panel page, in the real shell, down to the started installer.

Run inside tools/e2e-env --display --keyring --platform; arguments: the shell binary and a
scenario. The shell runs as users get it, the shared sign-in on.
  deb       refusals first (no download, bad base64, incomplete, size mismatch, an argument
            error, unsigned, tampered, another publisher), then a signed .deb in chunks, handed
            to the xdg-open stand-in as a private copy of the publisher's bytes; the shell ends
            with 0 about 0.9 s later
  handover  a signed .deb installed, then the same name begun again and unsigned bytes sent,
            both refused; the download is rewritten in place with unsigned bytes before the
            package handler reads its file, and the handler gets the signed bytes
  appimage  a signed .AppImage (a script) made executable and started, then the same name begun
            again with other bytes, refused; the AppImage reads its own file 0.5 s later and
            finds the verified bytes
  msi       a signed .msi that the system cannot run: the start fails with the system's text,
            the download stays whole, and the shell keeps running
  repeat    a signed .deb installed ten times in a row: one answer is the path, nine are refused,
            one private copy is made and one program started
The page (tests/fixtures/pages/scenarios/update.js) runs the plan the test puts on the platform.
Installers are signed at test time with the test publisher key (tests/fixtures/update/sign.py);
what the shell starts is the stand-in tests/fixtures/update/record-start, which records how it
was started, its descriptors, and the file it was handed.
"""

import base64
import hashlib
import json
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
STARTING = "an installer is already starting"
RECORDER = os.path.join(FIXTURES, "record-start")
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
    """The stand-in's records, in the order they were written."""
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def digest(data):
    return "nothing" if data is None else f"{len(data)} bytes, SHA-256 {hashlib.sha256(data).hexdigest()[:16]}"


def handed_bytes(record):
    return None if record["bytes"] is None else base64.b64decode(record["bytes"])


class Run:
    """One shell on the update scenario page, with its own temporary directory and record."""

    def __init__(self, binary, name, steps, read_delay=0, read_after=""):
        self.platform = Platform()
        self.platform.reset()
        self.platform.set_state(**{"update.plan": {"steps": steps}})
        self.steps = steps
        self.tmp = scratch(f"tmp-{name}")
        os.makedirs(self.tmp, exist_ok=True)
        self.record = scratch(f"record-{name}")
        stand_ins = scratch(f"bin-{name}")
        os.makedirs(stand_ins, exist_ok=True)
        shutil.copy2(RECORDER, os.path.join(stand_ins, "xdg-open"))
        address = f"https://{settings()['platform_host']}/app/velmar?scenario=update"
        env = {"PATH": stand_ins + ":" + os.environ.get("PATH", ""), "TMPDIR": self.tmp,
               "TOVIK_UPDATE_RECORD": self.record, "TOVIK_UPDATE_READ_DELAY": str(read_delay),
               "TOVIK_UPDATE_READ_AFTER": read_after}
        self.shell = Shell(binary, args=[address], env=env, name=f"shell-{name}")
        self.exited = None

    def update_dir(self):
        return os.path.join(self.tmp, "tovik-update")

    def copies(self):
        """The private copies' directories in the update directory."""
        return sorted(e for e in os.listdir(self.update_dir()) if e.startswith(".install-"))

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
        """(exit code, CLOCK_BOOTTIME it was first seen at), or (None, None) while the shell
        still runs."""
        if self.exited is None:
            deadline = time.monotonic() + timeout
            while self.shell.proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.005)
            if self.shell.proc.poll() is not None:
                self.exited = (self.shell.proc.returncode, time.clock_gettime(time.CLOCK_BOOTTIME))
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
    check("stand-in" not in out, "the started program's output went to the null device")


def check_exit_after(run, started):
    code, ended = run.wait_exit()
    check_equal(code, 0, "the shell's exit code")
    if ended is not None and started is not None:
        delay = ended - started
        check(EXIT_DELAY - 0.05 <= delay <= EXIT_DELAY + 1.6,
              f"the shell ended {delay:.3f} s after the installer started, want about {EXIT_DELAY}")


def check_started(run, record, want_bytes, mode):
    """The stand-in was started clean on a private copy holding exactly `want_bytes`, which
    outlives the shell."""
    handed = record["file"]
    got = handed_bytes(record)
    check(got == want_bytes, f"the started program read {digest(got)}, want the verified "
                             f"{digest(want_bytes)} ({record['error'] or 'read'})")
    check_equal(sorted(record["fds"], key=int), ["0", "1", "2"], "descriptors of the started program")
    check_equal([record["fds"].get("1"), record["fds"].get("2")], ["/dev/null", "/dev/null"],
                "standard output and error of the started program")
    private = os.path.dirname(handed)
    check_equal(os.path.dirname(private), run.update_dir(), "the copy's directory is in the update directory")
    check(os.path.basename(private).startswith("."), f"no installer name can name {private}")
    info = os.lstat(private)
    check(stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid(), f"{private} is this user's directory")
    check_equal(oct(stat.S_IMODE(info.st_mode)), oct(0o700), "mode of the copy's directory")
    check_equal(oct(stat.S_IMODE(os.lstat(handed).st_mode)), oct(mode), "mode of the copy")
    with open(handed, "rb") as f:
        check_equal(f.read() == want_bytes, True, "the copy still holds the verified bytes after the exit")


def deb(binary):
    publisher_bytes = bytes((i * 37 + 11) & 0xFF for i in range(4096 - 74))
    package = signed(publisher_bytes)
    total = len(package)  # 4096
    unsigned = bytes(range(256)) * 2
    tampered = bytearray(signed(unsigned))
    tampered[100] ^= 0x01
    stranger = signed(unsigned, new_key(scratch("stranger.pem")))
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
        begin("C:\\Users\\me\\Downloads\\Tovik Setup.deb", total),
        chunk(b64(pieces[0])), chunk(wrapped), chunk(""), chunk(b64(pieces[2])),
        chunk(b64(pieces[3]) + "=ignored-after-padding"), INSTALL,
    ]
    run = Run(binary, "deb", steps)
    d = run.update_dir()
    final = os.path.join(d, "TovikSetup.deb")
    with run.shell:
        got = run.answers()
        calls = run.wait_record()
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
        (True, final), (True, 1024), (True, 2024), (True, 2024), (True, 4072), (True, 4096),
        (True, final),
    ])
    check(not os.path.exists(os.path.join(d, "x.deb")), "an argument error created no file")
    check_equal(oct(stat.S_IMODE(os.stat(d).st_mode)), oct(0o700), "mode of the update directory")

    case("progress: one event per piece, keys in order, no total gives -1")
    check_equal(run.progress_texts(), [
        progress(6, 4),
        progress(len(unsigned), 0),
        progress(len(tampered), len(tampered)),
        progress(len(stranger), 0),
        progress(1024, total), progress(2024, total), progress(2024, total),
        progress(4072, total), progress(4096, total),
    ], "progress texts the page received")
    check_equal(progress(1024, total), '{"received":1024,"total":4096,"percent":25}',
                "the example text")

    case("the signed .deb goes to xdg-open as a private copy of the publisher's bytes")
    check_equal(len(calls), 1, "xdg-open calls")
    if calls:
        check_equal(os.path.basename(calls[0]["file"]), "TovikSetup.deb", "the name handed over")
        check_equal(calls[0]["args"], [calls[0]["file"]], "xdg-open's arguments")
        check_started(run, calls[0], publisher_bytes, 0o444)
    with open(final, "rb") as f:
        check_equal(f.read() == package, True, "the download itself is left as it was received")
    entries = sorted(e for e in os.listdir(d) if e.startswith("."))
    check_equal(len(entries), 1, "copies in the update directory (refused ones are removed)")
    check_exit_after(run, calls[0]["time"] if calls else None)
    check_quiet_installer(run)


def handover(binary):
    publisher_bytes = b"the publisher's package " * 200
    package = signed(publisher_bytes)
    unsigned = b"somebody else's package " * 200
    steps = [begin("pkg.deb", len(package)), chunk(b64(package)), INSTALL,
             begin("pkg.deb"), chunk(b64(unsigned))]
    release = scratch("release-handover")
    run = Run(binary, "handover", steps, read_after=release)
    path = os.path.join(run.update_dir(), "pkg.deb")
    with run.shell:
        got = run.answers()
        # Another process of this user rewrites the download while the handler waits to read.
        with open(path, "r+b") as f:
            f.write(unsigned + package[len(unsigned):])
        open(release, "w").close()
        run.wait_exit()
        calls = run.wait_record()
    case("after the install the page can begin nothing, and the handler gets the signed bytes")
    check_answers(got, [(True, path), (True, len(package)), (True, path), (False, STARTING),
                        (False, STARTING)])
    check_equal(run.progress_texts(), [progress(len(package), len(package))], "progress texts")
    check_equal(len(calls), 1, "xdg-open calls")
    if calls:
        check_started(run, calls[0], publisher_bytes, 0o444)
    check_exit_after(run, calls[0]["time"] if calls else None)
    check_quiet_installer(run)


def appimage(binary):
    with open(RECORDER, "rb") as f:
        script = f.read()
    image = signed(script)
    steps = [begin("tovik-velmar-1.1.AppImage"), chunk(b64(image)), INSTALL,
             begin("tovik-velmar-1.1.AppImage"), chunk(b64(b"#!/bin/sh\necho unsigned\n"))]
    run = Run(binary, "appimage", steps, read_delay=0.5)
    path = os.path.join(run.update_dir(), "tovik-velmar-1.1.AppImage")
    with run.shell:
        got = run.answers()
        run.wait_exit()
        calls = run.wait_record()
    case("the AppImage is made executable, started without arguments, and the shell ends")
    check_answers(got, [(True, path), (True, len(image)), (True, path), (False, STARTING),
                        (False, STARTING)])
    check_equal(run.progress_texts(), [progress(len(image), 0)], "progress texts")
    check_equal(len(calls), 1, "starts of the AppImage")
    if calls:
        check_equal(calls[0]["args"], [], "the AppImage's arguments")
        check_equal(calls[0]["file"], calls[0]["program"], "the AppImage read its own file")
        check_started(run, calls[0], script, 0o755)
    check_exit_after(run, calls[0]["time"] if calls else None)
    check_quiet_installer(run)


def msi(binary):
    installer = b"MZ not a program this system runs"
    package = signed(installer)
    steps = [begin("Tovik Setup.msi", len(package)), chunk(b64(package)), INSTALL]
    run = Run(binary, "msi", steps)
    path = os.path.join(run.update_dir(), "TovikSetup.msi")
    with run.shell:
        got = run.answers()
        case("an .msi the system cannot run: refused with the system's text, the shell lives on")
        check_answers(got, [(True, path), (True, len(package)),
                            (False, "Failed to start installer: Permission denied (os error 13)")])
        code, _ = run.wait_exit(timeout=EXIT_DELAY + 1.5)
        check_equal(code, None, "exit code seen within 2.4 s of the failed start (still running)")
    check_equal(stat.S_IMODE(os.stat(path).st_mode) & 0o111, 0, "execute bits of the .msi")
    with open(path, "rb") as f:
        check_equal(f.read() == package, True, "the download after the failed start")
    check_equal(os.listdir(run.update_dir()), ["TovikSetup.msi"], "update directory (no copy left)")
    check_equal(records(run.record), [], "records of a started program")


def repeat(binary):
    publisher_bytes = b"one package, installed once " * 100
    package = signed(publisher_bytes)
    steps = [begin("pkg.deb", len(package)), chunk(b64(package)), dict(INSTALL, repeat=10)]
    run = Run(binary, "repeat", steps)
    path = os.path.join(run.update_dir(), "pkg.deb")
    with run.shell:
        got = run.answers()
        run.wait_exit()
        # Every start has its own copy: wait for as many records as there are copies.
        deadline = time.monotonic() + 10
        while len(records(run.record)) < len(run.copies()) and time.monotonic() < deadline:
            time.sleep(0.01)
        calls = records(run.record)
    case("ten installs in a row: the first starts the installer, the nine others are refused")
    installs = [{"ok": True, "value": path}] + [{"ok": False, "value": STARTING}] * 9
    check_answers(got, [(True, path), (True, len(package)), (True, installs)])
    check_equal(len(run.copies()), 1, "private copies in the update directory")
    check_equal(len(calls), 1, "xdg-open calls")
    if calls:
        check_started(run, calls[0], publisher_bytes, 0o444)
    with open(path, "rb") as f:
        check_equal(f.read() == package, True, "the download after the refused calls")
    check_exit_after(run, calls[0]["time"] if calls else None)


def main():
    binary, scenario = sys.argv[1:3]
    {"deb": deb, "handover": handover, "appimage": appimage, "msi": msi,
     "repeat": repeat}[scenario](binary)
    errors = [r["data"] for r in Platform().reports("update-error")]
    check_equal(errors, [], "scenario errors in the page")
    finish()


if __name__ == "__main__":
    main()
