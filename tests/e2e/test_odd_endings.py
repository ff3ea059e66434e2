"""Programs that end badly, and Python code that misbehaves under the
prompt: exit statuses that are not small ints, exceptions that fail to print
while their traceback is printed, units too big for the heap, a completion
whose __getattr__ reads a line. Each run ends once, with the status and text
a user expects, and the board goes on (never into the reset path)."""
import subprocess
import sys
import time
import unittest

from board import FIRMWARE, PtyBoard
from test_supervisor import PRESS_ANY_KEY, TIMEOUT, Drive, plain

# An exception whose args do not print, and one whose class's __repr__ and
# __str__ raise (with an __init__ that never calls the base one).
BAD_ARGS = "class A:\n    def __repr__(self): raise ValueError('r')\nraise ValueError(A(), 2)\n"
BAD_CLASS = ("class E(BaseException):\n    def __init__(self): pass\n"
             "    def __repr__(self): raise ValueError('r')\n"
             "    def __str__(self): raise ValueError('s')\nraise E()\n")
BAD_EXIT_VALUE = ("import sys\nclass X:\n    def __str__(self): raise ValueError('s')\n"
                  "    def __repr__(self): raise ValueError('r')\nsys.exit(X())\n")


def run_board(*args):
    return subprocess.run([FIRMWARE, *args], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


def run_cpython(code):
    return subprocess.run([sys.executable, "-c", code], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


class HostRunTest(unittest.TestCase):
    def test_exit_values_that_cpython_reports_alike(self):
        # Status and printed text as CPython gives them (it prints to stderr).
        for code in ["import sys; sys.exit(-1)", "import sys; sys.exit(256 + 7)",
                     "import sys; sys.exit(2**30)", "import sys; sys.exit(-2**30 - 5)",
                     "import sys; sys.exit(True)", "import sys; sys.exit([1, 'a'])",
                     "import sys; sys.exit(2.5)", "raise SystemExit(None)", BAD_EXIT_VALUE,
                     "class S(SystemExit):\n    def __str__(self): raise ValueError\nraise S(5)"]:
            with self.subTest(code=code):
                ours = run_board("-c", code)
                theirs = run_cpython(code)
                self.assertEqual(ours.returncode, theirs.returncode)
                self.assertEqual(ours.stdout, theirs.stderr)

    def test_exit_status_outside_the_machine_word(self):
        # The board's status is 32 bits: a larger int is printed and gives 1.
        for value, text in [("2**31", b"2147483648\n"), ("-2**31 - 1", b"-2147483649\n"),
                            ("2**100", b"1267650600228229401496703205376\n")]:
            with self.subTest(value=value):
                p = run_board("-c", "import sys; sys.exit(%s)" % value)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(p.stdout, text)

    def test_a_reset_ends_the_run(self):
        # `run` and `-c` run the program once: a reset ends them (a crash
        # reset into safe mode as a failure) rather than running it again.
        for code, status in [("import microcontroller\nprint('once')\nmicrocontroller.reset()", 0),
                             ("import microcontroller\nprint('once')\n"
                              "microcontroller.enable_interrupts()", 1)]:
            with self.subTest(code=code):
                p = run_board("-c", code)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stdout, b"once\n")
                self.assertEqual(b"safe mode" in p.stderr, status == 1)

    def test_exception_that_fails_to_print_gets_a_placeholder(self):
        # The last line of the traceback is CPython's.
        for code in [BAD_ARGS, BAD_CLASS]:
            with self.subTest(code=code):
                p = run_board("-c", code)
                self.assertEqual(p.returncode, 1)
                last = run_cpython(code).stderr.splitlines()[-1]
                self.assertTrue(p.stdout.startswith(b"Traceback (most recent call last):\n"), p.stdout)
                self.assertEqual(p.stdout.splitlines()[-1], last)
                self.assertIn(b"<exception str() failed>", last)


class BoardRunTest(unittest.TestCase):
    def boot(self, code):
        drive = Drive({"code.py": code})
        self.addCleanup(drive.tmp.cleanup)
        board = PtyBoard("--flash", drive.img)
        self.addCleanup(board.close)
        return board

    def assert_ran_once(self, board):
        """Nothing restarts the program by itself: it ran exactly once."""
        time.sleep(1.5)
        try:
            board.read_some(timeout=0.5)
        except AssertionError:
            pass
        out = plain(board.out)
        self.assertEqual(out.count("code.py output:"), 1, out)
        self.assertNotIn("safe mode", out)
        self.assertNotIn("soft reboot", out)

    def test_exit_with_a_large_status_runs_once_then_the_prompt(self):
        b = self.boot("print('start')\nimport sys\nsys.exit(2**31)\n")
        b.read_until(">>> ", timeout=TIMEOUT)
        out = plain(b.out)
        self.assertIn("code.py output:\r\nstart\r\n2147483648\r\n", out)
        self.assert_ran_once(b)
        # The prompt works.
        self.assertIn(b"6\r\n", b.exchange("1+5\r", ">>> "))

    def test_unprintable_exception_runs_once_and_waits(self):
        # A __repr__ that prints longer each time it is asked: the saved
        # traceback (printed again at the end of the run) keeps what fits.
        growing = ("class E(Exception):\n    n = 0\n    def __repr__(self):\n"
                   "        E.n += 1\n        return 'x' * (100 * E.n)\nraise E()\n")
        cases = [(BAD_ARGS, PRESS_ANY_KEY, "ValueError: <exception str() failed>\r\n"),
                 (BAD_CLASS, PRESS_ANY_KEY, "E: <exception str() failed>\r\n"),
                 (growing, PRESS_ANY_KEY, "x" * 100 + "\r\n"),
                 (BAD_EXIT_VALUE, ">>> ", "code.py output:\r\n\r\n")]
        for code, until, text in cases:
            with self.subTest(code=code):
                b = self.boot(code)
                b.read_until(until, timeout=TIMEOUT)
                out = plain(b.out)
                self.assertIn("Code done running.", out)
                self.assertIn(text, out)
                self.assert_ran_once(b)


class PromptTest(unittest.TestCase):
    def setUp(self):
        self.b = PtyBoard()
        self.b.open_prompt()

    def tearDown(self):
        self.b.close()

    def test_unprintable_exception_at_the_prompt(self):
        b = self.b
        b.exchange("class A:\r", "...     ")
        b.exchange("def __repr__(self): raise ValueError\r", "...     ")
        b.exchange("\x7f\r", ">>> ")
        out = b.exchange("raise KeyError(A())\r", ">>> ")
        self.assertIn(b"KeyError: <exception str() failed>\r\n", out)
        self.assertIn(b"3\r\n", b.exchange("1+2\r", ">>> "))
        # The raw prompt (a fresh interpreter) frames it as any other error.
        b.exchange("\x01", "raw REPL; CTRL-B to exit\r\n>")
        out = b.exchange(BAD_ARGS.replace("ValueError", "KeyError") + "\x04", "\x04>")
        self.assertTrue(out.startswith(b"OK\x04"), out)
        self.assertIn(b"KeyError: <exception str() failed>\r\n\x04>", out)

    def test_completion_that_reads_a_line_of_its_own(self):
        # Tab asks the object for the attribute; its __getattr__ reads a line
        # through the same editor, and the edit of the first line goes on.
        b = self.b
        b.exchange("class C:\r", "...     ")
        b.exchange("def __getattr__(self, n):\r", "...         ")
        b.exchange("if n == 'zebra_q': return input('in: ')\r", "...         ")
        b.exchange("raise AttributeError(n)\r", "...         ")
        b.exchange("\x7f\x7f\r", ">>> ")
        b.exchange("c = C()\r", ">>> ")
        b.exchange("c.zebra_\t", "in: ")
        # The completion is drawn after the inner line.
        self.assertTrue(b.exchange("hello\r", "\r\nq").endswith(b"hello\r\nq"))
        # The line is the completed one: running it asks again.
        b.exchange("\r", "in: ")
        out = b.exchange("world\r", ">>> ")
        self.assertIn(b"'world'\r\n", out)

    def test_large_exit_status_at_the_prompt_soft_reboots(self):
        out = self.b.exchange("import sys; sys.exit(2**31)\r", PRESS_ANY_KEY, timeout=TIMEOUT)
        self.assertIn(b"2147483648\r\n", out)
        self.assertEqual(out.count(b"soft reboot"), 1)
        self.assertNotIn(b"safe mode", out)


class TooBigUnitTest(unittest.TestCase):
    """A unit too big for the heap is reported, not cut short and run."""

    def setUp(self):
        self.b = PtyBoard("--heap", "24K")
        self.b.open_prompt()

    def tearDown(self):
        self.b.close()

    def test_raw_prompt(self):
        b = self.b
        b.exchange("\x01", "raw REPL; CTRL-B to exit\r\n>")
        # A valid program: run cut short, its first part would print.
        source = b"print('cut')\n" + b"x = 1\n" * 8000
        out = b.exchange(source + b"\x04", b"\x04>", timeout=TIMEOUT)
        self.assertTrue(out.startswith(b"OK\x04"), out[:100])
        self.assertIn(b"MemoryError", out)
        self.assertNotIn(b"cut", out)
        out = b.exchange(b"print(6 * 7)\x04", b"\x04>")
        self.assertEqual(out, b"OK42\r\n\x04\x04>")

    def test_paste_mode(self):
        b = self.b
        b.exchange("\x05", "=== ")
        source = b"print('cut')\r" + b"x = 1\r" * 8000
        # Echo of a long paste: read it as it comes, then the end.
        b.send(source + b"\x04")
        out = b.read_until(">>> ", timeout=TIMEOUT, since=len(b.out))
        self.assertIn(b"MemoryError", b.out)
        self.assertNotIn(b"cut\r\n", b.out.replace(b"print('cut')", b""))
        self.assertIn(b"42\r\n", b.exchange("6*7\r", ">>> "))


if __name__ == "__main__":
    unittest.main()
