"""A board with parts wired to it, driven and watched through its control
socket as a test rig drives a real board: shared by the hardware tests.

HardwareBoard(code, wiring) formats a fresh drive, puts code.py (and any
other files) on it with the host's FAT tools, writes the wiring file, and
boots the board on a pseudo-terminal with --wiring and --control. The
control client is tools/corvane_control.py."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

from board import FIRMWARE, PtyBoard

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))
from corvane_control import BoardControl  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../examples")
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")
PRESS_ANY_KEY = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
# Generous: a loaded two-core machine may run every test at once.
TIMEOUT = 30


def plain(out):
    """Console text without the status line's title sequences and line clears."""
    out = re.sub(rb"\x1b\]0;.*?\x1b\\", b"", out, flags=re.S)
    return out.replace(b"\x1b[2K\x1b[0G", b"").decode(errors="replace")


class HardwareBoard:
    def __init__(self, code, wiring="", files=None, folder=None):
        """[code] is the text of code.py, [wiring] that of the wiring file;
        [folder] (default: a new temporary one) holds the drive image, the
        wiring file and whatever files the wiring names."""
        self.tmp = tempfile.TemporaryDirectory()
        self.folder = folder or self.tmp.name
        self.img = os.path.join(self.folder, "flash.img")
        self.wiring = os.path.join(self.folder, "wiring.toml")
        self.socket = os.path.join(self.tmp.name, "control.sock")
        with open(self.wiring, "w") as f:
            f.write(wiring)
        if not os.path.exists(self.img):
            self.format_drive()
        self.put(dict(files or {}, **{"code.py": code}))
        self.board = None
        self.control = None
        self.power_on()

    def format_drive(self):
        log = os.path.join(self.tmp.name, "format-log.txt")
        subprocess.run([FIRMWARE, "--flash", self.img, "--log", log, "-c", "pass"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)

    def put(self, files):
        """Copies files onto the drive; only while the board is off."""
        for name, text in files.items():
            src = os.path.join(self.tmp.name, "upload")
            with open(src, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", self.img, src, "::" + name], check=True, env=TOOL_ENV)

    def power_on(self):
        self.board = PtyBoard("--flash", self.img, "--wiring", self.wiring, "--control", self.socket)
        self.control = BoardControl(self.socket, timeout=TIMEOUT)

    def power_off(self):
        if self.control is not None:
            self.control.close()
            self.control = None
        if self.board is not None:
            self.board.close()
            self.board = None

    def close(self):
        self.power_off()
        self.tmp.cleanup()

    def read_until(self, text, since=0, timeout=TIMEOUT):
        """Waits for [text] at or after console offset [since]."""
        return self.board.read_until(text, timeout=timeout, since=since)

    def console(self, since=0):
        return plain(self.board.out[since:])

    def mark(self):
        return len(self.board.out)


def example(name):
    """The code.py and the wiring file of examples/[name]."""
    folder = os.path.join(EXAMPLES, name)
    with open(os.path.join(folder, "code.py")) as f:
        code = f.read()
    with open(os.path.join(folder, "wiring.toml")) as f:
        wiring = f.read()
    return code, wiring
