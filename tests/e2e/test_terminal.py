"""The board in a terminal, as `make run` starts it: raw mode while it runs,
Ctrl-C reaches the firmware, Ctrl-] powers it off and the terminal comes
back as it was."""
import os
import pty
import select
import signal
import tempfile
import termios
import time
import unittest

FIRMWARE = os.environ.get("CORVANE", os.path.join(os.path.dirname(__file__), "../../build/corvane"))


class TerminalBoard:
    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        env = dict(os.environ, XDG_DATA_HOME=self.tmp.name)
        log = os.path.join(self.tmp.name, "log.txt")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(FIRMWARE, [FIRMWARE, "--log", log], env)
        self.out = b""

    def read_until(self, text, timeout=10.0, since=0):
        want = text.encode()
        deadline = time.monotonic() + timeout
        while want not in self.out[since:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; terminal: %r" % (want, self.out))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("board stopped; terminal: %r" % self.out)
                self.out += chunk

    def send(self, data):
        os.write(self.fd, data.encode())

    def wait(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            try:
                if select.select([self.fd], [], [], 0.05)[0]:
                    self.out += os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.05)
        raise AssertionError("board did not power off; terminal: %r" % self.out)

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)
        self.tmp.cleanup()


class TerminalTest(unittest.TestCase):
    def setUp(self):
        self.board = TerminalBoard()

    def tearDown(self):
        self.board.close()

    def test_raw_while_running_restored_after_power_off_key(self):
        b = self.board
        b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        attrs = termios.tcgetattr(b.fd)
        lflag = attrs[3]
        self.assertFalse(lflag & termios.ECHO, "no echo while the board runs")
        self.assertFalse(lflag & termios.ICANON)
        self.assertFalse(lflag & termios.ISIG, "Ctrl-C is a byte for the firmware")

        b.send("x")
        b.read_until(">>> ")
        # Ctrl-C at the prompt abandons the line: a fresh prompt follows.
        mark = len(b.out)
        b.send("ab\x03")
        b.read_until(">>> ", since=mark)
        self.assertIn(b"ab", b.out[mark:])

        b.send("\x1d")  # Ctrl-]
        self.assertEqual(b.wait(), 0)
        restored = termios.tcgetattr(b.fd)
        self.assertTrue(restored[3] & termios.ECHO)
        self.assertTrue(restored[3] & termios.ICANON)
        self.assertTrue(restored[3] & termios.ISIG)


if __name__ == "__main__":
    unittest.main()
