"""The supervisor and time modules as a program on the board meets them
across runs: supervisor.reload() restarts the program at once, the next-code
request chooses what runs next (once, or for as long as it is sticky), the
previous run's traceback, the run reason after each way of restarting, the
status bar switched off, ticks_ms right after start-up, the console's state
as the program sees it, and Ctrl-C cutting a long time.sleep short."""
import os
import re
import subprocess
import tempfile
import unittest

from board import FIRMWARE, PtyBoard

TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")
PRESS_ANY_KEY = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
TIMEOUT = 30


def plain(out):
    """Console text without the status line's title sequences and line clears."""
    out = re.sub(rb"\x1b\]0;.*?\x1b\\", b"", out, flags=re.S)
    return out.replace(b"\x1b[2K\x1b[0G", b"").decode(errors="replace")


class Drive:
    """A flash image formatted by the board, with the given files put on it by
    the host's tools while the board is off."""

    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()
        self.img = os.path.join(self.tmp.name, "flash.img")
        log = os.path.join(self.tmp.name, "log.txt")
        subprocess.run([FIRMWARE, "--flash", self.img, "--log", log, "-c", "pass"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
        for name, text in files.items():
            if "/" in name.strip("/"):
                folder = "::" + name.rsplit("/", 1)[0]
                subprocess.run(["mmd", "-i", self.img, folder], env=TOOL_ENV, stderr=subprocess.DEVNULL)
            src = os.path.join(self.tmp.name, "upload")
            with open(src, "w") as f:
                f.write(text)
            subprocess.run(["mcopy", "-o", "-i", self.img, src, "::" + name], check=True, env=TOOL_ENV)


class SupervisorTest(unittest.TestCase):
    def boot(self, files):
        drive = Drive(files)
        self.addCleanup(drive.tmp.cleanup)
        board = PtyBoard("--flash", drive.img)
        self.addCleanup(board.close)
        return board

    def wait_prompt(self, board, since):
        """Waits for the key prompt after [since]; returns the console text from there."""
        board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT, since=since)
        return plain(board.out[since:])

    def enter_prompt(self, board):
        """Any key in the waiting loop opens the prompt."""
        mark = len(board.out)
        board.send("x")
        board.read_until(">>> ", timeout=TIMEOUT, since=mark)

    def ctrl_d(self, board):
        """Ctrl-D in the waiting loop; returns the text of the run it starts."""
        mark = len(board.out)
        board.send("\x04")
        return self.wait_prompt(board, mark)

    def test_reload_restarts_at_once_with_its_run_reason(self):
        b = self.boot({"code.py": (
            "import supervisor\n"
            "print('reason', supervisor.runtime.run_reason)\n"
            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
            "    supervisor.reload()\n"
            "    while True:\n"
            "        pass\n")})
        out = self.wait_prompt(b, 0)
        first = out.index("reason supervisor.RunReason.STARTUP")
        second = out.index("reason supervisor.RunReason.SUPERVISOR_RELOAD")
        # Stopped by the request, not by auto-reload; no key was needed.
        between = out[first:second]
        self.assertIn("Code done running.", between)
        self.assertIn("soft reboot", between)
        self.assertNotIn("Press any key", between)
        self.assertNotIn("auto-reload", between)
        self.assertEqual(out.count("reason "), 2)
        # Ctrl-D while waiting, and Ctrl-D at the prompt, are REPL reloads.
        self.assertIn("reason supervisor.RunReason.REPL_RELOAD", self.ctrl_d(b))
        self.enter_prompt(b)
        self.assertIn("reason supervisor.RunReason.REPL_RELOAD", self.ctrl_d(b))

    def test_next_code_file_runs_once_then_the_default(self):
        b = self.boot({
            "code.py": (
                "import supervisor\n"
                "print('code.py ran', supervisor.runtime.run_reason)\n"
                "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                "    supervisor.set_next_code_file('other.py')\n"
                "    supervisor.reload()\n"
                "    while True:\n"
                "        pass\n"),
            "other.py": "print('other.py ran')\n",
        })
        out = self.wait_prompt(b, 0)
        self.assertLess(out.index("code.py ran"), out.index("other.py output:"))
        self.assertLess(out.index("other.py output:"), out.index("other.py ran"))
        # Not sticky: after a run that ended normally, the default list again.
        out = self.ctrl_d(b)
        self.assertIn("code.py ran supervisor.RunReason.REPL_RELOAD", out)
        self.assertNotIn("other.py", out)

    def test_sticky_next_code_file_stays_until_cleared(self):
        b = self.boot({
            "code.py": (
                "import supervisor\n"
                "print('code.py ran')\n"
                "supervisor.set_next_code_file('/sub/other.py', working_directory='/sub', sticky_on_success=True)\n"),
            "sub/other.py": "print('other.py ran')\n",
        })
        out = self.wait_prompt(b, 0)
        self.assertIn("code.py ran", out)
        self.assertNotIn("other.py ran", out)
        for _ in range(2):
            out = self.ctrl_d(b)
            self.assertIn("/sub/other.py output:", out)
            self.assertIn("other.py ran", out)
            self.assertNotIn("code.py ran", out)
        # None clears the request at once (the prompt's runs keep it).
        self.enter_prompt(b)
        mark = len(b.out)
        b.send("import supervisor; supervisor.set_next_code_file(None)\r")
        b.read_until(">>> ", timeout=TIMEOUT, since=mark)
        out = self.ctrl_d(b)
        self.assertIn("code.py ran", out)
        self.assertNotIn("other.py ran", out)

    def test_previous_traceback(self):
        b = self.boot({"code.py": (
            "import supervisor\n"
            "print('previous:', repr(supervisor.get_previous_traceback()))\n"
            "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
            "    raise ValueError('boom')\n")})
        out = self.wait_prompt(b, 0)
        self.assertIn("previous: None", out)
        self.assertIn("ValueError: boom", out)
        out = self.ctrl_d(b)
        self.assertIn("previous: 'Traceback (most recent call last):\\n"
                      "  File \"code.py\", line 4, in <module>\\nValueError: boom\\n'", out)
        # The run after a clean one has nothing to report.
        self.assertIn("previous: None", self.ctrl_d(b))

    def test_status_bar_console_off_sends_no_titles(self):
        b = self.boot({"code.py": (
            "import supervisor\n"
            "print('on', supervisor.status_bar.console)\n"
            "supervisor.status_bar.console = False\n"
            "print('off', supervisor.status_bar.console, supervisor.status_bar.display)\n")})
        b.read_until(PRESS_ANY_KEY, timeout=TIMEOUT)
        out = b.out
        # The title was cleared when the switch went off, and none came after.
        off = out.index(b"off False True")
        self.assertIn(b"\x1b]0;\x1b\\", out[:off])
        self.assertLess(out.rindex(b"\x1b]0;\xf0\x9f\x90\x8dcode.py"), off)
        self.assertNotIn(b"\x1b]0;", out[off:])
        mark = len(b.out)
        self.enter_prompt(b)
        self.assertNotIn(b"\x1b]0;", b.out[mark:])

    def test_ticks_ms_starts_just_before_its_wrap(self):
        b = self.boot({"code.py": (
            "import supervisor, time\n"
            "t = supervisor.ticks_ms()\n"
            "time.sleep(0.05)\n"
            "print('ticks', t, supervisor.ticks_ms() - t)\n")})
        out = self.wait_prompt(b, 0)
        ticks, step = (int(v) for v in re.search(r"ticks (\d+) (-?\d+)", out).groups())
        # The board has been up for a second or two (the safe-mode window).
        self.assertGreaterEqual(ticks, 536805376)
        self.assertLess(ticks, 536805376 + 30000)
        self.assertGreaterEqual(step, 50)

    def test_serial_state_seen_by_the_program(self):
        b = self.boot({"code.py": (
            "import supervisor, time\n"
            "r = supervisor.runtime\n"
            "print('connected', r.serial_connected, 'waiting', r.serial_bytes_available)\n"
            "while r.serial_bytes_available < 3:\n"
            "    time.sleep(0.01)\n"
            "print('available', r.serial_bytes_available)\n")})
        b.read_until("waiting 0", timeout=TIMEOUT)
        b.send("abc")
        # The first byte left over is the key that opens the prompt.
        b.read_until(">>> bc", timeout=TIMEOUT)
        out = plain(b.out)
        self.assertIn("connected True waiting 0", out)
        self.assertIn("available 3", out)

    def test_ctrl_c_ends_a_long_sleep(self):
        b = self.boot({"code.py": (
            "import time\n"
            "print('sleeping')\n"
            "t = time.monotonic()\n"
            "try:\n"
            "    time.sleep(1000)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted after', time.monotonic() - t < 100)\n")})
        b.read_until("sleeping", timeout=TIMEOUT)
        b.send("\x03")
        out = self.wait_prompt(b, 0)
        self.assertIn("interrupted after True", out)

    def test_ctrl_c_ends_a_sleep_that_is_the_last_statement(self):
        # Nothing after the sleep would check for the interrupt: the sleep
        # raises it itself, and the program ends with the traceback.
        b = self.boot({"code.py": "import time\nprint('sleeping')\ntime.sleep(1000)\n"})
        b.read_until("sleeping", timeout=TIMEOUT)
        b.send("\x03")
        out = self.wait_prompt(b, 0)
        self.assertIn('File "code.py", line 3, in <module>\r\nKeyboardInterrupt', out)


if __name__ == "__main__":
    unittest.main()
