"""--sync DIR end to end: the board boots with a folder mirrored onto its USB
drive; the test edits files in the folder as a person in an editor would and
watches the board restart the program once and run the new code."""
import os
import tempfile
import time
import unittest

from board import PtyBoard

STOPPED = b"Code stopped by auto-reload. Reloading soon."


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def looping(line):
    """A program that prints [line] once and keeps running."""
    return "import time\nprint(%r)\nwhile True:\n    time.sleep(0.05)\n" % line


class SyncTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.dir = self.folder.name
        write(os.path.join(self.dir, "code.py"), looping("version one"))

    def tearDown(self):
        self.folder.cleanup()

    def test_saving_code_py_restarts_the_program_once(self):
        b = PtyBoard("--sync", self.dir)
        try:
            # The full copy lands after the first boot's starter program;
            # its restart runs the folder's code.
            b.read_until("version one", timeout=60, since=0)
            mark = len(b.out)
            # One save of two files: a module in a sub-folder and the
            # program that imports it.
            write(os.path.join(self.dir, "lib", "helper.py"), "WORD = 'from the folder'\n")
            write(os.path.join(self.dir, "code.py"),
                  "import helper\n" + looping("version two"))
            b.read_until(STOPPED, timeout=30, since=mark)
            b.read_until("version two", timeout=30, since=mark)
            # Nothing else restarts it: wait past another quiet period.
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                try:
                    b.read_some(timeout=deadline - time.monotonic())
                except AssertionError:
                    break
            after = b.out[mark:]
            self.assertEqual(after.count(STOPPED), 1, after)
            self.assertNotIn(b"Traceback", after)

            # A save by rename (an editor's safe write) is a change too.
            mark = len(b.out)
            tmp = os.path.join(self.dir, ".code.py.new")
            write(tmp, "import helper\nprint(helper.WORD)\n" + looping("version three"))
            os.rename(tmp, os.path.join(self.dir, "code.py"))
            out = b.read_until("version three", timeout=30, since=mark)
            self.assertEqual(out.count(STOPPED), 1, out)
            self.assertIn(b"from the folder", out)
        finally:
            b.close()


if __name__ == "__main__":
    unittest.main()
