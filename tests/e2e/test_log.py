"""Where the board's log (printk and the RTOS log, the board's debug UART)
goes: into corvane.log beside the flash image in use, to standard error only
with `--log -`, to a file named by `--log FILE`; never onto the console, and
`corvane run` / `-c` leave standard error silent."""
import os
import signal
import subprocess
import tempfile
import unittest

from board import FIRMWARE, PtyBoard

BANNER_END = "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
HEAP_LINE = b"Init heap at "
# Lines of the start-up report of the flash layout, which is debug-level.
LAYOUT_WORDS = [b"mcuboot", b"image-0", b"uniform pages", b"covered by flash area", b"blocks per page"]


class TerminalLogTest(unittest.TestCase):
    """The board as `make run` starts it, on a terminal and the default image."""

    def setUp(self):
        self.board = PtyBoard()

    def tearDown(self):
        self.board.close()

    def test_terminal_shows_the_board_and_the_log_lies_beside_the_image(self):
        b = self.board
        out = b.read_until(BANNER_END, since=0)
        # Standard error is this terminal too: before the firmware's own
        # output there is only the power-off hint.
        self.assertTrue(out.startswith(b"corvane: Ctrl-] powers the board off\r\n\r\n\x1b[2K\x1b[0GAuto-reload"),
                        out[:200])
        self.assertNotIn(HEAP_LINE, out)
        log = b.log_text()
        self.assertTrue(log.startswith(HEAP_LINE), log)
        for word in LAYOUT_WORDS:
            self.assertNotIn(word, log + out)
        self.assertTrue(os.path.exists(b.image))

    def test_a_reset_keeps_the_log_of_the_boot_before(self):
        b = self.board
        b.read_until(BANNER_END, since=0)
        mark = len(b.out)
        os.kill(b.pid, signal.SIGUSR1)  # the reset button
        again = b.read_until(BANNER_END, since=mark, timeout=20)
        self.assertNotIn(HEAP_LINE, again)
        log = b.log_text()
        self.assertEqual(log.count(HEAP_LINE), 2, log)
        self.assertIn(b"\nsim: reset button\nsim: warm reboot\nInit heap at ", log)


class HostRunLogTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.data = os.path.join(self.tmp.name, "data")  # XDG_DATA_HOME
        self.work = os.path.join(self.tmp.name, "work")  # the program's folder
        os.mkdir(self.data)
        os.mkdir(self.work)
        with open(os.path.join(self.work, "prog.py"), "w") as f:
            f.write("print('ran')\nraise SystemExit(5)\n")

    def tearDown(self):
        self.tmp.cleanup()

    def run_board(self, *args):
        env = dict(os.environ, XDG_DATA_HOME=self.data)
        return subprocess.run([FIRMWARE, *args], cwd=self.work, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)

    def read(self, *parts):
        with open(os.path.join(self.tmp.name, *parts), "rb") as f:
            return f.read()

    def test_runs_write_nothing_on_standard_error_and_keep_no_log(self):
        cases = [
            (["-c", "print(1)"], 0, b"1\n"),
            (["-c", "1/0"], 1, b"ZeroDivisionError: division by zero\n"),
            (["-c", "raise SystemExit(4)"], 4, b""),
            (["run", "prog.py"], 5, b"ran\n"),
            (["--heap", "64k", "-c", "x = [0] * 100000"], 1, b"MemoryError: memory allocation failed, allocating %d bytes\n" % (100000 * 4)),
        ]
        for args, status, tail in cases:
            with self.subTest(args=args):
                p = self.run_board(*args)
                self.assertEqual(p.returncode, status, p.stdout)
                self.assertTrue(p.stdout.endswith(tail), p.stdout)
                self.assertEqual(p.stderr, b"")
        # Neither the user's data folder nor the program's folder got a file.
        self.assertEqual(os.listdir(self.data), [])
        self.assertEqual(os.listdir(self.work), ["prog.py"])

    def test_log_dash_is_standard_error(self):
        p = self.run_board("--log", "-", "-c", "print(2)")
        self.assertEqual((p.returncode, p.stdout), (0, b"2\n"))
        self.assertTrue(p.stderr.startswith(HEAP_LINE), p.stderr)

    def test_log_file_takes_the_log(self):
        p = self.run_board("--log=" + os.path.join(self.tmp.name, "mine.txt"), "-c", "print(3)")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"3\n", b""))
        self.assertTrue(self.read("mine.txt").startswith(HEAP_LINE))

    def test_run_on_a_flash_image_logs_beside_it(self):
        image = os.path.join(self.tmp.name, "boards", "one", "flash.img")
        p = self.run_board("--flash", image, "-c", "print(4)")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"4\n", b""))
        log = self.read("boards", "one", "corvane.log")
        self.assertTrue(log.startswith(HEAP_LINE), log)
        for word in LAYOUT_WORDS:
            self.assertNotIn(word, log)
        self.assertEqual(os.listdir(self.data), [])

    def test_a_log_file_that_cannot_be_opened(self):
        blocker = os.path.join(self.tmp.name, "a-file")
        with open(blocker, "w") as f:
            f.write("not a folder")
        # Named by --log: the board does not start.
        p = self.run_board("--log", os.path.join(blocker, "log.txt"), "-c", "print(5)")
        self.assertEqual(p.returncode, 2)
        self.assertEqual(p.stdout, b"")
        self.assertIn(b"corvane: cannot open the log file " + blocker.encode(), p.stderr)
        # The default one: the log falls back to standard error with a word
        # about it (the image there cannot be made either, and says so).
        p = self.run_board("--flash", os.path.join(blocker, "flash.img"), "-c", "print(5)")
        self.assertNotEqual(p.returncode, 0)
        self.assertIn(b"corvane: cannot open the log file %s/corvane.log (Not a directory); "
                      b"the log goes to standard error\n" % blocker.encode(), p.stderr)


if __name__ == "__main__":
    unittest.main()
