// The Python source of RAMDev, a block device of 512-byte blocks over a
// bytearray with the ioctl protocol (block count 4, block size 5), for tests
// that mount filesystems from Python. A string literal, so that a test's own
// Python can follow it directly.
#pragma once

#define RAM_BLOCK_DEVICE_PY                                                                  \
    "class RAMDev:\n"                                                                         \
    "    def __init__(self, blocks):\n"                                                       \
    "        self.data = bytearray(blocks * 512)\n"                                           \
    "    def readblocks(self, n, buf):\n"                                                     \
    "        buf[:] = self.data[n * 512:n * 512 + len(buf)]\n"                                \
    "    def writeblocks(self, n, buf):\n"                                                    \
    "        self.data[n * 512:n * 512 + len(buf)] = buf\n"                                   \
    "    def ioctl(self, op, arg):\n"                                                         \
    "        if op == 4:\n"                                                                   \
    "            return len(self.data) // 512\n"                                              \
    "        if op == 5:\n"                                                                   \
    "            return 512\n"                                                                \
    "        return 0\n"
