"""Programs whose small long-lived objects are made among many temporary
ones (word counts, documents, sorted records, text split into lines) must
complete on the board's default memory and in one fixed heap of twice
their peak live data, with the output CPython gives.

Peak live data is the most a collection leaves in use (--heap-stats). A
run samples it only at its collections, so the figure is the largest over
every run made, including runs in a heap too small, which stop on the way
but held that much all the same; each round doubles the largest figure
seen so far, until a run completes or the figure stops growing."""
import concurrent.futures
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIRMWARE = os.path.abspath(os.environ.get("CORVANE", os.path.join(HERE, "../../build/corvane")))
ROOT = os.path.normpath(os.path.join(HERE, "../.."))
BENCH = os.path.join(ROOT, "bench")
NOT_WORKLOADS = {"run.py", "flash_erase.py"}
# The largest fixed heap the board can give (its RAM pool of about 343 KiB
# less the value stack, as the allocator's size classes round it): a program
# with more than half of that live gets this much.
BOARD_HEAP_MAX = 336 * 1024
# Small programs built to show the fault, and every benchmark workload.
PROGRAMS = sorted(glob.glob(os.path.join(ROOT, "tests/py/memory/*.py"))) + sorted(
    w for w in glob.glob(os.path.join(BENCH, "*.py")) if os.path.basename(w) not in NOT_WORKLOADS)


def run_firmware(path, options=()):
    """(status, output, peak live bytes) of one run."""
    with tempfile.TemporaryDirectory() as tmp:
        stats = os.path.join(tmp, "heap.json")
        p = subprocess.run([FIRMWARE, *options, "--heap-stats", stats, "run", os.path.basename(path)],
                           cwd=os.path.dirname(path), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        with open(stats) as f:
            peak = json.load(f)["peak_live"]
    return p.returncode, p.stdout.replace(b"\r\n", b"\n"), peak


def check(path):
    """A list of the faults found in [path]'s runs (empty when none)."""
    expected = subprocess.run([sys.executable, os.path.basename(path)], cwd=os.path.dirname(path),
                              stdout=subprocess.PIPE, timeout=300).stdout
    status, out, peak = run_firmware(path)
    if status != 0 or out != expected:
        return ["on the board's memory: status %d, %r" % (status, out[-300:])]
    tried = []
    while True:
        heap = min(2 * peak // 16 * 16, BOARD_HEAP_MAX)
        status, out, sample = run_firmware(path, ["--heap", str(heap)])
        tried.append((heap, status))
        if status == 0:
            return [] if out == expected else ["in %d bytes: %r" % (heap, out[-300:])]
        if sample <= peak or heap == BOARD_HEAP_MAX:
            return ["not in twice its peak live data of %d bytes (runs: %s): %r" % (
                peak, tried, out[-300:])]
        peak = sample


class Fragmentation(unittest.TestCase):
    def test_programs_fit_in_twice_their_live_data(self):
        self.assertGreaterEqual(len(PROGRAMS), 5)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = dict(zip(PROGRAMS, pool.map(check, PROGRAMS)))
        for path, faults in results.items():
            with self.subTest(program=os.path.relpath(path, ROOT)):
                self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
