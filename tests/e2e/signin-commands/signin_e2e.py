"""What the sign-in command and flag tests share: known secrets, the entry, a bare bus, a lock.

Every secret the platform hands out in these tests is set by the test, so that each test can
check that none of them, nor the user id, ever reaches the shell's standard error.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import check, scratch  # noqa: E402

USER = "u-e2e-4711"
ACCESS = "at-page-e2e-0123456789abcdef"
MINT_TICKET = "tk-mint-e2e-0123456789abcdef"
SHARE_TICKET = "tk-share-e2e-0123456789abcdef"
SESSION_TOKEN = "at-session-e2e-0123456789abcdef"
REFRESH = "rt-session-e2e-0123456789abcdef"
STORED_REFRESH = "rt-stored-e2e-0123456789abcdef"
SECRETS = [USER, ACCESS, MINT_TICKET, SHARE_TICKET, SESSION_TOKEN, REFRESH, STORED_REFRESH]


def check_no_secrets(stderr, where):
    leaked = [s for s in SECRETS if s in stderr]
    check(not leaked, f"{where}: standard error shows {leaked}")


def stored_record(refresh=STORED_REFRESH, user=USER):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": refresh, "updated_at": 1},
                      separators=(",", ":"))


class Entry:
    """The shared record's Secret Service entry, through the library's own entry code."""

    def __init__(self, probe):
        self.probe = probe

    def _run(self, *args, env=None):
        out = subprocess.run([self.probe, *args], capture_output=True, text=True, timeout=60,
                             env=env)
        return out.stdout.strip()

    def store(self, text):
        got = self._run("store", text)
        if got != "stored":
            raise RuntimeError(f"could not store the test record: {got}")

    def clear(self):
        got = self._run("delete")
        if got not in ("removed", "none"):
            raise RuntimeError(f"could not delete the test record: {got}")

    def present(self):
        got = self._run("read")
        if got not in ("found", "none"):
            raise RuntimeError(f"could not read the entry: {got}")
        return got == "found"


class BareBus:
    """A session bus with no Secret Service on it and no service that it starts on demand."""

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="tovik-bare-bus-", dir=scratch(""))
        with open("/usr/share/dbus-1/session.conf") as f:
            conf = f.read()
        conf = "\n".join(line for line in conf.splitlines()
                         if "standard_session_servicedirs" not in line)
        start, end = conf.index("<listen>"), conf.index("</listen>") + len("</listen>")
        conf = conf[:start] + f"<listen>unix:dir={self.dir}</listen>" + conf[end:]
        path = os.path.join(self.dir, "bus.conf")
        with open(path, "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(["dbus-daemon", f"--config-file={path}", "--nofork",
                                      "--print-address=1"], stdout=subprocess.PIPE, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("the bare session bus did not start")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False


class LockHolder:
    """Another process holding the device lock in `folder`, its file kept fresh."""

    SCRIPT = r"""
import os, sys, time
path = os.path.join(sys.argv[1], "device.lock")
fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o600)
os.write(fd, f"{os.getpid()}\n".encode())
print("held", flush=True)
while True:
    time.sleep(1)
    os.utime(path)
"""

    def __init__(self, folder):
        self.folder = folder

    def __enter__(self):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        self.proc = subprocess.Popen([sys.executable, "-c", self.SCRIPT, self.folder],
                                     stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "held":
            raise RuntimeError("the lock holder could not take the lock")
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(10)
        try:
            os.unlink(os.path.join(self.folder, "device.lock"))
        except FileNotFoundError:
            pass
        return False


def read_marker(folder):
    try:
        with open(os.path.join(folder, "signed-out-at")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def now_ms():
    return int(time.time() * 1000)
