#!/usr/bin/python3
"""The end-to-end world itself: names, TLS trust, display, keyring and the test platform.

Run inside tools/e2e-env --display --keyring --platform; argument: the bare web view program,
which proves that WebKit's own network process resolves and trusts the platform.
"""

import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import textwrap
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tovik_e2e import (Platform, Shell, case, check, check_equal, finish, scratch, settings,
                       wait_until)

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "..", "fixtures", "platform", "server.py")
s = settings()
host = s["platform_host"]
platform = Platform()
platform.reset()


def fetch(url, data=None, method=None, timeout=10):
    req = urllib.request.Request(url, data=data, method=method)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode("utf-8", "replace")


case("names resolve to loopback the way GLib asks (AI_ADDRCONFIG) and TLS is trusted")
names = [host, s["media_host"], s["platform_domain"], f"deep.sub.{host}",
         f"other.{s['platform_domain']}", f"evil-{s['platform_domain']}", "foreign.example"]
for name in names:
    try:
        addrs = {a[4][0] for a in socket.getaddrinfo(name, 443, socket.AF_INET, 0, 0,
                                                     socket.AI_ADDRCONFIG)}
    except socket.gaierror as e:
        addrs = {str(e)}
    check_equal(addrs, {"127.0.0.1"}, f"address of {name}")
    status, body = fetch(f"https://{name}/__ping")
    check_equal((status, body), (200, "ok"), f"python https to {name}")
curl = subprocess.run(["curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}",
                       f"https://{host}/app/velmar?standalone=1&sv=1.0.0.2"],
                      capture_output=True, text=True)
check_equal(curl.stdout, "200", f"curl (system CA bundle) to the panel; {curl.stderr}")
try:
    socket.getaddrinfo("not-listed.example", 443)
    check(False, "a name outside the test hosts resolved: the namespace leaks DNS")
except socket.gaierror:
    pass
try:
    ctx = ssl.create_default_context()
    with socket.create_connection(("127.0.0.1", 443), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname="not-in-certificate.example"):
            check(False, "the certificate matched a name it does not list")
except ssl.SSLCertVerificationError:
    pass

case("panel, launcher and test pages; reports round trip")
for path, want in [("/app/velmar", "panel-load"),
                   ("/app/velmar?standalone=1&sv=1.0.0.2&x=%22", "panel-load"),
                   ("/", "launcher-load"), ("/test/report.js", "tkReport"),
                   ("/test/../platform/server.py", None), ("/test/%2e%2e/platform/server.py", None),
                   ("/test/missing.html", None)]:
    status, body = fetch(f"https://{host}{path}")
    if want is None:
        check_equal(status, 404, f"GET {path}")
        check("import" not in body, f"GET {path} must not serve files outside the pages")
    else:
        check(status == 200 and want in body, f"GET {path}: {status}")
        check("<!--scenario-->" not in body, f"GET {path} leaves the scenario marker")
status, body = fetch(f"https://{host}/app/velmar?scenario=media")
check('src="/test/scenarios/media.js"' in body, "scenario from the query")
platform.set_state(panel_scenario="a b/../c")
status, body = fetch(f"https://{host}/app/velmar")
check('src="/test/scenarios/a%20b%2F..%2Fc.js"' in body, "scenario from state, quoted: " + body[-200:])
for payload, want in [(b'{"name":"seen","data":{"k":1}}', 204), (b"not json", 400),
                      (b'{"data":1}', 400), (b'["name"]', 400)]:
    check_equal(fetch(f"https://other.{s['platform_domain']}/__report", payload, "POST")[0],
                want, f"report {payload!r}")
got = platform.wait_report("seen", timeout=5)
check_equal((got["data"], got["host"]), ({"k": 1}, f"other.{s['platform_domain']}"),
            "stored report")
check_equal(len(platform.reports()), 1, "only the valid report is kept")
after = got["seq"]
check(platform.no_report("seen", 0.3, after=after), "no report after the last one")
platform.reset()
check_equal(platform.reports(), [], "reset forgets reports")
check_equal(platform.state(), {}, "reset forgets state")

case("faults: status, head that never comes, body that stalls, close, times")
platform.fault("/test/report.js", {"status": 503, "body": "down", "times": 1})
check_equal(fetch(f"https://{host}/test/report.js"), (503, "down"), "status fault")
check_equal(fetch(f"https://{host}/test/report.js")[0], 200, "fault used up after times=1")
platform.fault("/__ping", {"head_delay": "never"}, method="GET")
t0 = time.monotonic()
try:
    fetch(f"https://{host}/__ping", timeout=1.5)
    check(False, "a reply head came despite head_delay never")
except (TimeoutError, socket.timeout, urllib.error.URLError):
    check(time.monotonic() - t0 >= 1.4, "the head wait lasted until the client gave up")
platform.fault("/__ping", None, method="GET")
platform.fault("/__ping", {"head_delay": 0.5})
t0 = time.monotonic()
check_equal(fetch(f"https://{host}/__ping"), (200, "ok"), "delayed head still answers")
check(time.monotonic() - t0 >= 0.45, "head delayed by 0.5 s")
platform.fault("/__ping", {"body_stall": "never"})
conn = http.client.HTTPSConnection(host, 443, timeout=1.5, context=ssl.create_default_context())
conn.request("GET", "/__ping")
reply = conn.getresponse()
check_equal((reply.status, reply.getheader("Content-Length")), (200, "2"), "stalled body's head")
try:
    reply.read()
    check(False, "the stalled body arrived")
except (TimeoutError, socket.timeout, http.client.IncompleteRead):
    pass
conn.close()
platform.fault("/__ping", {"close": True})
try:
    fetch(f"https://{host}/__ping", timeout=3)
    check(False, "close fault answered")
except (urllib.error.URLError, ConnectionError, http.client.RemoteDisconnected):
    pass
platform.reset()
check_equal(fetch(f"https://{host}/__ping"), (200, "ok"), "reset clears faults")
logged = platform.requests("/__ping")
check_equal([r["method"] for r in logged], ["GET"], "request log after reset")

case("route modules: register(router) adds routes that share the state")
with tempfile.TemporaryDirectory() as routes:
    with open(os.path.join(routes, "echo.py"), "w") as f:
        f.write(textwrap.dedent("""
            def register(router):
                def echo(req):
                    router.state.set("hits", router.state.get("hits", 0) + 1)
                    return 201, {"X-Seen": req.host}, {"body": req.json(), "q": req.param("q"),
                                                       "mode": req.state.get("mode")}
                router.add("POST", "/api/echo", echo)
                router.add("GET", "/api/broken", lambda req: 1 / 0)
                router.add("GET", "/app/velmar", lambda req: (200, {}, "replaced"))
        """))
    tls = os.path.join(os.environ["TOVIK_E2E_DIR"], "tls")
    second = subprocess.Popen([sys.executable, SERVER, "--cert", f"{tls}/server.crt",
                               "--key", f"{tls}/server.key", "--listen", "127.0.0.1:4443",
                               "--control", "127.0.0.1:4480", "--routes", routes],
                              stderr=subprocess.PIPE)
    try:
        ctl = Platform("http://127.0.0.1:4480")
        def ready():
            try:
                return fetch(f"https://{host}:4443/__ping", timeout=1)[0] == 200
            except OSError:
                return False
        check(wait_until(ready, 10), "second platform with a route folder starts")
        ctl.set_state(mode="strict")
        status, body = fetch(f"https://{host}:4443/api/echo?q=1", b'{"a":2}', "POST")
        check_equal((status, json.loads(body)), (201, {"body": {"a": 2}, "q": "1", "mode": "strict"}),
                    "route reply")
        check_equal(ctl.state().get("hits"), 1, "route wrote the shared state")
        check_equal(fetch(f"https://{host}:4443/api/broken")[0], 500, "a failing route answers 500")
        check_equal(fetch(f"https://{host}:4443/app/velmar"), (200, "replaced"),
                    "a later route replaces a built-in one")
        check_equal(fetch(f"https://{host}:4443/__ping"), (200, "ok"), "server survives errors")
    finally:
        second.terminate()
        second.wait(10)

case("keyring: the default collection exists, unlocked, and keeps a secret")
store = subprocess.run(["secret-tool", "store", "--label=e2e", "e2e", "probe"],
                       input=b"s3cret", capture_output=True, timeout=20)
check_equal(store.returncode, 0, f"secret-tool store: {store.stderr!r}")
lookup = subprocess.run(["secret-tool", "lookup", "e2e", "probe"], capture_output=True, timeout=20)
check_equal(lookup.stdout, b"s3cret", "secret read back")

case("a run's leftover processes end before its folder goes; the command's exit code stands")
# Two writers left behind in the run's data folder, as the engine's helper processes outlive the
# shell for a moment; the folder must still be removed whole.
ENV = os.path.join(HERE, "..", "..", "..", "tools", "e2e-env")
left = subprocess.run(
    [ENV, "--", "bash", "-c", 'd=$XDG_DATA_HOME/w; echo "$XDG_DATA_HOME"; '
     '(while :; do mkdir -p "$d/$RANDOM/$RANDOM"; done) & '
     '(while :; do mkdir -p "$d/$RANDOM"; done) & sleep 0.5; exit 3'],
    capture_output=True, text=True, timeout=60)
check_equal(left.returncode, 3, f"exit code of the run; {left.stderr}")
check("cannot remove" not in left.stderr, f"the folder was removed whole: {left.stderr}")
check(not os.path.exists(left.stdout.strip()), f"{left.stdout.strip()} is gone")

case("WebKit resolves and trusts the platform; the window manager maximizes for real")
if len(sys.argv) > 1:
    with Shell(sys.argv[1], args=[f"https://{host}/app/velmar?probe=1"], name="bare") as bare:
        got = platform.wait_report("panel-load", timeout=30)
        check_equal(got["data"]["href"], f"https://{host}/app/velmar?probe=1", "page loaded")
        check_equal(got["data"]["panelUrl"], None, "a plain web view sets no panel address")
        win = bare.wait_window(where=lambda w: w.maximized, timeout=10)
        check(win.size[0] == 1920 and 1000 < win.size[1] <= 1080, f"maximized size {win.size}")
else:
    check(False, "no web view program given")

finish()
