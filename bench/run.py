#!/usr/bin/env python3
"""Benchmarks: the firmware beside CPython, and the micro-benchmarks.

Each Python workload in bench/ checks its own result. It runs on the
firmware (`corvane run`) and on CPython alternately, several times; a run's
time is its wall time less the interpreter's start-up (the best time of an
empty program), so that CPython's longer start does not flatter the board.
The table shows the best time of each, the ratio, the geometric mean of the
ratios, and the smallest fixed heap (`--heap`) in which the workload still
completes on the firmware. The micro-benchmarks of internals (bench_*
programs of the build) print their own tables first.
"""
import argparse
import glob
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Files in bench/ that are not interpreter workloads.
NOT_WORKLOADS = {"run.py", "flash_erase.py"}


def timed(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode == 0


def start_up(cmd, runs):
    return min(timed(cmd)[0] for _ in range(runs))


def compare(fw_cmd, cp_cmd, runs):
    """Alternate the two interpreters; the best of each and whether all ran."""
    fw_best = cp_best = None
    ok = True
    for _ in range(runs):
        t, good = timed(fw_cmd)
        ok = ok and good
        fw_best = t if fw_best is None else min(fw_best, t)
        t, good = timed(cp_cmd)
        ok = ok and good
        cp_best = t if cp_best is None else min(cp_best, t)
    return fw_best, cp_best, ok


def smallest_heap(firmware, name):
    """Binary search in 4 KiB steps for the smallest heap that completes; None
    when even the board's 256 KiB are not enough."""
    def completes(kib):
        return timed([firmware, "--heap", "%dk" % kib, "run", name])[1]
    hi = 256
    if not completes(hi):
        return None
    lo = 0  # nothing runs in no heap
    while hi - lo > 4:
        mid = (lo + hi) // 2 // 4 * 4
        if completes(mid):
            hi = mid
        else:
            lo = mid
    return hi


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-heap", action="store_true", help="skip the smallest-heap search")
    ap.add_argument("only", nargs="*", help="workload names to run (default: all)")
    args = ap.parse_args()
    args.firmware = os.path.abspath(args.firmware)
    build = os.path.dirname(args.firmware)

    if not args.only:
        for prog in sorted(glob.glob(os.path.join(build, "bench_*"))):
            if os.access(prog, os.X_OK) and os.path.isfile(prog):
                print("== %s" % os.path.basename(prog))
                sys.stdout.flush()
                subprocess.run([prog])
        flash = os.path.join(HERE, "flash_erase.py")
        if os.path.exists(flash):
            print("== flash erases")
            sys.stdout.flush()
            subprocess.run([sys.executable, flash, "--firmware", args.firmware])

    workloads = sorted(glob.glob(os.path.join(HERE, "*.py")))
    workloads = [w for w in workloads if os.path.basename(w) not in NOT_WORKLOADS]
    if args.only:
        workloads = [w for w in workloads if os.path.splitext(os.path.basename(w))[0] in args.only
                     or os.path.basename(w) in args.only]
    fw_start = start_up([args.firmware, "-c", "pass"], 5)
    cp_start = start_up([sys.executable, "-c", "pass"], 5)
    print("start-up: firmware %.3fs, cpython %.3fs (taken off every time below)" % (fw_start, cp_start))
    print("%-20s %10s %10s %7s %10s" % ("workload", "firmware", "cpython", "ratio", "min heap"))
    ratios = []
    failed = False
    for w in workloads:
        name = os.path.basename(w)
        fw, cp, ok = compare([args.firmware, "run", name], [sys.executable, name], args.runs)
        fw = max(fw - fw_start, 1e-3)
        cp = max(cp - cp_start, 1e-3)
        ratio = fw / cp
        ratios.append(ratio)
        heap = "-" if args.no_heap else smallest_heap(args.firmware, name)
        heap_text = {"-": "-", None: "> 256 KiB"}.get(heap) or "%d KiB" % heap
        flag = "" if ok else "  (FAILED)"
        failed = failed or not ok
        print("%-20s %9.3fs %9.3fs %7.2f %10s%s" % (name, fw, cp, ratio, heap_text, flag))
        sys.stdout.flush()
    if ratios:
        print("geometric mean ratio: %.2f" % math.exp(sum(map(math.log, ratios)) / len(ratios)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
