#!/usr/bin/python3
"""Round trip of a granted page call against a bare fetch on the same scheme, in one page.

Run: tools/e2e-env --display --platform -- python3 bench/ipc/run_bench.py \
         build/bench/ipc/roundtrip_bench [count]
Prints p50, p90, p99 and mean in milliseconds for both, and the ratio of the medians.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "lib"))
from tovik_e2e import Platform, Shell, settings  # noqa: E402


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    platform = Platform()
    platform.reset()
    page = f"https://{settings()['platform_host']}/test/ipc/bench.html?count={count}"
    with Shell(binary, args=[page], name="roundtrip-bench"):
        data = platform.wait_report("ipc-bench", timeout=600)["data"]
    if "error" in data:
        print("bench failed:", data["error"])
        sys.exit(1)
    for name in ("granted", "bare"):
        s = data[name]
        print(f"{name:8} n={s['n']} p50={s['p50']:.3f} ms p90={s['p90']:.3f} ms "
              f"p99={s['p99']:.3f} ms mean={s['mean']:.3f} ms")
    ratio = data["granted"]["p50"] / data["bare"]["p50"]
    print(f"p50 ratio granted/bare = {ratio:.3f} (goal <= 1.25)")
    print(f"p99 ratio granted/bare = {data['granted']['p99'] / data['bare']['p99']:.3f}")


if __name__ == "__main__":
    main()
