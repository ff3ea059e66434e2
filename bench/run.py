#!/usr/bin/env python3
"""Benchmarks: the firmware beside CPython, and the micro-benchmarks.

Each Python workload in bench/ runs on the firmware (`corvane run`) and on
CPython alternately, several times; the table shows the best time of each,
the ratio and the geometric mean of the ratios. The micro-benchmarks of
internals (bench_* programs of the build) print their own tables.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def best_time(cmd, runs):
    best = None
    ok = True
    for _ in range(runs):
        start = time.perf_counter()
        p = subprocess.run(cmd, cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        ok = ok and p.returncode == 0
        best = elapsed if best is None else min(best, elapsed)
    return best, ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()
    args.firmware = os.path.abspath(args.firmware)
    build = os.path.dirname(args.firmware)

    for prog in sorted(glob.glob(os.path.join(build, "bench_*"))):
        if os.access(prog, os.X_OK) and os.path.isfile(prog):
            print("== %s" % os.path.basename(prog))
            sys.stdout.flush()
            subprocess.run([prog])

    workloads = sorted(glob.glob(os.path.join(HERE, "*.py")))
    workloads = [w for w in workloads if os.path.basename(w) != "run.py"]
    if not workloads:
        print("(no Python workloads yet)")
        return 0
    print("%-24s %10s %10s %8s" % ("workload", "firmware", "cpython", "ratio"))
    ratios = []
    for w in workloads:
        name = os.path.basename(w)
        fw, fw_ok = best_time([args.firmware, "run", name], args.runs)
        cp, cp_ok = best_time([sys.executable, name], args.runs)
        ratio = fw / cp
        ratios.append(ratio)
        flag = "" if fw_ok and cp_ok else "  (failed)"
        print("%-24s %9.3fs %9.3fs %8.2f%s" % (name, fw, cp, ratio, flag))
    print("geometric mean ratio: %.2f" % math.exp(sum(map(math.log, ratios)) / len(ratios)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
