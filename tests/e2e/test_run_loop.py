"""The board's run loop seen from its console: start-up, the waiting loop,
the prompt, soft reboot, power-off at end of input, and safe mode."""
import os
import subprocess
import tempfile
import time
import unittest

FIRMWARE = os.environ.get("CORVANE", os.path.join(os.path.dirname(__file__), "../../build/corvane"))


class Board:
    """The simulated board with its console on a pipe."""

    def __init__(self, *args, env=None):
        self.tmp = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.tmp.name, "log.txt")
        full_env = dict(os.environ)
        full_env["XDG_DATA_HOME"] = self.tmp.name
        if env:
            full_env.update(env)
        self.proc = subprocess.Popen(
            [FIRMWARE, "--log", self.log, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        os.set_blocking(self.proc.stdout.fileno(), False)
        self.out = b""

    def read_until(self, text, timeout=10.0, since=0):
        """Waits for [text] to appear at or after offset [since]."""
        want = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while want not in self.out[since:]:
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %r; console so far: %r" % (want, self.out))
            chunk = self.proc.stdout.read()
            if chunk:
                self.out += chunk
            elif self.proc.poll() is not None:
                raise AssertionError("board stopped waiting for %r; console: %r" % (want, self.out))
            else:
                time.sleep(0.02)
        return self.out

    def send(self, data):
        self.proc.stdin.write(data.encode() if isinstance(data, str) else data)
        self.proc.stdin.flush()

    def power_off(self, timeout=10.0):
        """End of input powers the board off once it has read everything."""
        self.proc.stdin.close()
        code = self.proc.wait(timeout=timeout)
        rest = self.proc.stdout.read()
        if rest:
            self.out += rest
        return code

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
        self.tmp.cleanup()


class RunLoopTest(unittest.TestCase):
    def setUp(self):
        self.board = None

    def tearDown(self):
        if self.board:
            self.board.close()

    def test_first_boot_runs_the_starter_program_then_prompt_and_soft_reboot(self):
        b = self.board = Board()
        out = b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
        # First pass on a fresh drive: no "soft reboot"; the starter code.py runs.
        self.assertNotIn(b"soft reboot", out)
        self.assertIn(b"Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n", out)
        # The status bar between the heading and the program's line.
        self.assertIn(b"code.py output:\r\n\x1b]0;\xf0\x9f\x90\x8dcode.py | 10.2.1\x1b\\Hello World!\r\n", out)
        self.assertIn(b"\r\nCode done running.\r\n", out)
        self.assertLess(out.index(b"Auto-reload is on."), out.index(b"code.py output:"))
        self.assertLess(out.index(b"Hello World!"), out.index(b"Code done running."))
        self.assertLess(out.index(b"Code done running."), out.index(b"Press any key"))
        # The status bar shows that nothing is running.
        self.assertIn(b"\x1b]0;\xf0\x9f\x90\x8dDone | 10.2.1\x1b\\", out)

        # Any key opens the prompt and is not passed to it.
        b.send("x")
        out = b.read_until(">>> ")
        self.assertIn(b"\r\nVelmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340\r\n", out)
        self.assertIn(b"\x1b]0;\xf0\x9f\x90\x8dREPL | 10.2.1\x1b\\", out)
        self.assertNotIn(b">>> x", out)

        # Ctrl-D on an empty line: soft reboot, then the program runs again.
        mark = len(b.out)
        b.send("\x04")
        b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", since=mark)
        out = b.out[mark:]
        self.assertIn(b"soft reboot\r\n", out)
        self.assertIn(b"Code done running.", out)
        self.assertEqual(b.power_off(), 0)

    def test_ctrl_d_while_waiting_reruns_the_program(self):
        b = self.board = Board()
        b.read_until("Press any key")
        mark = len(b.out)
        b.send("\x04")
        b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", since=mark)
        out = b.out[mark:]
        self.assertIn(b"soft reboot\r\n", out)
        self.assertNotIn(b">>> ", out)
        self.assertIn(b"Code done running.", out)
        self.assertEqual(b.power_off(), 0)

    def test_end_of_input_powers_off_after_reading_everything(self):
        b = self.board = Board()
        # The key, the prompt's Ctrl-D and the end of input arrive at once:
        # every byte is still handled before the board powers off.
        b.send("x\x04")
        code = b.power_off(timeout=20)
        self.assertEqual(code, 0)
        self.assertIn(b">>> ", b.out)
        self.assertIn(b"soft reboot", b.out)

    def test_half_typed_character_then_a_control_key_at_the_prompt(self):
        # The key that opens the prompt, a lead byte of a two-byte character,
        # Ctrl-E, then the continuation byte: the board reads on and powers
        # off at the end of input instead of crashing.
        b = self.board = Board()
        b.send(b"c\xcc\x05\x95")
        code = b.power_off(timeout=20)
        self.assertEqual(code, 0)
        self.assertIn(b">>> ", b.out)
        # With nothing but the half character typed, Ctrl-E opened paste mode.
        self.assertIn(b"paste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ", b.out)

    def test_raw_prompt_frames_output_and_soft_reboot_stays_raw(self):
        b = self.board = Board()
        b.read_until("Press any key")
        b.send("x")
        b.read_until(">>> ")
        b.send("\x01")
        b.read_until("raw REPL; CTRL-B to exit\r\n>")
        mark = len(b.out)
        b.send("\x04")  # empty block: soft reboot, and the raw prompt again
        b.read_until("raw REPL; CTRL-B to exit\r\n>", since=mark)
        out = b.out[mark:]
        self.assertTrue(out.startswith(b"OK\r\nsoft reboot\r\n"), out)
        self.assertNotIn(b"Code done running", out)
        self.assertEqual(b.power_off(), 0)

    def test_reset_into_safe_mode_comes_back_in_safe_mode_once(self):
        # A heap larger than the board's RAM cannot be had: the board resets
        # into safe mode, and stays there instead of resetting again.
        b = self.board = Board("--heap", "4M")
        out = b.read_until("Press any key to enter the REPL. Use CTRL-D to reload.\r\n", timeout=20)
        self.assertIn(b"Auto-reload is off.\r\n", out)
        self.assertIn(b"Running in safe mode! Not running saved code.\r\n", out)
        self.assertIn(b"\r\nYou are in safe mode because:\r\n", out)
        self.assertIn(b"Not enough memory for the interpreter's heap.", out)
        self.assertIn(b"\r\nPress reset to exit safe mode.\r\n", out)
        self.assertNotIn(b"Code done running", out)
        self.assertEqual(out.count(b"You are in safe mode because:"), 1)
        self.assertEqual(b.power_off(), 0)

        # Power off clears the request: the next start is a normal one.
        b.close()
        b = self.board = Board()
        out = b.read_until("Press any key")
        self.assertNotIn(b"safe mode", out)
        self.assertIn(b"Auto-reload is on.", out)


class HostRunTest(unittest.TestCase):
    def run_board(self, *args):
        return subprocess.run([FIRMWARE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)

    def test_output_is_exactly_what_the_program_printed(self):
        p = self.run_board("-c", "print(1)\nprint('a', 'b', end='!')")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, b"1\na b!")
        # Diagnostics never reach the console.
        self.assertNotIn(b"Init heap", p.stdout)

    def test_exit_status_follows_how_the_program_ended(self):
        cases = [
            ("pass", 0, b""),
            ("1/0", 1, b"ZeroDivisionError: division by zero\n"),
            ("raise SystemExit(3)", 3, b""),
            ("raise SystemExit", 0, b""),
            ("raise SystemExit('bye')", 1, b"bye\n"),
        ]
        for code, status, tail in cases:
            with self.subTest(code=code):
                p = self.run_board("-c", code)
                self.assertEqual(p.returncode, status)
                self.assertTrue(p.stdout.endswith(tail), p.stdout)

    def test_unhandled_exception_prints_a_traceback(self):
        p = self.run_board("-c", "def f():\n    raise KeyError('k')\nf()")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout.decode(),
                         'Traceback (most recent call last):\n'
                         '  File "<stdin>", line 3, in <module>\n'
                         '  File "<stdin>", line 2, in f\n'
                         "KeyError: k\n")

    def test_heap_that_does_not_fit_is_reported(self):
        p = self.run_board("--heap", "4M", "-c", "pass")
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Not enough memory for the interpreter's heap.", p.stdout)


if __name__ == "__main__":
    unittest.main()
