#!/usr/bin/env python3
"""Benchmarks: the firmware beside CPython, the workloads' memory, and the
micro-benchmarks.

Each Python workload in bench/ checks its own result. It runs on the
firmware (`corvane run`, the board's default memory) and on CPython
alternately, several times; a run's time is its wall time less the
interpreter's start-up (the best time of an empty program), so that
CPython's longer start does not flatter the board. The table shows the best
time of each, the ratio and the geometric mean of the ratios.

Memory, per workload: its peak live data (the most bytes in use right after
a collection, from the firmware's --heap-stats, in the runs at the edge of
the search below), the smallest fixed heap (`--heap`) in which it still
completes, their ratio, and on the board's default memory how many
collections it took and the largest the growing heap became. The micro-benchmarks of internals
(bench_* programs of the build) print their own tables first.
"""
import argparse
import concurrent.futures
import glob
import json
import math
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# Files in bench/ that are not interpreter workloads.
NOT_WORKLOADS = {"run.py", "flash_erase.py"}
# The smallest-heap search starts from the largest fixed heap the board can
# give (its RAM pool of about 343 KiB less the value stack, as the
# allocator's size classes round it).
HEAP_SEARCH_MAX = 336 * 1024
# It stops when the bounds are this close, relative to the upper one, or
# 256 bytes apart.
HEAP_SEARCH_PRECISION = 1 / 64


def timed(cmd):
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=HERE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode == 0


def start_up(cmd, runs):
    return min(timed(cmd)[0] for _ in range(runs))


def heap_figures(firmware, name, options=()):
    """(completed, figures) of one firmware run of [name]; figures is the
    --heap-stats record (collections, peak_live, peak_heap)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "heap.json")
        _, ok = timed([firmware] + list(options) + ["--heap-stats", path, "run", name])
        with open(path) as f:
            return ok, json.load(f)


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
    """(smallest fixed heap in bytes that completes, or None past
    HEAP_SEARCH_MAX; the peak live data at the edge of the search).

    A run's peak is a sample of the program's peak, taken at its
    collections. At the edge, in the smallest heap that completed and the
    largest that did not, collections come often, so the samples come
    close to the true peak; a run that ran out of memory stopped on the
    way, but what it held up to then was live all the same. Roomier runs
    collect seldom and may keep garbage that a stale word on a stack still
    points at, so their peaks are left out."""
    peaks = {}

    def completes(size):
        ok, figures = heap_figures(firmware, name, ["--heap", str(size)])
        peaks[size] = figures["peak_live"]
        return ok

    hi = HEAP_SEARCH_MAX
    if not completes(hi):
        return None, peaks[hi]
    lo = 0  # nothing runs in no heap
    while hi - lo > max(256, int(hi * HEAP_SEARCH_PRECISION)):
        mid = (lo + hi) // 2 // 16 * 16
        if completes(mid):
            hi = mid
        else:
            lo = mid
    return hi, max(peaks[hi], peaks.get(lo, 0))


# How long the idle board is watched in each state.
IDLE_SECONDS = 10


def process_cpu_seconds(pid):
    """CPU time of every thread of [pid] so far: the scheduler's nanosecond
    figures, or the clock-tick ones where those are missing."""
    total = 0
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        return total / 1e9
    except OSError:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(firmware):
    """The host CPU share of a board left idle in the waiting loop after its
    program, then at the prompt: [(state, percent)]."""
    import pty
    import select
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_DATA_HOME=tmp)
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(firmware, [firmware], env)
        seen = b""

        def read_until(want, timeout=30):
            nonlocal seen
            deadline = time.monotonic() + timeout
            while want not in seen:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([fd], [], [], left)[0]:
                    raise RuntimeError("the board did not show %r" % want)
                seen += os.read(fd, 4096)

        def watch():
            time.sleep(1)  # let the state settle
            c0, t0 = process_cpu_seconds(pid), time.monotonic()
            time.sleep(IDLE_SECONDS)
            c1, t1 = process_cpu_seconds(pid), time.monotonic()
            return 100 * (c1 - c0) / (t1 - t0)

        try:
            read_until(b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
            waiting = watch()
            os.write(fd, b"x")
            read_until(b">>> ")
            prompt = watch()
        finally:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            os.close(fd)
    return [("waiting loop", waiting), ("prompt", prompt)]


def kib(n):
    return "%.1f KiB" % (n / 1024)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, default=4, help="parallel runs of the heap searches")
    ap.add_argument("--no-heap", action="store_true", help="skip the smallest-heap search")
    ap.add_argument("--no-time", action="store_true", help="only the memory figures")
    ap.add_argument("only", nargs="*", help="workload names to run (default: all)")
    args = ap.parse_args()
    args.firmware = os.path.abspath(args.firmware)
    build = os.path.dirname(args.firmware)

    if not args.only and not args.no_time:
        for prog in sorted(glob.glob(os.path.join(build, "bench_*"))):
            if os.access(prog, os.X_OK) and os.path.isfile(prog):
                print("== %s" % os.path.basename(prog))
                sys.stdout.flush()
                subprocess.run([prog])
        print("== idle board: host CPU over %d s (goal under 1%%)" % IDLE_SECONDS)
        sys.stdout.flush()
        for state, percent in idle_cpu(args.firmware):
            print("%-20s %9.3f%%" % (state, percent))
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
    names = [os.path.basename(w) for w in workloads]
    if args.no_time:
        names_timed = []
    else:
        names_timed = names
    fw_start = start_up([args.firmware, "-c", "pass"], 5)
    cp_start = start_up([sys.executable, "-c", "pass"], 5)
    print("start-up: firmware %.3fs, cpython %.3fs (taken off every time below)" % (fw_start, cp_start))
    print("%-20s %10s %10s %7s" % ("workload", "firmware", "cpython", "ratio"))
    ratios = []
    failed = False
    for name in names_timed:
        fw, cp, ok = compare([args.firmware, "run", name], [sys.executable, name], args.runs)
        fw = max(fw - fw_start, 1e-3)
        cp = max(cp - cp_start, 1e-3)
        ratio = fw / cp
        ratios.append(ratio)
        flag = "" if ok else "  (FAILED)"
        failed = failed or not ok
        print("%-20s %9.3fs %9.3fs %7.2f%s" % (name, fw, cp, ratio, flag))
        sys.stdout.flush()
    if ratios:
        print("geometric mean ratio: %.2f" % math.exp(sum(map(math.log, ratios)) / len(ratios)))
    if args.no_heap:
        return 1 if failed else 0

    # Memory, after the timings so that the parallel runs cannot disturb them.
    print()
    print("%-20s %12s %12s %9s %12s %12s" % ("workload", "live peak", "min heap", "heap/live",
                                            "collections", "board heap"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        board = list(pool.map(lambda n: heap_figures(args.firmware, n), names))
        searches = list(pool.map(lambda n: smallest_heap(args.firmware, n), names))
    worst = 0
    for name, (board_ok, figures), (heap, peak) in zip(names, board, searches):
        failed = failed or not board_ok
        ratio = heap / peak if heap and peak else None
        if ratio is not None:
            worst = max(worst, ratio)
        print("%-20s %12s %12s %9s %12s %12s%s" % (
            name, kib(peak), kib(heap) if heap else "> %s" % kib(HEAP_SEARCH_MAX),
            "%.2f" % ratio if ratio is not None else "-", figures["collections"],
            kib(figures["peak_heap"]), "" if board_ok else "  (FAILED on the board's memory)"))
        sys.stdout.flush()
    print("largest heap/live ratio: %.2f" % worst)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
