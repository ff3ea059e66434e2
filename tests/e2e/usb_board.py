"""The board with its USB device offered over USB/IP (--usbip on a free port),
for the end-to-end USB tests: its flash image prepared with mtools, the
device imported with usbip_client.py, the console read over CDC ACM and on
the process's standard output, whichever carries it."""
import os
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import usbip_client as usbip
from board import FIRMWARE

# mtools must convert names in UTF-8 whatever the caller's locale.
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")
PAGE = 4096
# How long the board may take to put its device on the bus and the server
# to offer it, on a loaded machine.
ATTACH_LIMIT = 60.0


def tool(*cmd, check=True):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=TOOL_ENV)
    if check and p.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
    return p.returncode, p.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class UsbBoard:
    """One board: prepare() makes its flash image (first boot, then files put
    with mtools), start() boots it with --usbip and imports its device."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "flash.img")
        self.log = os.path.join(self.tmp.name, "log.txt")
        self.stderr_path = os.path.join(self.tmp.name, "stderr.txt")
        self.proc = None
        self.dev = None
        self.out = b""
        self.out_lock = threading.Lock()

    # -- the flash image ---------------------------------------------------

    def prepare(self, files=None):
        """Formats the image with the starter files (a boot without USB/IP,
        whose console input ends at once), then puts [files] on it."""
        subprocess.run([FIRMWARE, "--flash", self.img, "--log", self.log], input=b"",
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                       check=True)
        for name, data in (files or {}).items():
            self.put(self.img + "@@0", name, data)

    def put(self, image, name, data):
        src = os.path.join(self.tmp.name, "upload")
        with open(src, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        tool("mcopy", "-o", "-i", image, src, "::" + name)

    def block_count(self):
        """The flash blocks the drive offers: every one before the flash's
        last two pages, which keep the page being rewritten and its record."""
        return (os.path.getsize(self.img) - 2 * PAGE) // 512

    # -- running -----------------------------------------------------------

    def start(self, *args):
        self.port = free_port()
        self.stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(
            [FIRMWARE, "--flash", self.img, "--log", self.log, "--usbip", str(self.port), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)
        threading.Thread(target=self._pump, daemon=True).start()
        self.dev = self.attach()
        return self.dev

    def _pump(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 4096)
            if not chunk:
                return
            with self.out_lock:
                self.out += chunk

    def attach(self, limit=ATTACH_LIMIT):
        """Imports the device once the server offers it."""
        deadline = time.monotonic() + limit
        while True:
            try:
                if usbip.list_devices(self.port):
                    return usbip.Device(self.port)
            except (OSError, usbip.UsbipError):
                pass
            if self.proc.poll() is not None:
                raise AssertionError("the board stopped: %d" % self.proc.returncode)
            # The port's stand-in brings no USB up: the run loop starts
            # without the bring-up's first line in the log.
            if b"Auto-reload" in self.stdout_text() and b"Initializing USB" not in self.log_text():
                raise unittest.SkipTest("the firmware does not bring USB up")
            if time.monotonic() > deadline:
                raise AssertionError("the board's device was not offered over USB/IP")
            time.sleep(0.1)

    def log_text(self):
        try:
            with open(self.log, "rb") as f:
                return f.read()
        except OSError:
            return b""

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stdout_text(self):
        with self.out_lock:
            return self.out

    def stop(self):
        """Powers the board off as a pulled plug does: with the device on
        USB/IP the terminal carries nothing, so nothing there ends the
        board. A write through the drive must survive it, since every
        WRITE(10) ends in a sync."""
        if self.dev is not None:
            self.dev.close()
            self.dev = None
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.stderr.close()
            self.proc = None

    def close(self):
        self.stop()
        try:
            with open(self.stderr_path, "rb") as f:
                errors = f.read()
        except OSError:
            errors = b""
        self.tmp.cleanup()
        # A sanitized build reports memory errors and undefined behaviour
        # there.
        if b"Sanitizer" in errors or b"runtime error:" in errors:
            raise AssertionError("the board reported: %s" % errors.decode(errors="replace"))

    # -- the device --------------------------------------------------------

    def functions(self):
        """The configuration's bytes and its interfaces (alternate 0)."""
        config = usbip.read_configuration(self.dev)
        return config, [i for i in usbip.interfaces_of(config) if i[1] == 0]

    def drive(self):
        _, interfaces = self.functions()
        for number, _alt, triple, endpoints in interfaces:
            if triple == (0x08, 0x06, 0x50):
                ep_in = next(a for a, attr, _ in endpoints if a & 0x80 and attr & 3 == 2)
                ep_out = next(a for a, attr, _ in endpoints if not a & 0x80 and attr & 3 == 2)
                return usbip.Drive(self.dev, number, ep_in, ep_out)
        raise AssertionError("no mass-storage interface")

    def serials(self):
        """Every CDC ACM function, in order: Serial objects (not opened)."""
        _, interfaces = self.functions()
        found = []
        for i, (number, _alt, triple, _eps) in enumerate(interfaces):
            if triple[:2] == (0x02, 0x02) and i + 1 < len(interfaces):
                data = interfaces[i + 1]
                ep_in = next(a for a, attr, _ in data[3] if a & 0x80)
                ep_out = next(a for a, attr, _ in data[3] if not a & 0x80)
                found.append(usbip.Serial(self.dev, number, ep_in, ep_out))
        return found


class Console:
    """The console's output wherever it goes: the board's standard output
    and the CDC ACM console function (opened with DTR), read as one."""

    def __init__(self, board, serial=None):
        self.board, self.serial = board, serial
        if serial is not None:
            serial.open()

    def text(self):
        cdc = self.serial.received if self.serial is not None else b""
        return self.board.stdout_text() + b"\n" + cdc

    def wait_for(self, want, timeout=30.0, count=1):
        """Waits until [want] has appeared [count] times in all."""
        if isinstance(want, str):
            want = want.encode()
        deadline = time.monotonic() + timeout
        while self.text().count(want) < count:
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; console: %r" %
                                     (want, self.text()[-600:]))
            if self.serial is not None:
                self.serial._take(0.1)
            else:
                time.sleep(0.1)

    def settle(self, quiet=2.0):
        """Takes what comes for [quiet] seconds."""
        end = time.monotonic() + quiet
        while time.monotonic() < end:
            if self.serial is not None:
                self.serial._take(max(0.01, end - time.monotonic()))
            else:
                time.sleep(0.1)
        return self.text()
