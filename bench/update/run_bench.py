#!/usr/bin/python3
"""Self-update benchmark: ingest through the real channel beside the bare transport, install
beside sha512sum of the same file, and the shell's peak memory while it ingests.

Run: tools/e2e-env --display -- python3 bench/update/run_bench.py \
         build/bench/update/update_bench [--mib 100] [--rounds 3] [--runs 3]

The installer is --mib MiB of random bytes, signed with the test key (the build must trust it,
as the one tools/test configures does), passed as 1 MiB pieces (base64, 1.33 MiB of text each).
In every run the page alternates passes of all pieces through tovik_update_chunk and of the
same request bodies to the channel's no-op route, then calls tovik_update_install; sha512sum
of the download runs just before the install and just after the shell has ended. Between the
passes the driver reads the shell's peak resident size (VmHWM) and resets it (clear_refs).
Prints medians and the ratios against the goals: ingest <= 2x the bare transport, install <=
1.5x sha512sum, peak during ingest <= idle + 4x the piece size. Beside the peak above the
first idle figure it prints each pass's peak above the resident size at that pass's start,
which leaves out what the engine still holds from the passes before.
"""

import argparse
import base64
import http.server
import json
import os
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures", "update"))
from sign import signed  # noqa: E402
from tovik_e2e import Shell, settings  # noqa: E402

PORT = 443
PIECE = 1 << 20
MIB = 1 << 20


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Bench(http.server.BaseHTTPRequestHandler):
    chunks = []
    pid = None
    download = None
    marks = []        # (label, VmRSS KiB, VmHWM KiB since the previous mark)
    sha_before = []   # seconds
    report = None
    arrived = threading.Event()

    def answer(self, status, body=b"", kind="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/bench/update.html":
            with open(os.path.join(HERE, "bench.html"), "rb") as f:
                return self.answer(200, f.read(), "text/html")
        if path.startswith("/bench/chunk/"):
            return self.answer(200, Bench.chunks[int(path.rsplit("/", 1)[1])])
        self.answer(404)

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if url.path == "/bench/mark":
            label = urllib.parse.parse_qs(url.query)["label"][0]
            pid = Bench.pid
            Bench.marks.append((label, status_kib(pid, "VmRSS"), status_kib(pid, "VmHWM")))
            if label == "before-install":
                Bench.sha_before = [sha512sum(Bench.download) for _ in range(3)]
            with open(f"/proc/{pid}/clear_refs", "w") as f:
                f.write("5")  # the peak resident size starts again from the current one
            return self.answer(200)
        if url.path == "/bench/report":
            Bench.report = json.loads(body)
            Bench.arrived.set()
            return self.answer(204)
        self.answer(404)

    def log_message(self, *args):
        pass


def sha512sum(path):
    start = time.perf_counter()
    subprocess.run(["sha512sum", path], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def one_run(binary, mib, rounds, tmp, stand_ins):
    Bench.marks, Bench.sha_before, Bench.report = [], [], None
    Bench.arrived.clear()
    Bench.download = os.path.join(tmp, "tovik-update", "bench.deb")
    page = (f"https://{settings()['platform_host']}/bench/update.html?count={len(Bench.chunks)}"
            f"&rounds={rounds}&total={mib * MIB + 74}")
    env = {"TMPDIR": tmp, "PATH": stand_ins + ":" + os.environ.get("PATH", "")}
    with Shell(binary, args=[page], env=env, name="update-bench") as shell:
        Bench.pid = shell.pid
        if not Bench.arrived.wait(900):
            sys.exit("bench failed: no report within 900 s")
        shell.proc.wait(30)
    data = Bench.report
    if "error" in data:
        sys.exit(f"bench failed: {data['error']}\n{shell.stderr()[-2000:]}")
    sha_after = [sha512sum(Bench.download) for _ in range(3)]
    return data, list(Bench.marks), Bench.sha_before + sha_after


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--mib", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="update-bench.")
    try:
        installer = os.urandom(args.mib * MIB)
        package = signed(installer)
        # 1 MiB pieces; the trailer rides on the last one.
        cuts = list(range(0, args.mib * MIB, PIECE)) + [len(package)]
        Bench.chunks = [base64.b64encode(package[a:b]) for a, b in zip(cuts, cuts[1:])]
        stand_ins = os.path.join(work, "bin")
        os.makedirs(stand_ins)
        with open(os.path.join(stand_ins, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(stand_ins, "xdg-open"), 0o755)

        tls = os.path.join(os.environ["TOVIK_E2E_DIR"], "tls")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Bench)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(tls, "server.crt"), os.path.join(tls, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        bare, chunk, install, sha, peaks, idles = [], [], [], [], [], []
        rises = {"bare": [], "chunk": []}  # peak above the resident size at the pass's start
        for run in range(args.runs):
            tmp = os.path.join(work, f"tmp-{run}")
            os.makedirs(tmp)
            data, marks, sums = one_run(args.binary, args.mib, args.rounds, tmp, stand_ins)
            bare += data["times"]["bare"]
            chunk += data["times"]["chunk"]
            install.append(data["install"] / 1000)
            sha += sums
            by_label = {label: (rss, hwm) for label, rss, hwm in marks}
            idle = by_label["idle"][0]
            idles.append(idle)
            for r in range(args.rounds):
                peaks.append((by_label[f"bare-{r}"][1] - idle, by_label[f"chunk-{r}"][1] - idle))
            for (_, start, _), (label, _, hwm) in zip(marks, marks[1:]):
                kind = label.split("-")[0]
                if kind in rises:
                    rises[kind].append(hwm - start)
            shutil.rmtree(tmp)
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    med = statistics.median
    print(f"installer {args.mib} MiB in {len(Bench.chunks)} pieces of 1 MiB "
          f"({len(Bench.chunks[0]) / MIB:.2f} MiB of base64 each); {args.runs} runs x "
          f"{args.rounds} rounds")
    print(f"ingest   tovik_update_chunk  median {med(chunk) / 1000:.3f} s  "
          f"(min {min(chunk) / 1000:.3f}, max {max(chunk) / 1000:.3f})")
    print(f"ingest   no-op route         median {med(bare) / 1000:.3f} s  "
          f"(min {min(bare) / 1000:.3f}, max {max(bare) / 1000:.3f})")
    print(f"         ratio chunk / bare = {med(chunk) / med(bare):.2f}  (goal <= 2)")
    print(f"install  tovik_update_install median {med(install):.3f} s  "
          f"(min {min(install):.3f}, max {max(install):.3f})")
    print(f"         sha512sum           median {med(sha):.3f} s  "
          f"(min {min(sha):.3f}, max {max(sha):.3f})")
    print(f"         ratio install / sha512sum = {med(install) / med(sha):.2f}  (goal <= 1.5)")
    worst_chunk = max(p[1] for p in peaks)
    worst_bare = max(p[0] for p in peaks)
    print(f"memory   idle VmRSS median {med(idles) / 1024:.1f} MiB; peak above idle during a pass: "
          f"chunk max {worst_chunk / 1024:.2f} MiB (median {med(p[1] for p in peaks) / 1024:.2f}), "
          f"no-op max {worst_bare / 1024:.2f} MiB (median {med(p[0] for p in peaks) / 1024:.2f})")
    print(f"         peak above the pass's own start: chunk max {max(rises['chunk']) / 1024:.2f} MiB "
          f"(median {med(rises['chunk']) / 1024:.2f}), no-op max {max(rises['bare']) / 1024:.2f} MiB "
          f"(median {med(rises['bare']) / 1024:.2f})")
    print(f"         chunk peak above idle / piece size = {worst_chunk * 1024 / PIECE:.2f}  (goal <= 4)")


if __name__ == "__main__":
    main()
