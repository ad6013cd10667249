#!/usr/bin/python3
"""Start-up benchmark: the shell against a bare GTK + WebKitGTK program, side by side.

    bench/startup/run_bench.py [--build DIR] [--rounds N]

Measures, for each program, the time from exec to the panel page's load event (the page reports
Date.now() at its load event to the test platform) and the peak memory (PSS of the program and
all its WebKit child processes, summed, sampled from /proc/<pid>/smaps_rollup). Runs alternate
between the two programs, round after round, after one warm-up round of each; medians are
compared. The shell runs with the shared sign-in off (TOVIK_SHARED_SIGNIN=0).

Re-runs itself inside tools/e2e-env --display --bus --platform when not already there.
"""

import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))

GOAL_TIME = 1.15
GOAL_MEMORY = 1.10
SETTLE = 1.5  # seconds of sampling after the load event, to catch the peak that follows it


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class PeakSampler(threading.Thread):
    def __init__(self, pid, interval=0.02):
        super().__init__(daemon=True)
        self.pid, self.interval, self.peak = pid, interval, 0
        self.halt = threading.Event()

    def run(self):
        from tovik_e2e import descendants
        while not self.halt.is_set():
            total = pss_kib(self.pid) + sum(pss_kib(p) for p in descendants(self.pid))
            self.peak = max(self.peak, total)
            self.halt.wait(self.interval)


def one_run(platform, command, env):
    platform.reset()
    start = time.time()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sampler = PeakSampler(proc.pid)
    sampler.start()
    try:
        report = platform.wait_report("panel-load", timeout=60)
        loaded = report["data"]["loadedAt"] / 1000.0 - start
        time.sleep(SETTLE)
    finally:
        sampler.halt.set()
        sampler.join()
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return loaded, sampler.peak


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.environ.get("TOVIK_BUILD_DIR", os.path.join(ROOT, "build")))
    ap.add_argument("--rounds", type=int, default=9)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    shell = os.path.join(build, "src", "tovik-velmar")
    bare = os.path.join(build, "bench", "startup", "bare_webview")
    for path in (shell, bare):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the targets tovik-velmar and bare_webview first")

    if "TOVIK_TEST_PLATFORM_CONTROL" not in os.environ:
        os.execv(os.path.join(ROOT, "tools", "e2e-env"),
                 ["e2e-env", "--build", build, "--display", "--bus", "--platform", "--",
                  sys.executable, os.path.abspath(__file__), "--build", build,
                  "--rounds", str(args.rounds)])

    from tovik_e2e import Platform, default_start_address
    platform = Platform()
    url = default_start_address()
    env = dict(os.environ, TOVIK_SHARED_SIGNIN="0", WEBKIT_DISABLE_DMABUF_RENDERER="1",
               WEBKIT_DISABLE_COMPOSITING_MODE="1")
    programs = {"shell": [shell], "bare": [bare, url]}
    results = {name: [] for name in programs}

    for name in programs:  # warm-up: page cache, fontconfig cache
        one_run(platform, programs[name], env)
    for i in range(args.rounds):
        order = ["shell", "bare"] if i % 2 == 0 else ["bare", "shell"]
        for name in order:
            loaded, peak = one_run(platform, programs[name], env)
            results[name].append((loaded, peak))
            print(f"round {i + 1:2d} {name:5s} load {loaded * 1000:7.1f} ms  peak PSS "
                  f"{peak / 1024:7.1f} MiB", flush=True)

    med = {n: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r))
           for n, r in results.items()}
    time_ratio = med["shell"][0] / med["bare"][0]
    mem_ratio = med["shell"][1] / med["bare"][1]
    print()
    print(f"{'':6s} {'load (median)':>14s} {'peak PSS (median)':>18s}")
    for n in ("shell", "bare"):
        print(f"{n:6s} {med[n][0] * 1000:11.1f} ms {med[n][1] / 1024:14.1f} MiB")
    print(f"ratio  {time_ratio:11.3f}x   {mem_ratio:14.3f}x")
    print(f"goals  <= {GOAL_TIME:.2f}x time: {'met' if time_ratio <= GOAL_TIME else 'NOT met'}; "
          f"<= {GOAL_MEMORY:.2f}x memory: {'met' if mem_ratio <= GOAL_MEMORY else 'NOT met'}")


if __name__ == "__main__":
    main()
