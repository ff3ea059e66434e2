#!/usr/bin/env python3
"""Runs one Python program on the firmware and checks its output.

The expectation is the .exp file beside the program when there is one (for
output that is the firmware's own), otherwise what CPython prints for the
same program. Exit status and standard output must both match. A program
that needs a small fixed heap says so in a comment line of its own at its
top, "# heap: 64K", and runs with --heap 64K.
"""
import argparse
import os
import subprocess
import sys


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout


def heap_of(program):
    """The size of a "# heap: SIZE" line among the program's opening comments."""
    with open(program, encoding="utf-8") as f:
        for line in f:
            if not line.startswith("#"):
                break
            words = line[1:].split()
            if len(words) == 2 and words[0] == "heap:":
                return words[1]
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--heap", help="run with one fixed heap of this size")
    ap.add_argument("program")
    args = ap.parse_args()

    folder = os.path.dirname(os.path.abspath(args.program))
    cmd = [args.firmware]
    heap = args.heap or heap_of(args.program)
    if heap:
        cmd += ["--heap", heap]
    cmd += ["run", os.path.basename(args.program)]
    code, out = run(cmd, folder)
    out = out.replace(b"\r\n", b"\n")

    exp_path = os.path.splitext(args.program)[0] + ".exp"
    if os.path.exists(exp_path):
        with open(exp_path, "rb") as f:
            expected = f.read()
        exp_code = None
    else:
        exp_code, expected = run([sys.executable, os.path.basename(args.program)], folder)
    if out != expected or (exp_code is not None and code != exp_code):
        sys.stdout.write("FAIL %s (status %s, expected %s)\n--- expected\n%s\n--- got\n%s\n" % (
            args.program, code, exp_code, expected.decode(errors="replace"),
            out.decode(errors="replace")))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
