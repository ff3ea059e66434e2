#!/usr/bin/env python3
"""Flash wear of a sequential write: a program writes a 1 MiB file in
chunks on a fresh flash image, and the simulated flash's statistics
(--flash-stats) tell how many page erases that cost. Fresh flash is erased,
so file data can be programmed without erasing; what erases remain come from
the FAT and directory sectors that every growing write updates. Printed:
erases per page of data written, pages erased at least once, and the most
erases any one page took.

Usage: flash_erase.py --firmware build/corvane [--chunk BYTES]
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

PAGE = 4096
FILE_SIZE = 1024 * 1024

WORKLOAD = """
chunk = bytes(range(256)) * (%(chunk)d // 256)
with open('/big.bin', 'wb') as f:
    for _ in range(%(size)d // len(chunk)):
        f.write(chunk)
with open('/big.bin', 'rb') as f:
    n = 0
    while True:
        part = f.read(4096)
        if not part:
            break
        n += len(part)
print(n)
"""


def flash_run(firmware, img, stats, code):
    p = subprocess.run([firmware, "--flash", img, "--flash-stats", stats, "--log", os.devnull, "-c", code],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if p.returncode != 0:
        sys.exit("firmware failed: %s %s" % (p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")))
    with open(stats) as f:
        return p.stdout.decode().strip(), json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--firmware", required=True)
    ap.add_argument("--chunk", type=int, default=4096, help="bytes per write() call (a multiple of 256)")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "flash.img")
        stats = os.path.join(tmp, "stats.json")
        # The first run formats the fresh image; its erases are not the workload's.
        flash_run(args.firmware, img, stats, "pass")
        out, st = flash_run(args.firmware, img, stats, WORKLOAD % {"chunk": args.chunk, "size": FILE_SIZE})
        if out != str(FILE_SIZE):
            sys.exit("read back %s bytes, wrote %d" % (out, FILE_SIZE))
    pages = FILE_SIZE / PAGE
    print("1 MiB sequential write in %d-byte chunks: %d erases for %d pages of data "
          "(%.3f erases per page written)" % (args.chunk, st["erases"], pages, st["erases"] / pages))
    print("  pages erased at least once: %d, most erases of one page: %d, bytes programmed: %d" % (
        st["pages_erased"], st["max_erases_per_page"], st["bytes_written"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
