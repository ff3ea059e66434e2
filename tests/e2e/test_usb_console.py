"""The console as the board carries it, over its USB serial port: the built-in
host enumerates the board and bridges the CDC ACM functions to the terminal,
a pseudo-terminal (--pty) or the data port's pseudo-terminal (--data-pty).
Bytes round-trip, Ctrl-C stops a running loop, a paste larger than every
buffer on the way arrives whole, a --pty client can leave and come back
(output while nobody holds the line is dropped), the console works again
after a reset, and boot.py can move the serial traffic to the data port."""
import os
import re
import select
import signal
import subprocess
import tempfile
import time
import tty
import unittest

from board import FIRMWARE, PtyBoard

TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")


def checksum(data):
    """What the board's programs below compute for the same bytes."""
    total = 0
    for i, b in enumerate(data):
        total = (total * 31 + b + i) % 1000003
    return total


CHECKSUM_SOURCE = (
    "def checksum(data):\n"
    "    total = 0\n"
    "    for i, b in enumerate(data):\n"
    "        total = (total * 31 + b + i) % 1000003\n"
    "    return total\n")


class PtyClient:
    """A serial tool on the client side of one of the board's pseudo-terminals."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.out = b""

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)

    def read_until(self, want, timeout=15.0):
        if isinstance(want, str):
            want = want.encode()
        deadline = time.monotonic() + timeout
        start = len(self.out)
        while want not in self.out[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; got %r" % (want, self.out[start:][-300:]))
            if select.select([self.fd], [], [], left)[0]:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    raise AssertionError("pseudo-terminal closed")
                self.out += chunk
        return self.out[start:]

    def close(self):
        os.close(self.fd)


class BackgroundBoard:
    """The board started with pipes for its standard streams; the paths of its
    pseudo-terminals come from its standard error."""

    def __init__(self, *args):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "flash.img")
        self.args = ["--flash", self.img, "--log", os.path.join(self.tmp.name, "log.txt"), *args]
        self.proc = None

    def prepare(self, files):
        """A formatted drive (the board's own first boot) holding [files]."""
        p = subprocess.run([FIRMWARE, "--flash", self.img, "--log", "/dev/null"], input=b"",
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        assert p.returncode == 0, p.stderr
        for name, text in files.items():
            src = os.path.join(self.tmp.name, "upload")
            with open(src, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", self.img + "@@0", src, "::" + name],
                           check=True, env=TOOL_ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def start(self):
        self.proc = subprocess.Popen([FIRMWARE, *self.args], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def pty_path(self, what):
        """The path the board reported for [what] ("console", "data port")."""
        pattern = re.compile(rb"corvane: " + what.encode() + rb" on (\S+)")
        deadline = time.monotonic() + 15
        seen = b""
        while time.monotonic() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            seen += line
            m = pattern.search(line)
            if m:
                return m.group(1).decode()
        raise AssertionError("no %s path reported: %r" % (what, seen))

    def stop(self):
        """Ends the board; returns what it wrote on standard output."""
        if self.proc is None:
            return b""
        self.proc.send_signal(signal.SIGTERM)
        out, _ = self.proc.communicate(timeout=30)
        self.proc = None
        return out

    def close(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.communicate()
        self.tmp.cleanup()


class ConsoleOverUsb(unittest.TestCase):
    def setUp(self):
        self.board = PtyBoard()
        self.addCleanup(self.board.close)

    def test_round_trip_and_ctrl_c_stops_a_running_loop(self):
        b = self.board
        b.open_prompt()
        self.assertIn(b"42", b.exchange("print(6 * 7)\r", ">>> "))
        # A loop that never ends on its own; Ctrl-C through the USB serial
        # port ends it with a KeyboardInterrupt and the prompt comes back.
        b.exchange("n = 0\r", ">>> ")
        b.exchange("while True: n += 1\r", "... ")
        mark = len(b.out)
        b.send("\r")
        b.read_until("\r\n", since=mark)
        time.sleep(0.3)
        self.assertIn(b"KeyboardInterrupt", b.exchange("\x03", ">>> "))
        self.assertIn(b"True", b.exchange("print(n > 0)\r", ">>> "))

    def test_a_paste_bigger_than_every_buffer_arrives_whole(self):
        b = self.board
        b.open_prompt()
        text = "".join(chr(33 + (i * 7 + i // 89) % 90) for i in range(20000))
        b.exchange("s = input()\r", "s = input()\r\n")
        mark = len(b.out)
        b.send(text + "\r")
        b.read_until(">>> ", timeout=60, since=mark)
        reply = b.exchange("print(len(s), sum(s.encode()))\r", ">>> ")
        self.assertIn(("%d %d" % (len(text), sum(text.encode()))).encode(), reply)

    def test_the_console_works_after_a_reset(self):
        b = self.board
        b.open_prompt()
        b.exchange("import microcontroller\r", ">>> ")
        mark = len(b.out)
        b.send("microcontroller.reset()\r")
        # A fresh boot: the banner again, then the prompt on a key.
        b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", since=mark, timeout=30)
        b.exchange("x", ">>> ")
        self.assertIn(b"back 3", b.exchange("print('back', 1 + 2)\r", ">>> "))


class PtyClientComesAndGoes(unittest.TestCase):
    def test_hang_up_and_return(self):
        board = BackgroundBoard("--pty")
        self.addCleanup(board.close)
        board.start()
        path = board.pty_path("console")
        client = PtyClient(path)
        client.send("x")
        client.read_until(">>> ")
        client.send("print(6 * 7)\r")
        self.assertIn(b"42", client.read_until(">>> "))
        # Something printed after the client has gone is not kept for the next.
        client.send("import time; time.sleep(0.5); print('while away')\r")
        client.read_until("\r\n")
        client.close()
        time.sleep(1.5)
        client = PtyClient(path)
        self.addCleanup(client.close)
        client.send("\r")
        client.read_until(">>> ")
        client.send("print('back', 2 + 3)\r")
        got = client.read_until("back 5")
        self.assertNotIn(b"while away", got)
        self.assertEqual(board.stop(), b"", "nothing of the console on standard output")


class DataPortOnly(unittest.TestCase):
    def test_console_off_and_the_data_port_carries_bytes_both_ways(self):
        board = BackgroundBoard("--data-pty")
        self.addCleanup(board.close)
        board.prepare({
            "boot.py": "import usb_cdc\nusb_cdc.enable(console=False, data=True)\n",
            "code.py": CHECKSUM_SOURCE + (
                "import usb_cdc\n"
                "print('on the console')\n"
                "d = usb_cdc.data\n"
                "d.write(('console=%r\\n' % (usb_cdc.console,)).encode())\n"
                "while True:\n"
                "    line = d.readline()\n"
                "    d.write(b'got %d %d\\n' % (len(line), checksum(line)))\n"),
        })
        board.start()
        data = PtyClient(board.pty_path("data port"))
        self.addCleanup(data.close)
        # The program's greeting may have gone before the client opened the
        # port; a first line proves the port is open both ways.
        for line in [b"ping\n", bytes(range(32, 127)) * 40 + b"\n"]:
            data.send(line)
            reply = data.read_until(b"got %d %d\n" % (len(line), checksum(line)))
            self.assertIn(b"got", reply)
        self.assertEqual(board.stop(), b"", "no console on the terminal")

    def test_the_greeting_shows_the_console_is_none(self):
        board = BackgroundBoard("--data-pty")
        self.addCleanup(board.close)
        board.prepare({
            "boot.py": "import usb_cdc\nusb_cdc.enable(console=False, data=True)\n",
            "code.py": (
                "import usb_cdc\n"
                "d = usb_cdc.data\n"
                "d.readline()\n"
                "d.write(('console=%r data=%s\\n' % (usb_cdc.console, type(d).__name__)).encode())\n"
                "while True:\n"
                "    pass\n"),
        })
        board.start()
        data = PtyClient(board.pty_path("data port"))
        self.addCleanup(data.close)
        data.send("go\n")
        self.assertIn(b"console=None data=Serial\n", data.read_until(b"\n"))


if __name__ == "__main__":
    unittest.main()
