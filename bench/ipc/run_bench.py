#!/usr/bin/python3
"""Round trip of a granted page call against a bare fetch on the same scheme, in one page.

Run: tools/e2e-env --display -- python3 bench/ipc/run_bench.py \
         build/bench/ipc/roundtrip_bench [count]
Prints p50, p90, p99 and mean in milliseconds for both, and the ratios.

The page is served here, on the platform host (port 443, so run it without --platform) with
the test certificate of tools/e2e-env, as a cross-origin isolated page: only then does the
engine time with 20 us steps instead of whole milliseconds.
"""

import http.server
import json
import os
import ssl
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PAGES = os.path.join(ROOT, "tests", "fixtures", "pages")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import Shell, serve_test_page, settings  # noqa: E402

PORT = 443


class Pages(http.server.BaseHTTPRequestHandler):
    report = None
    arrived = threading.Event()

    def do_GET(self):
        serve_test_page(self, PAGES, [("Cross-Origin-Opener-Policy", "same-origin"),
                                      ("Cross-Origin-Embedder-Policy", "require-corp")])

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
        self.send_response(204)
        self.end_headers()
        if body.get("name") == "ipc-bench":
            Pages.report = body["data"]
            Pages.arrived.set()

    def log_message(self, *args):
        pass


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    tls = os.path.join(os.environ["TOVIK_E2E_DIR"], "tls")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Pages)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(tls, "server.crt"), os.path.join(tls, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    page = f"https://{settings()['platform_host']}/test/ipc/bench.html?count={count}"
    with Shell(binary, args=[page], name="roundtrip-bench"):
        if not Pages.arrived.wait(600):
            print("bench failed: no report within 600 s")
            sys.exit(1)
    data = Pages.report
    if "error" in data:
        print("bench failed:", data["error"])
        sys.exit(1)
    print(f"cross-origin isolated: {data['isolated']}")
    for name in ("granted", "bare"):
        s = data[name]
        print(f"{name:8} n={s['n']} p50={s['p50']:.3f} ms p90={s['p90']:.3f} ms "
              f"p99={s['p99']:.3f} ms mean={s['mean']:.3f} ms")
    for q in ("p50", "p99", "mean"):
        print(f"{q} ratio granted/bare = {data['granted'][q] / data['bare'][q]:.3f}")
    server.shutdown()


if __name__ == "__main__":
    main()
