"""The board's drive as the host's own FAT tools see it: the flash image is
the raw flash, and the FAT volume starts at its first byte (the boot record
before it is computed, never stored). First boot creates the starter files;
files written by the board read back byte for byte with mtools; names made
by mtools (long, unicode, in folders) reach the board; boot.py and code.py
edited on the drive run at boot; and a board killed while it writes keeps
every file it had finished."""
import os
import random
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest

FIRMWARE = os.path.abspath(
    os.environ.get("CORVANE", os.path.join(os.path.dirname(__file__), "../../build/corvane")))
FLASH_SIZE = 8 * 1024 * 1024
# mtools must convert names in UTF-8 whatever the caller's locale.
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", MTOOLS_SKIP_CHECK="1")

CODE_PY = b'print("Hello World!")\n'
PLACEHOLDER = b"SD cards mounted at /sd will hide this file from Python.\n"
VERSION_LINE = b"Velmora Corvane 10.2.1 on 2026-05-12; nRF5340 DK with nrf5340"


def console_text(out):
    """The console output without the status line's title sequences and the
    line-clear sequences."""
    out = re.sub(rb"\x1b\]0;.*?\x1b\\", b"", out, flags=re.S)
    return out.replace(b"\x1b[2K\x1b[0G", b"")


def tool(*cmd, check=True):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=TOOL_ENV)
    if check and p.returncode != 0:
        raise AssertionError("%s failed: %s" % (" ".join(cmd), p.stdout.decode(errors="replace")))
    return p.returncode, p.stdout


# Content of the numbered files of the power-loss test, computed the same way
# by the board and by the test.
CONTENT_SOURCE = """
def content(name, i):
    size = (i * 797) % 1800 + 1
    unit = (name + '|').encode()
    return (unit * (size // len(unit) + 1))[:size]
"""
exec(CONTENT_SOURCE)


class Storage(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.img = os.path.join(self.tmp.name, "flash.img")
        self.log = os.path.join(self.tmp.name, "log.txt")

    # -- the board -----------------------------------------------------------

    def boot(self, console_input=b"", timeout=60):
        """Boots the board with its console on a pipe; at the end of the input
        it powers off. Returns what it wrote on the console."""
        p = subprocess.run([FIRMWARE, "--flash", self.img, "--log", self.log], input=console_input,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def run_on_flash(self, *args):
        """`corvane --flash IMG run FILE` or `-c CODE`: status and output."""
        p = subprocess.run([FIRMWARE, "--flash", self.img, "--log", self.log, *args],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return p.returncode, p.stdout

    # -- the host's tools ----------------------------------------------------

    def image(self, path=None):
        return (path or self.img) + "@@0"

    def mtype(self, name):
        return tool("mtype", "-i", self.image(), "::" + name)[1]

    def mcopy_text(self, name, data):
        src = os.path.join(self.tmp.name, "upload")
        with open(src, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        tool("mcopy", "-o", "-i", self.image(), src, "::" + name)

    def listing(self):
        """Every entry of the volume by its path, folders with a trailing "/"."""
        out = tool("mdir", "-/", "-a", "-b", "-i", self.image(), "::")[1].decode()
        names = set()
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("::/"):
                names.add(line[3:])
        return names

    def fsck(self, path=None):
        return tool("fsck.fat", "-n", path or self.img, check=False)

    def assert_clean(self):
        code, out = self.fsck()
        self.assertEqual(code, 0, out.decode())
        self.assertNotIn(b"differ", out)

    # -- first boot ----------------------------------------------------------

    def test_first_boot_creates_the_starter_files(self):
        out = self.boot()
        self.assertIn(b"code.py output:\r\nHello World!\r\n", console_text(out))
        self.assertEqual(os.path.getsize(self.img), FLASH_SIZE)
        # The volume begins at flash byte 0: its boot sector ends there with
        # the signature, and nothing is stored before it.
        with open(self.img, "rb") as f:
            first = f.read(512)
        self.assertEqual(first[510:512], b"\x55\xaa")
        self.assertIn(first[0], (0xEB, 0xE9))
        label = tool("mlabel", "-s", "-i", self.image(), "::")[1].decode()
        self.assertIn("CORVY", label)
        self.assertEqual(self.listing(), {
            ".fseventsd/", ".fseventsd/no_log", ".metadata_never_index", ".Trashes", ".Trash-1000",
            "sd/", "sd/placeholder.txt", "settings.toml", "code.py", "lib/", "boot_out.txt"})
        self.assertEqual(self.mtype("code.py"), CODE_PY)
        self.assertEqual(self.mtype("sd/placeholder.txt"), PLACEHOLDER)
        for empty in ("settings.toml", ".fseventsd/no_log", ".metadata_never_index", ".Trashes",
                      ".Trash-1000"):
            self.assertEqual(self.mtype(empty), b"", empty)
        self.assert_clean()

    def test_erased_image_is_formatted(self):
        with open(self.img, "wb") as f:
            f.write(b"\xff" * FLASH_SIZE)
        out = self.boot()
        self.assertIn(b"Hello World!", out)
        self.assertIn(b"CORVY", tool("mlabel", "-s", "-i", self.image(), "::")[1])
        self.assertEqual(self.mtype("code.py"), CODE_PY)
        self.assert_clean()

    def test_flash_without_a_volume_is_formatted(self):
        # Random bytes hold no FAT boot record: to the FAT library there is no
        # filesystem, so the first boot formats the drive as it would fresh
        # flash.
        rng = random.Random(7)
        with open(self.img, "wb") as f:
            f.write(rng.randbytes(FLASH_SIZE))
        out = self.boot()
        self.assertIn(b"Hello World!", out)
        self.assertNotIn(b"safe mode", out)
        self.assertEqual(self.mtype("code.py"), CODE_PY)
        self.assert_clean()

    def test_flash_without_a_volume_in_safe_mode_is_left_alone(self):
        # In safe mode the drive may not be created: the board says that the
        # drive is missing, and the flash keeps its bytes. Reset pressed in
        # the first second after start-up (SIGUSR1 is the reset button)
        # brings the board up in safe mode.
        rng = random.Random(11)
        garbage = rng.randbytes(FLASH_SIZE)
        with open(self.img, "wb") as f:
            f.write(garbage)
        p = subprocess.Popen([FIRMWARE, "--flash", self.img, "--log", self.log],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            time.sleep(0.3)
            p.send_signal(signal.SIGUSR1)
            out = b""
            deadline = time.monotonic() + 30
            while b"Press reset to exit safe mode." not in out and time.monotonic() < deadline:
                ready, _, _ = select.select([p.stdout], [], [], 0.5)
                if ready:
                    chunk = os.read(p.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    out += chunk
            p.stdin.close()
            self.assertEqual(p.wait(timeout=30), 0)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stdout.close()
            p.stderr.close()
        out = console_text(out)
        self.assertIn(b"You are in safe mode because:\r\n", out)
        self.assertIn(b"The CORVY drive could not be found or created.", out)
        self.assertNotIn(b"Hello World!", out)
        with open(self.img, "rb") as f:
            self.assertEqual(f.read(), garbage)

    def test_mountable_volume_is_never_reformatted(self):
        self.boot()
        self.mcopy_text("keep.txt", "user data\n")
        # Bytes of the boot sector that mounting does not read (the boot
        # code) are damaged; the volume still mounts and keeps its files.
        with open(self.img, "r+b") as f:
            f.seek(100)
            f.write(b"\x00" * 300)
        self.boot()
        self.assertEqual(self.mtype("keep.txt"), b"user data\n")
        code, out = self.run_on_flash("-c", "print(open('/keep.txt').read(), end='')")
        self.assertEqual((code, out), (0, b"user data\n"))

    # -- files both ways -----------------------------------------------------

    def test_files_written_by_the_board_read_back_with_mtools(self):
        self.boot()
        tool("mmd", "-i", self.image(), "::/out")
        prog = (
            "data = bytes(range(256)) * 90\n"
            "with open('/out/binary.bin', 'wb') as f:\n"
            "    f.write(data)\n"
            "with open('/out/text.txt', 'w') as f:\n"
            "    f.write('line %d\\n' % 1)\n"
            "    f.write('h\\u00e9llo \\u20ac\\n')\n"
            "with open('/lib/a module with a long name.py', 'w') as f:\n"
            "    f.write('VALUE = 42\\n')\n"
            "with open('/out/empty', 'w') as f:\n"
            "    pass\n"
            "with open('/out/grown.txt', 'w') as f:\n"
            "    f.write('first')\n"
            "with open('/out/grown.txt', 'a') as f:\n"
            "    f.write(' then more' * 100)\n"
            "with open('/out/binary.bin', 'rb') as f:\n"
            "    print(f.read() == data)\n")
        self.mcopy_text("prog.py", prog)
        code, out = self.run_on_flash("run", "prog.py")
        self.assertEqual((code, out), (0, b"True\n"))
        self.assertEqual(self.mtype("out/binary.bin"), bytes(range(256)) * 90)
        self.assertEqual(self.mtype("out/text.txt"), "line 1\nh\u00e9llo \u20ac\n".encode())
        self.assertEqual(self.mtype("lib/a module with a long name.py"), b"VALUE = 42\n")
        self.assertEqual(self.mtype("out/empty"), b"")
        self.assertEqual(self.mtype("out/grown.txt"), b"first" + b" then more" * 100)
        self.assert_clean()

    def test_long_and_unicode_names_from_the_host(self):
        self.boot()
        folder = "Ünïcode Folder with a long name"
        tool("mmd", "-i", self.image(), "::/" + folder)
        self.mcopy_text(folder + "/ünïcödé €.txt", "ünï €\n")
        self.mcopy_text("a rather long file name with spaces.txt", "long\n")
        self.mcopy_text("lib/module_with_a_rather_long_name.py", "NAME = 'from lib'\n")
        self.mcopy_text("lib/Ünï_module.py", "NAME = 'unicode module'\n")
        prog = (
            "import module_with_a_rather_long_name as m\n"
            "print(m.NAME)\n"
            "print(__import__('Ünï_module').NAME)\n"
            "print(open('/%s/ünïcödé €.txt').read(), end='')\n"
            "print(open('/a rather long file name with spaces.txt').read(), end='')\n"
            "print(open('/A RATHER long FILE name with spaces.txt').read(), end='')\n" % folder)
        self.mcopy_text("names.py", prog)
        code, out = self.run_on_flash("run", "names.py")
        self.assertEqual((code, out.decode()),
                         (0, "from lib\nunicode module\nünï €\nlong\nlong\n"))

    # -- the run loop's files ------------------------------------------------

    def test_code_py_edited_on_the_drive_runs_at_boot(self):
        self.boot()
        self.mcopy_text("code.py", "print('edited', 6 * 7)\nimport helper\n")
        self.mcopy_text("lib/helper.py", "print('helper from lib')\n")
        out = console_text(self.boot())
        self.assertIn(b"code.py output:\r\nedited 42\r\nhelper from lib\r\n", out)

    def test_boot_py_output_lands_in_boot_out_txt(self):
        self.boot()
        self.mcopy_text("boot.py", "print('from boot.py', 1 + 1)\n")
        self.boot()
        text = self.mtype("boot_out.txt")
        self.assertTrue(text.startswith(VERSION_LINE), text)
        self.assertIn(b"Board ID:nordic_nrf5340dk", text)
        self.assertTrue(re.search(rb"UID:[0-9A-F]{16}", text), text)
        self.assertTrue(text.endswith(b"from boot.py 2\r\n"), text)
        # The board reads the same bytes back.
        code, out = self.run_on_flash("-c", "import sys\nsys.stdout.write(repr(open('/boot_out.txt', 'rb').read()))")
        self.assertEqual((code, out), (0, repr(text).encode()))
        # An unchanged output is not written again: the flash stays as it was.
        with open(self.img, "rb") as f:
            before = f.read()
        self.boot()
        with open(self.img, "rb") as f:
            self.assertTrue(f.read() == before, "the second boot changed the flash")
        self.assert_clean()

    def test_long_boot_py_output_is_truncated(self):
        self.boot()
        self.mcopy_text("boot.py", "for i in range(100):\n    print('boot line', i)\n")
        self.boot()
        text = self.mtype("boot_out.txt")
        self.assertTrue(text.endswith(b"[truncated due to length]\n"), text[-60:])
        self.assertLessEqual(len(text), 513)
        self.assertNotIn(b"boot line 99", text)

    # -- power loss ----------------------------------------------------------

    def test_power_loss_keeps_every_finished_file(self):
        """A program writes numbered files, each closed before it is announced
        on the console; the board is killed (as by pulling its power) at
        random moments. Every announced file must read back intact, by the
        board and by mtools, and the volume must hold no damage that loses
        data."""
        self.boot()
        tool("mmd", "-i", self.image(), "::/data")
        rng = random.Random(20261220)
        announced = []
        fsck_reports = []
        killed_while_writing = 0
        round_time = None
        for round_no in range(21):
            # Each file is written in pieces, so a kill often falls inside one.
            writer = CONTENT_SOURCE + (
                "for i in range(150):\n"
                "    name = '/data/r%02d_%%04d.txt' %% i\n"
                "    data = content(name, i)\n"
                "    with open(name, 'wb') as f:\n"
                "        for at in range(0, len(data), 100):\n"
                "            f.write(data[at:at + 100])\n"
                "    print('done', i, name)\n" % round_no)
            start = time.monotonic()
            proc = subprocess.Popen([FIRMWARE, "--flash", self.img, "--log", self.log, "-c", writer],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            # The first round runs to its end and sets the scale: the kills
            # fall anywhere in a round, on a fast build or a slow one.
            delay = 60.0 if round_time is None else rng.uniform(0.02, 0.6) * round_time
            deadline = start + delay
            out = b""
            while time.monotonic() < deadline and proc.poll() is None:
                if select.select([proc.stdout], [], [], max(0.0, deadline - time.monotonic()))[0]:
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    out += chunk
            if proc.poll() is None:
                killed_while_writing += 1
                proc.kill()
            proc.wait()
            if round_time is None:
                round_time = time.monotonic() - start
            out += proc.stdout.read()
            proc.stdout.close()
            # A kill can cut the last line short: only whole lines count.
            text = out.decode()
            for line in text[:text.rfind("\n") + 1].splitlines():
                m = re.fullmatch(r"done (\d+) (\S+)", line)
                if m:
                    announced.append((m.group(2), int(m.group(1))))
            # The host sees the drive only through a running board, and the
            # board first completes a page rewrite that the kill cut short:
            # the image is checked after a start that runs nothing.
            self.assertEqual(self.run_on_flash("-c", "pass"), (0, b""))
            code, report = self.fsck()
            fsck_reports.append((round_no, delay, code, report.decode()))
        self.assertGreaterEqual(killed_while_writing, 5)
        self.assertGreater(len(announced), 20, "the writer hardly ran")
        # What fsck may report after a kill, none of it losing data: clusters
        # that a write cut short had allocated but no file holds yet, and the
        # two FAT copies differing when the kill fell between their updates
        # (the first copy, which the board reads, is intact).
        harmless = re.compile(r"Reclaimed \d+ unused clusters? \(\d+ bytes\)\.|"
                              r"FATs differ but appear to be intact\.|  Using first FAT\.|"
                              r"Leaving filesystem unchanged\.|fsck\.fat .*|.*: \d+ files, \d+/\d+ clusters|")
        for round_no, delay, code, report in fsck_reports:
            for line in report.splitlines():
                self.assertTrue(harmless.fullmatch(line), "round %d (killed after %.3fs): %s" % (round_no, delay, report))
        # Every announced file, read by the host's tools.
        for name, i in announced:
            self.assertEqual(self.mtype(name[1:]), content(name, i), name)
        # And by the board.
        # The list travels as one string: a literal of a thousand tuples
        # would not fit the board's value stack.
        listed = ";".join("%s,%d" % entry for entry in announced)
        check = CONTENT_SOURCE + (
            "entries = [e.split(',') for e in %r.split(';')]\n"
            "bad = [n for n, i in entries if open(n, 'rb').read() != content(n, int(i))]\n"
            "print(len(entries), bad)\n" % listed)
        code, out = self.run_on_flash("-c", check)
        self.assertEqual((code, out.decode()), (0, "%d []\n" % len(announced)))


if __name__ == "__main__":
    unittest.main()
