"""Every benchmark workload under shrinking fixed heaps: each run either
prints the workload's own correct result or stops with MemoryError, and
never crashes, hangs or prints a wrong result."""
import concurrent.futures
import glob
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIRMWARE = os.path.abspath(os.environ.get("CORVANE", os.path.join(HERE, "../../build/corvane")))
BENCH = os.path.normpath(os.path.join(HERE, "../../bench"))
NOT_WORKLOADS = {"run.py", "flash_erase.py"}
# From the board's usual heap down to one too small for anything.
HEAPS_KIB = [256, 160, 96, 64, 40, 24, 16, 8, 4]


def run(name, heap_kib):
    p = subprocess.run([FIRMWARE, "--heap", "%dk" % heap_kib, "run", name], cwd=BENCH,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return p.returncode, p.stdout.replace(b"\r\n", b"\n")


def sweep(name):
    """(heap, status, output) for every heap size of the series."""
    return [(kib,) + run(name, kib) for kib in HEAPS_KIB]


class HeapExhaustion(unittest.TestCase):
    def test_every_workload_ends_in_its_result_or_memory_error(self):
        workloads = sorted(os.path.basename(w) for w in glob.glob(os.path.join(BENCH, "*.py"))
                           if os.path.basename(w) not in NOT_WORKLOADS)
        self.assertGreaterEqual(len(workloads), 10)
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = dict(zip(workloads, pool.map(sweep, workloads)))
        ran_out = set()
        for name, runs in results.items():
            # The largest heap completes: that output is the right result,
            # since each workload asserts its own answer.
            _, status, expected = runs[0]
            self.assertEqual(status, 0, "%s with %d KiB: %r" % (name, HEAPS_KIB[0], expected))
            for kib, status, out in runs[1:]:
                with self.subTest(workload=name, heap_kib=kib):
                    if status == 0:
                        self.assertEqual(out, expected)
                    else:
                        # Status 1 is an unhandled exception; anything else
                        # (a signal, a sanitizer's exit) is a crash.
                        self.assertEqual(status, 1, out)
                        self.assertIn(b"MemoryError", out)
                        ran_out.add(name)
        # A few workloads fit in the smallest heap; most must have met the
        # exhaustion path for the test to mean something.
        self.assertGreater(len(ran_out), len(workloads) // 2, ran_out)


if __name__ == "__main__":
    unittest.main()
