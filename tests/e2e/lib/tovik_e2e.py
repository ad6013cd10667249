"""A small harness for end-to-end tests of the shell (Python 3 standard library).

Tests run inside tools/e2e-env (--display --bus --keyring --platform) and use:

    platform = Platform()                 # the test platform's control server
    platform.reset()
    with Shell(binary, args=[...], env={...}, unset=[...], inspect=True) as shell:
        report = platform.wait_report("panel-load")
        win = shell.wait_window()         # Window: title, maximized, width, height
        shell.environ()                   # the running shell's environment
        shell.evaluate("window.__TK_PANEL_URL")   # in the page, through WebKit's inspector
        shell.screenshot("out.png")
    check(cond, message) / check_equal(got, want, what)   # collect failures, keep going
    finish()                                             # exit 1 when any check failed

Tables of cases: call case(name) before each row's checks so failures name their row.
"""

import base64
import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time
import urllib.parse
import urllib.request

DEFAULT_TIMEOUT = 30.0

# ---- checks ---------------------------------------------------------------------------------

_failures = []
_case = [""]


def case(name):
    _case[0] = name
    print(f"--- {name}", flush=True)


def check(condition, message):
    if not condition:
        where = f"[{_case[0]}] " if _case[0] else ""
        _failures.append(where + message)
        print(f"FAIL {where}{message}", flush=True)
    return bool(condition)


def check_equal(got, want, what):
    return check(got == want, f"{what}: got {got!r}, want {want!r}")


def finish():
    if _failures:
        print(f"{len(_failures)} check(s) failed", flush=True)
        sys.exit(1)
    print("all checks passed", flush=True)
    sys.exit(0)


def settings():
    """The built-in host names, as tools/e2e-env resolved them."""
    return {
        "platform_host": os.environ["TOVIK_PLATFORM_HOST"],
        "platform_domain": os.environ["TOVIK_PLATFORM_DOMAIN"],
        "media_host": os.environ["TOVIK_MEDIA_HOST"],
    }


def default_start_address():
    return f"https://{settings()['platform_host']}/app/velmar?standalone=1&sv=1.0.0.2"


def scratch(name):
    """A path in this run's scratch folder (gone after the run)."""
    return os.path.join(os.environ.get("TOVIK_E2E_DIR", "/tmp"), name)


# ---- the test platform ----------------------------------------------------------------------

def speech_records(path):
    """(program, arguments) for each call the speech stand-ins recorded, in order."""
    try:
        with open(path, "rb") as f:
            fields = f.read().split(b"\0")
    except OSError:
        return []
    out, i = [], 0
    while i + 2 < len(fields):
        program, count = fields[i].decode(), int(fields[i + 2])
        out.append((program, [a.decode("utf-8", "replace") for a in fields[i + 3:i + 3 + count]]))
        i += 3 + count
    return out


def serve_test_page(handler, pages, extra_headers=()):
    """Answers a GET of /test/<file> with that file of `pages` (a 404 outside it)."""
    path = urllib.parse.urlsplit(handler.path).path
    name = os.path.realpath(os.path.join(pages, path[len("/test/"):]))
    if not path.startswith("/test/") or not name.startswith(pages + os.sep) \
            or not os.path.isfile(name):
        handler.send_error(404)
        return
    with open(name, "rb") as f:
        data = f.read()
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html" if name.endswith(".html")
                        else "application/javascript")
    for key, value in extra_headers:
        handler.send_header(key, value)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class Platform:
    def __init__(self, control=None):
        self.control = control or os.environ["TOVIK_TEST_PLATFORM_CONTROL"]

    def _call(self, method, path, body=None, timeout=DEFAULT_TIMEOUT):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.control + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=timeout + 10) as reply:
            return json.loads(reply.read() or b"null")

    def reset(self):
        self._call("POST", "/reset", {})

    def state(self):
        return self._call("GET", "/state")

    def set_state(self, **values):
        return self._call("POST", "/state", values)

    def fault(self, path, fault, method=None):
        """Sets (or with fault=None clears) the fault for one path."""
        return self._call("POST", "/fault", {"path": path, "fault": fault, "method": method})

    def reports(self, name=None, after=0, wait=0.0):
        q = {"after": after, "wait": wait}
        if name:
            q["name"] = name
        return self._call("GET", "/reports?" + urllib.parse.urlencode(q), timeout=wait)["reports"]

    def requests(self, path=None, after=0, wait=0.0):
        q = {"after": after, "wait": wait}
        if path:
            q["path"] = path
        return self._call("GET", "/requests?" + urllib.parse.urlencode(q), timeout=wait)["requests"]

    def last_report_seq(self):
        found = self.reports()
        return found[-1]["seq"] if found else 0

    def wait_report(self, name, timeout=DEFAULT_TIMEOUT, after=0, where=None):
        """The first report with this name (and matching where(report)), or TimeoutError."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            found = self.reports(name, after=after, wait=max(0.0, min(left, 5.0)))
            for r in found:
                if where is None or where(r):
                    return r
                after = max(after, r["seq"])
            if time.monotonic() >= deadline:
                seen = [(r["name"], r["host"]) for r in self.reports()]
                raise TimeoutError(f"no report {name!r} within {timeout}s; reports seen: {seen}")

    def no_report(self, name, within, after=0):
        """True when no report with this name arrives within the given seconds."""
        return not self.reports(name, after=after, wait=within)


# ---- X windows ------------------------------------------------------------------------------

def _run(*cmd):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=20).stdout


def decode_xprop_text(raw):
    """xprop's quoted text: octal escapes (\\303\\251) and \\" stand for the raw UTF-8 bytes."""
    out = bytearray()
    i = 0
    while i < len(raw):
        if raw[i:i + 1] == b"\\" and re.match(rb"[0-7]{3}", raw[i + 1:i + 4]):
            out.append(int(raw[i + 1:i + 4], 8))
            i += 4
        elif raw[i:i + 1] == b"\\" and i + 1 < len(raw):
            out += raw[i + 1:i + 2]
            i += 2
        else:
            out += raw[i:i + 1]
            i += 1
    return out.decode("utf-8", "replace")


class Window:
    def __init__(self, wid):
        self.wid = wid

    def _prop(self, name):
        return _run("xprop", "-id", self.wid, name)

    @property
    def pid(self):
        m = re.search(r"= (\d+)", self._prop("_NET_WM_PID"))
        return int(m.group(1)) if m else None

    @property
    def title(self):
        out = subprocess.run(["xprop", "-id", self.wid, "-notype", "_NET_WM_NAME"],
                             capture_output=True, timeout=20,
                             env=dict(os.environ, LC_ALL="C.UTF-8")).stdout
        m = re.search(rb'= "(.*)"\s*$', out, re.S)
        return decode_xprop_text(m.group(1)) if m else None

    @property
    def states(self):
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", self._prop("_NET_WM_STATE")))

    @property
    def maximized(self):
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.states

    @property
    def size(self):
        out = _run("xwininfo", "-id", self.wid)
        w = re.search(r"Width: (\d+)", out)
        h = re.search(r"Height: (\d+)", out)
        return (int(w.group(1)), int(h.group(1))) if w and h else None

    def min_size(self):
        m = re.search(r"program specified minimum size: (\d+) by (\d+)",
                      self._prop("WM_NORMAL_HINTS"))
        return (int(m.group(1)), int(m.group(2))) if m else None

    def set_maximized(self, on):
        action = "add" if on else "remove"
        subprocess.run(["wmctrl", "-i", "-r", self.wid, "-b",
                        f"{action},maximized_vert,maximized_horz"], check=True, timeout=20)

    def click(self, x=None, y=None):
        """A real pointer click (XTEST) at x, y inside the window, its centre by default."""
        w, h = self.size
        x, y = (w // 2 if x is None else x), (h // 2 if y is None else y)
        subprocess.run(["xdotool", "mousemove", "--window", self.wid, str(x), str(y),
                        "click", "1"], check=True, timeout=20)

    def resize(self, width, height):
        subprocess.run(["wmctrl", "-i", "-r", self.wid, "-e", f"0,-1,-1,{width},{height}"],
                       check=True, timeout=20)


def client_windows():
    out = _run("xprop", "-root", "_NET_CLIENT_LIST")
    return [Window(w) for w in re.findall(r"0x[0-9a-f]+", out)]


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, step=0.1):
    """predicate()'s first true value, or None after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(step)


# ---- WebKit's remote inspector --------------------------------------------------------------

INSPECTOR_PORT = 9222


class Inspector:
    """Evaluates script in a page of a WebKit process started with WEBKIT_INSPECTOR_HTTP_SERVER.

    For pages that cannot report to the platform themselves (the local scheme's pages). Speaks
    the inspector protocol over a WebSocket: stdlib only, text frames, one request at a time.

    WebKit keeps one inspector session per page. A WebSocket opened to a page while the page's
    previous WebSocket is still being torn down joins the dying session: it is never told the
    page's target and is closed when that teardown ends. So each page is connected once, and
    every evaluation in it goes over that one connection, which follows the page through its
    navigations. Connections are shared by every Inspector on the same port.
    """

    _sessions = {}  # (port, socket path) -> _PageSession

    def __init__(self, port=INSPECTOR_PORT):
        self.port = port

    def targets(self):
        """[(socket path, page address)] of every inspectable page."""
        try:
            req = urllib.request.Request(f"http://127.0.0.1:{self.port}/")
            with urllib.request.urlopen(req, timeout=5) as r:
                html = r.read().decode("utf-8", "replace")
        except OSError:
            return []
        urls = re.findall(r'class="targeturl">([^<]*)<', html)
        paths = re.findall(r"(/socket/\d+/\d+/WebPage)", html)
        return list(zip(paths, (unescape_html(u) for u in urls)))

    def evaluate(self, expression, where=None, timeout=DEFAULT_TIMEOUT):
        """The JSON value of expression in the first page whose address passes where(url).

        When the page's connection closes or its page goes away before the answer, the
        expression runs again on the page that then has a wanted address: write expressions
        that may run twice, or that leave the page only as their last act.
        """
        deadline = time.monotonic() + timeout
        lost = None
        while True:
            target = wait_until(lambda: next((t for t in self.targets()
                                              if where is None or where(t[1])), None),
                                max(0.0, deadline - time.monotonic()))
            if target is None:
                why = f"; the last page was lost: {lost}" if lost else ""
                raise TimeoutError(f"no inspectable page within {timeout}s{why}; "
                                   f"targets: {self.targets()}")
            key = (self.port, target[0])
            try:
                session = self._sessions.get(key)
                if session is None:
                    session = self._sessions[key] = _PageSession.open(self.port, target[0],
                                                                      deadline)
                reply = session.evaluate(expression, deadline)
            except TimeoutError:
                raise TimeoutError(f"evaluate {expression!r}: no answer within {timeout}s") \
                    from None
            except _PageGone as e:
                lost = e
                continue
            except OSError as e:
                # The page closed (its window, or the whole shell), or a connection joined a
                # session that was being torn down: the next round connects afresh.
                self._drop(key)
                lost = e
                continue
            result = reply.get("result", {})
            if "error" in reply or result.get("wasThrown"):
                raise RuntimeError(f"evaluate {expression!r}: {reply}")
            return result["result"].get("value")

    def close(self):
        """Closes this port's connections (a later evaluation connects again)."""
        for key in [k for k in self._sessions if k[0] == self.port]:
            session = self._sessions.pop(key)
            session.close()

    def _drop(self, key):
        session = self._sessions.pop(key, None)
        if session:
            session.sock.close()


class _PageGone(Exception):
    """The page an evaluation was sent to went away before it answered."""


class _PageSession:
    """One WebSocket to one inspectable page and the page target it currently shows.

    The page target is the page's document in its web process: a navigation that moves the page
    to another process commits a new target and destroys the old one.
    """

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.page = None
        self.last_id = 0

    @classmethod
    def open(cls, port, path, deadline):
        session = cls(_websocket(port, path, deadline))
        try:
            while session.page is None:
                session._next(deadline)
        except BaseException:
            session.sock.close()
            raise
        return session

    def evaluate(self, expression, deadline):
        """The inner reply to Runtime.evaluate in the current page target."""
        while self.page is None:
            self._next(deadline)
        page = self.page
        self.last_id += 1
        n = self.last_id
        inner = {"id": n, "method": "Runtime.evaluate",
                 "params": {"expression": expression, "returnByValue": True}}
        self._send(json.dumps({"id": n, "method": "Target.sendMessageToTarget",
                               "params": {"targetId": page, "message": json.dumps(inner)}}))
        while True:
            msg = self._next(deadline)
            if self.page != page:
                raise _PageGone(f"page target {page} went away before it answered")
            if msg.get("id") == n and "error" in msg:
                raise _PageGone(f"page target {page} refused the message: {msg['error']}")
            if msg.get("method") == "Target.dispatchMessageFromTarget" \
                    and msg["params"].get("targetId") == page:
                reply = json.loads(msg["params"]["message"])
                if reply.get("id") == n:
                    return reply

    def close(self):
        """An orderly close: the inspector has let the page's session go once it answers."""
        try:
            self.sock.sendall(_frame(0x8, struct.pack("!H", 1000)))
            deadline = time.monotonic() + 2
            while True:
                self._next(deadline)
        except (ConnectionError, OSError):
            pass
        finally:
            self.sock.close()

    def _next(self, deadline):
        """The next message, after following the page's target through it."""
        msg = json.loads(self._recv(deadline))
        method, params = msg.get("method"), msg.get("params", {})
        if method == "Target.targetCreated":
            info = params.get("targetInfo", {})
            if info.get("type") == "page" and not info.get("isProvisional") and not self.page:
                self.page = info.get("targetId")
        elif method == "Target.didCommitProvisionalTarget":
            self.page = params.get("newTargetId")
        elif method == "Target.targetDestroyed" and params.get("targetId") == self.page:
            self.page = None
        return msg

    def _send(self, text):
        self.sock.sendall(_frame(0x1, text.encode("utf-8")))

    def _recv(self, deadline):
        """One text message. Waits stop at the deadline, and a frame cut off by a wait stays
        in the buffer, so the connection stays usable after a timeout."""
        message = b""
        while True:
            b0, payload = self._frame(deadline)
            opcode = b0 & 0x0F
            if opcode in (0x1, 0x0):
                message += payload
                if b0 & 0x80:
                    return message.decode("utf-8")
            elif opcode == 0x8:
                raise ConnectionError("inspector closed the WebSocket")
            elif opcode == 0x9:
                self.sock.sendall(_frame(0xA, payload))

    def _frame(self, deadline):
        while True:
            buf = self.buffer
            if len(buf) >= 2:
                n, at = buf[1] & 0x7F, 2
                if n == 126 and len(buf) >= 4:
                    n, at = struct.unpack("!H", buf[2:4])[0], 4
                elif n == 127 and len(buf) >= 10:
                    n, at = struct.unpack("!Q", buf[2:10])[0], 10
                if (n < 126 or at > 2) and len(buf) >= at + n:
                    self.buffer = buf[at + n:]
                    return buf[0], buf[at:at + n]
            self.sock.settimeout(max(0.001, deadline - time.monotonic()))
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("inspector closed the connection")
            self.buffer += chunk


def _frame(opcode, data):
    """A masked client frame."""
    mask = os.urandom(4)
    n = len(data)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


def _websocket(port, path, deadline):
    sock = socket.create_connection(("127.0.0.1", port),
                                    timeout=max(0.001, min(10, deadline - time.monotonic())))
    try:
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                      f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(1)
            if not chunk:
                raise ConnectionError("inspector closed the connection during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError(f"inspector refused the WebSocket: {head[:200]!r}")
    except BaseException:
        sock.close()
        raise
    return sock


def unescape_html(text):
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"')
            .replace("&#39;", "'").replace("&amp;", "&"))


# ---- processes ------------------------------------------------------------------------------

def process_environ(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        raw = f.read()
    pairs = (item.split(b"=", 1) for item in raw.split(b"\0") if b"=" in item)
    return {k.decode(): v.decode("utf-8", "replace") for k, v in pairs}


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


# ---- the shell under test -------------------------------------------------------------------

class Shell:
    """The real shell binary, started with its own arguments and environment."""

    def __init__(self, binary, args=(), env=None, unset=(), name="shell", inspect=False):
        self.binary = binary
        self.inspector = Inspector() if inspect else None
        self.args = list(args)
        self.env = dict(os.environ)
        for key in unset:
            self.env.pop(key, None)
        self.env.update(env or {})
        if inspect:
            self.env["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector.port}"
        self.name = name
        self.proc = None
        self.out_path = scratch(f"{name}.out")
        self.err_path = scratch(f"{name}.err")

    def start(self):
        self._out = open(self.out_path, "wb")
        self._err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([self.binary, *self.args], env=self.env,
                                     stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def environ(self, pid=None):
        """The environment a process was started with (the shell's own by default)."""
        return process_environ(pid or self.pid)

    def descendants(self):
        """Pids of every process below the shell (WebKit's web and network processes)."""
        return descendants(self.pid)

    def webkit_processes(self):
        """{pid: name} of the shell's WebKit helper processes."""
        return {p: n for p in self.descendants() if (n := process_name(p)).startswith("WebKit")}

    def windows(self):
        return [w for w in client_windows() if w.pid == self.pid]

    def wait_window(self, timeout=DEFAULT_TIMEOUT, where=None):
        """The shell's first top-level window (matching where(window)), once mapped."""
        def found():
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} exited with {self.proc.returncode}: "
                                   f"{self.stderr()[-2000:]}")
            for w in self.windows():
                if where is None or where(w):
                    return w
            return None
        w = wait_until(found, timeout)
        if w is None:
            raise TimeoutError(f"{self.name} showed no window within {timeout}s")
        return w

    def evaluate(self, expression, where=None, timeout=DEFAULT_TIMEOUT):
        """Script's value in one of the shell's pages (needs inspect=True)."""
        return self.inspector.evaluate(expression, where, timeout)

    def screenshot(self, path, window=None):
        target = window.wid if window else "root"
        subprocess.run(["import", "-window", target, path], check=True, timeout=60,
                       capture_output=True)
        return path

    def stderr(self):
        try:
            with open(self.err_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self, timeout=10):
        if self.inspector:
            self.inspector.close()
        if self.proc is None or self.proc.poll() is not None:
            return self.proc.returncode if self.proc else None
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()
        if exc[0] is not None:
            print(f"--- {self.name} stderr:\n{self.stderr()[-4000:]}", flush=True)
        return False
