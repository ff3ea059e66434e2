"""The board on a pseudo-terminal, as a person at a terminal (or a host tool
on a serial port) drives it: shared by the end-to-end tests."""
import os
import pty
import select
import signal
import tempfile
import time

FIRMWARE = os.path.abspath(
    os.environ.get("CORVANE", os.path.join(os.path.dirname(__file__), "../../build/corvane")))


class PtyBoard:
    """The board on a pseudo-terminal; everything it wrote is in self.out."""

    def __init__(self, *args):
        """[args] are further command-line options of the firmware."""
        self.tmp = tempfile.TemporaryDirectory()
        env = dict(os.environ, XDG_DATA_HOME=self.tmp.name)
        # As `make run` starts it: the default flash image, and the log
        # beside it.
        self.image = os.path.join(self.tmp.name, "corvane", "flash.img")
        self.log = os.path.join(self.tmp.name, "corvane", "corvane.log")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(FIRMWARE, [FIRMWARE, *args], env)
        self.out = b""

    def log_text(self):
        with open(self.log, "rb") as f:
            return f.read()

    def read_until(self, want, timeout=10.0, since=None):
        if isinstance(want, str):
            want = want.encode()
        start = len(self.out) if since is None else since
        deadline = time.monotonic() + timeout
        while want not in self.out[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; terminal: %r" % (want, self.out[start:]))
            if select.select([self.fd], [], [], left)[0]:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("board stopped; terminal: %r" % self.out)
                self.out += chunk
        end = self.out.index(want, start) + len(want)
        return self.out[start:end]

    def read_some(self, timeout=10.0):
        """Waits for at least one more byte from the board."""
        mark = len(self.out)
        deadline = time.monotonic() + timeout
        while len(self.out) == mark:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("board silent; terminal: %r" % self.out[-200:])
            if select.select([self.fd], [], [], left)[0]:
                chunk = os.read(self.fd, 4096)
                if not chunk:
                    raise AssertionError("board stopped")
                self.out += chunk

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)

    def exchange(self, data, want, timeout=10.0):
        """Sends [data] and returns what came back up to and including [want]."""
        mark = len(self.out)
        self.send(data)
        return self.read_until(want, timeout, since=mark)

    def open_prompt(self):
        self.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", since=0)
        return self.exchange("x", ">>> ")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
        os.close(self.fd)
        self.tmp.cleanup()

    def wait(self, timeout=10.0):
        """Waits for the board to power off; returns its exit status."""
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
