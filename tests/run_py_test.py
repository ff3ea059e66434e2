#!/usr/bin/env python3
"""Runs one Python program on the firmware and checks its output.

The expectation is the .exp file beside the program when there is one (for
output that is the firmware's own), otherwise what CPython prints for the
same program. Exit status and standard output must both match.
"""
import argparse
import os
import subprocess
import sys


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--heap", help="run with one fixed heap of this size")
    ap.add_argument("program")
    args = ap.parse_args()

    folder = os.path.dirname(os.path.abspath(args.program))
    cmd = [args.firmware]
    if args.heap:
        cmd += ["--heap", args.heap]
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
