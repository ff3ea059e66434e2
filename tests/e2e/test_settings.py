"""settings.toml on the board's drive, put there by the host's FAT tools
while the board is off: supervisor.get_setting reads its typed values, the
first heap block of a run takes its size from CORVY_HEAP_START_SIZE (unless
the command line sets one), and a malformed size, or one too small for a
heap, keeps the default; the malformed one is reported on the console."""
import subprocess
import unittest

from board import FIRMWARE, PtyBoard
from test_supervisor import PRESS_ANY_KEY, TIMEOUT, Drive, plain

# Allocates garbage until the first automatic collection: the heap collects
# before it grows, so the most it held until then is what the first block
# holds.
FIRST_BLOCK_PROGRAM = (
    "import gc\n"
    "last = gc.mem_alloc()\n"
    "for i in range(20000):\n"
    "    b = bytearray(64)\n"
    "    a = gc.mem_alloc()\n"
    "    if a < last:\n"
    "        break\n"
    "    last = a\n"
    "print('first block holds', last)\n"
)

SETTINGS_PROGRAM = FIRST_BLOCK_PROGRAM + (
    "import supervisor\n"
    "for key in ('FLAG', 'OFF', 'QUOTED', 'NUMBER', 'NAME', 'HIDDEN', 'MISSING'):\n"
    "    print(key, repr(supervisor.get_setting(key, 'default')))\n"
    "print(supervisor.get_setting('MISSING'))\n"
    "try:\n"
    "    supervisor.get_setting('CAPITAL')\n"
    "except ValueError as e:\n"
    "    print('ValueError', e)\n"
)

SETTINGS = (
    "# this board's settings\r\n"
    "CORVY_HEAP_START_SIZE = 49152\r\n"
    "FLAG = true\n"
    "OFF=false\n"
    "QUOTED = \"true\"\n"
    "NUMBER = 0x10   # sixteen\n"
    "CAPITAL = True\n"
    "NAME = \"caf\\u00e9 \\\"au lait\\\"\"\n"
    "[later]\n"
    "HIDDEN = 1\n"
)


class SettingsTest(unittest.TestCase):
    def run_once(self, settings):
        """Boots a drive holding [settings] and the program; the console text
        of the first run."""
        drive = Drive({"settings.toml": settings, "code.py": SETTINGS_PROGRAM})
        self.addCleanup(drive.tmp.cleanup)
        board = PtyBoard("--flash", drive.img)
        self.addCleanup(board.close)
        board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT)
        return plain(board.out)

    def first_block(self, out):
        for line in out.splitlines():
            if line.startswith("first block holds "):
                return int(line.split()[-1])
        self.fail("no heap line in:\n" + out)

    def test_typed_values_and_the_first_heap_block(self):
        out = self.run_once(SETTINGS)
        for line in ["FLAG True", "OFF False", "QUOTED 'true'", "NUMBER 16",
                     "NAME 'caf\u00e9 \"au lait\"'", "HIDDEN 'default'", "MISSING 'default'",
                     "None", "ValueError Invalid value"]:
            self.assertIn(line + "\r\n", out)
        # The program's own data fill most of the 48 KiB block before the
        # first collection; the board's default block of 8 KiB could not
        # hold half of it.
        held = self.first_block(out)
        self.assertLessEqual(held, 49152, out)
        self.assertGreater(held, 32768, out)
        self.assertNotIn("An error occurred", out)

    def test_a_malformed_size_is_reported_and_the_default_kept(self):
        out = self.run_once("CORVY_HEAP_START_SIZE = 48k\nCORVY_PYSTACK_SIZE = \"4096\"\n")
        for key in ("CORVY_HEAP_START_SIZE", "CORVY_PYSTACK_SIZE"):
            self.assertIn("An error occurred while retrieving '%s':\r\nInvalid format\r\n" % key, out)
        self.assertLess(self.first_block(out), 8192, out)
        # The program still ran to its end.
        self.assertIn("MISSING 'default'\r\n", out)

    def test_a_size_too_small_for_a_heap_keeps_the_default(self):
        out = self.run_once("CORVY_HEAP_START_SIZE = 8\nCORVY_PYSTACK_SIZE = 0\n")
        self.assertLess(self.first_block(out), 8192, out)
        self.assertIn("MISSING 'default'\r\n", out)
        self.assertNotIn("An error occurred", out)

    def test_the_command_line_size_wins_over_the_file(self):
        drive = Drive({"settings.toml": "CORVY_HEAP_START_SIZE = 49152\n"})
        self.addCleanup(drive.tmp.cleanup)
        run = subprocess.run([FIRMWARE, "--flash", drive.img, "--log", drive.img + ".log",
                              "--heap", "20000", "-c", FIRST_BLOCK_PROGRAM],
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertLessEqual(self.first_block(run.stdout), 20000, run.stdout)


if __name__ == "__main__":
    unittest.main()
