"""storage and os on the board's own drive: erase_filesystem leaves a freshly
formatted drive (checked with the host's FAT tools); storage.remount in
boot.py gives the program write access it otherwise lacks; a program that
changes settings.toml changes the next run's value stack; and os.getenv
reads the file as it stands at each call."""
import os
import unittest

from board import PtyBoard
from test_storage import CODE_PY, PLACEHOLDER, console_text, tool
from test_supervisor import PRESS_ANY_KEY, TIMEOUT, Drive, plain

# The starter set of a freshly formatted drive, and the files that stay empty.
STARTER = {".fseventsd/", ".fseventsd/no_log", ".metadata_never_index", ".Trashes", ".Trash-1000",
           "sd/", "sd/placeholder.txt", "settings.toml", "code.py", "lib/", "boot_out.txt"}
EMPTY = ("settings.toml", ".fseventsd/no_log", ".metadata_never_index", ".Trashes", ".Trash-1000")

# Recursion until the value stack runs out; the depth reached.
DEPTH_PROGRAM = """
def down(n):
    try:
        return down(n + 1)
    except (MemoryError, RuntimeError):
        return n
print('depth', down(0))
"""


def listing(img):
    out = tool("mdir", "-/", "-a", "-b", "-i", img + "@@0", "::")[1].decode()
    return {line.strip()[3:] for line in out.splitlines() if line.strip().startswith("::/")}


def mtype(img, name):
    return tool("mtype", "-i", img + "@@0", "::" + name)[1]


class StorageOnTheBoard(unittest.TestCase):
    def boot(self, files):
        drive = Drive(files)
        self.addCleanup(drive.tmp.cleanup)
        board = PtyBoard("--flash", drive.img)
        self.addCleanup(board.close)
        return drive, board

    def power_off(self, board):
        # Ctrl-] powers the board off; what it wrote is on the flash then.
        board.send(b"\x1d")
        self.assertEqual(board.wait(timeout=TIMEOUT), 0)

    def test_erase_filesystem_leaves_a_fresh_drive(self):
        drive, board = self.boot({
            "keep.txt": "user data\n",
            "lib/mine.py": "X = 1\n",
            "settings.toml": "NAME = \"mine\"\n",
            "code.py": "import storage\nprint('erasing')\nstorage.erase_filesystem()\nprint('still here')\n",
        })
        # The board starts again on the new drive, whose code.py greets.
        board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT, since=0)
        out = plain(board.out)
        self.assertIn("erasing", out)
        self.assertIn("Hello World!", out.split("erasing", 1)[1])
        self.assertNotIn("still here", out)
        self.power_off(board)
        self.assertEqual(listing(drive.img), STARTER)
        self.assertEqual(mtype(drive.img, "code.py"), CODE_PY)
        self.assertEqual(mtype(drive.img, "sd/placeholder.txt"), PLACEHOLDER)
        for name in EMPTY:
            self.assertEqual(mtype(drive.img, name), b"", name)
        self.assertIn(b"CORVY", tool("mlabel", "-s", "-i", drive.img + "@@0", "::")[1])
        code, out = tool("fsck.fat", "-n", drive.img, check=False)
        self.assertEqual(code, 0, out.decode())

    def test_erase_filesystem_extended_is_refused(self):
        drive, board = self.boot({
            "code.py": "import storage\ntry:\n    storage.erase_filesystem(extended=True)\n"
                       "except NotImplementedError as e:\n    print('refused:', e)\n",
            "keep.txt": "user data\n",
        })
        board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT)
        self.assertIn("refused: extended=True\r\n", plain(board.out))
        self.power_off(board)
        self.assertEqual(mtype(drive.img, "keep.txt"), b"user data\n")

    def test_remount_in_boot_py_lets_the_program_write(self):
        writer = ("try:\n"
                  "    with open('/made.txt', 'w') as f:\n"
                  "        f.write('by the program')\n"
                  "    print('written')\n"
                  "except OSError as e:\n"
                  "    print('refused', e.errno)\n")
        cases = [
            # boot.py, what the program sees, the file afterwards
            (None, "refused 30", None),
            ("import storage\nstorage.remount('/', readonly=False)\n", "written", b"by the program"),
            ("import storage\nstorage.remount('/', False)\n", "written", b"by the program"),
            ("import storage\nstorage.remount('/', readonly=True)\n", "refused 30", None),
            ("import storage\nstorage.remount('/', True, disable_concurrent_write_protection=True)\n",
             "written", b"by the program"),
        ]
        for boot_py, seen, made in cases:
            with self.subTest(boot_py=boot_py):
                files = {"code.py": writer}
                if boot_py:
                    files["boot.py"] = boot_py
                drive, board = self.boot(files)
                board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT)
                self.assertIn(seen + "\r\n", plain(board.out))
                self.power_off(board)
                if made is None:
                    self.assertNotIn("made.txt", listing(drive.img))
                else:
                    self.assertEqual(mtype(drive.img, "made.txt"), made)
                # boot.py's remount is recorded nowhere but in its effect.
                self.assertNotIn(b"Traceback", mtype(drive.img, "boot_out.txt"))

    def test_a_changed_stack_size_takes_effect_at_the_next_run(self):
        program = DEPTH_PROGRAM + (
            "import os\n"
            "print('setting', os.getenv('CORVY_PYSTACK_SIZE'))\n"
            "with open('/settings.toml', 'w') as f:\n"
            "    f.write('CORVY_PYSTACK_SIZE = 8192\\n')\n"
            "print('after', os.getenv('CORVY_PYSTACK_SIZE'))\n")
        drive, board = self.boot({
            "boot.py": "import storage\nstorage.remount('/', readonly=False)\n",
            "settings.toml": "CORVY_PYSTACK_SIZE = 2048\n",
            "code.py": program,
        })
        first = plain(board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT))
        mark = len(board.out)
        board.send("\x04")
        second = plain(board.read_until(PRESS_ANY_KEY, timeout=TIMEOUT, since=mark))

        def depth(out):
            for line in out.splitlines():
                if line.startswith("depth "):
                    return int(line.split()[1])
            self.fail("no depth in:\n" + out)

        # getenv reads the file as it is at each call, as text.
        self.assertIn("setting 2048\r\nafter 8192\r\n", first)
        self.assertIn("setting 8192\r\n", second)
        # The frames are the same size in both runs, so the depth grows with
        # the stack: four times the bytes hold about four times the frames
        # (less what the program's own outer frames take).
        d1, d2 = depth(first), depth(second)
        self.assertGreater(d1, 0)
        self.assertGreater(d2, 3 * d1, (d1, d2))
        self.assertLess(d2, 5 * d1 + 5, (d1, d2))


if __name__ == "__main__":
    unittest.main()
