"""Files as a program sees them: the table of file operations in fileops.py
gives the same output and leaves the same files under CPython, under
`corvane run` on a host folder and on the board's own flash filesystem; a
host folder run keeps every path inside its folder and imports what lies
beside the program and in its lib/ folder."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

FIRMWARE = os.path.abspath(
    os.environ.get("CORVANE", os.path.join(os.path.dirname(__file__), "../../build/corvane")))
HERE = os.path.dirname(os.path.abspath(__file__))
FILEOPS = os.path.join(HERE, "fileops.py")
# What the board creates on a fresh volume, besides the program's own files.
STARTER_FILES = {"code.py", "settings.toml", ".metadata_never_index", ".Trashes", ".Trash-1000",
                 ".fseventsd/no_log", "sd/placeholder.txt", "boot_out.txt"}


def run(cmd, cwd, timeout=60):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                       env=dict(os.environ, PYTHONUTF8="1", PYTHONDONTWRITEBYTECODE="1"))
    return p.returncode, p.stdout, p.stderr


def tree(folder, skip=()):
    """Every file under [folder] by its path relative to it, with its bytes."""
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            if rel not in skip:
                with open(path, "rb") as f:
                    files[rel] = f.read()
    return files


class Files(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.log = os.path.join(self.tmp.name, "log.txt")

    def folder(self, name, files=()):
        """A fresh folder holding copies of [files] (paths or (name, text))."""
        path = os.path.join(self.tmp.name, name)
        os.makedirs(path)
        for f in files:
            if isinstance(f, tuple):
                target = os.path.join(path, f[0])
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "w") as out:
                    out.write(f[1])
            else:
                shutil.copy(f, path)
        return path

    def board(self, *args, cwd):
        return run([FIRMWARE, "--log", self.log, *args], cwd)

    def cpython_fileops(self):
        folder = self.folder("cpython", [FILEOPS])
        code, out, err = run([sys.executable, "fileops.py"], folder)
        self.assertEqual(code, 0, err)
        self.assertGreater(len(out.splitlines()), 20)
        return out, tree(folder, skip={"fileops.py"})

    def new_flash(self, name="flash.img"):
        """A flash image formatted by the board itself."""
        img = os.path.join(self.tmp.name, name)
        code, out, err = self.board("--flash", img, "-c", "pass", cwd=self.tmp.name)
        self.assertEqual((code, out), (0, b""), err)
        return img

    def mcopy_in(self, img, src, dest):
        subprocess.run(["mcopy", "-s", "-o", "-i", img + "@@0", src, "::" + dest], check=True,
                       stdout=subprocess.DEVNULL)

    def flash_tree(self, img):
        out = os.path.join(self.tmp.name, "from_flash")
        os.makedirs(out)
        subprocess.run(["mcopy", "-s", "-n", "-i", img + "@@0", "::*", out], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return tree(out)

    def fsck(self, img):
        p = subprocess.run(["fsck.fat", "-n", img], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return p.returncode, p.stdout.decode()

    def test_host_folder_run_matches_cpython(self):
        expected, expected_files = self.cpython_fileops()
        folder = self.folder("board", [FILEOPS])
        code, out, err = self.board("run", "fileops.py", cwd=folder)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), expected.decode())
        self.assertEqual(tree(folder, skip={"fileops.py"}), expected_files)

    def test_host_folder_run_from_elsewhere(self):
        # The program's own folder is "/", wherever the run starts.
        expected, expected_files = self.cpython_fileops()
        folder = self.folder("board", [FILEOPS])
        elsewhere = self.folder("elsewhere")
        code, out, err = self.board("run", os.path.join(folder, "fileops.py"), cwd=elsewhere)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), expected.decode())
        self.assertEqual(tree(folder, skip={"fileops.py"}), expected_files)
        self.assertEqual(os.listdir(elsewhere), [])

    def test_flash_run_matches_cpython(self):
        expected, expected_files = self.cpython_fileops()
        img = self.new_flash()
        self.mcopy_in(img, FILEOPS, "fileops.py")
        code, out, err = self.board("--flash", img, "run", "fileops.py", cwd=self.tmp.name)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), expected.decode())
        # The files the program left, read by the host's own FAT tools.
        on_flash = self.flash_tree(img)
        for name in STARTER_FILES | {"fileops.py"}:
            on_flash.pop(name, None)
        self.assertEqual(on_flash, expected_files)
        self.assertEqual(self.fsck(img)[0], 0, self.fsck(img)[1])

    def test_paths_stay_inside_the_folder(self):
        prog = (
            "def attempt(path, mode='r'):\n"
            "    try:\n"
            "        with open(path, mode) as f:\n"
            "            return f.read() if mode == 'r' else f.write('made')\n"
            "    except OSError as e:\n"
            "        return 'OSError %d' % e.args[0]\n"
            "for path in ('../secret.txt', '/../secret.txt', '../../../../secret.txt',\n"
            "             'sub/../../secret.txt', '/./sub/../here.txt', 'sub/./../here.txt'):\n"
            "    print(path, attempt(path))\n"
            "print(attempt('../../made.txt', 'w'), attempt('/made.txt'))\n"
            "print(attempt('/sub/../../sub/made2.txt', 'w'), attempt('sub/made2.txt'))\n")
        outer = self.folder("outer", [("secret.txt", "outside")])
        inner = os.path.join(outer, "inner")
        os.makedirs(os.path.join(inner, "sub"))
        for name, text in (("prog.py", prog), ("here.txt", "inside")):
            with open(os.path.join(inner, name), "w") as f:
                f.write(text)
        code, out, err = self.board("run", "inner/prog.py", cwd=outer)
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode().splitlines(), [
            "../secret.txt OSError 2",
            "/../secret.txt OSError 2",
            "../../../../secret.txt OSError 2",
            "sub/../../secret.txt OSError 2",
            "/./sub/../here.txt inside",
            "sub/./../here.txt inside",
            "4 made",
            "4 made",
        ])
        self.assertEqual(sorted(tree(outer)), ["inner/here.txt", "inner/made.txt", "inner/prog.py",
                                               "inner/sub/made2.txt", "secret.txt"])

    def test_imports_beside_the_program_and_from_lib(self):
        files = [
            ("prog.py", "import helper\nimport libmod\nimport pkg.part\n"
                        "print(helper.NAME, libmod.NAME, pkg.part.NAME, pkg.NAME)\n"
                        "print(open('data.txt').read())\n"),
            ("helper.py", "NAME = 'helper'\n"),
            ("lib/libmod.py", "NAME = 'libmod'\n"),
            ("pkg/__init__.py", "NAME = 'pkg'\n"),
            ("pkg/part.py", "NAME = 'part'\n"),
            ("data.txt", "data beside the program"),
        ]
        want = "helper libmod part pkg\ndata beside the program\n"
        folder = self.folder("proj", files)
        elsewhere = self.folder("elsewhere")
        code, out, err = self.board("run", os.path.join(folder, "prog.py"), cwd=elsewhere)
        self.assertEqual((code, out.decode()), (0, want), err)
        # -c sees the current folder as "/".
        code, out, err = self.board("-c", "import helper, libmod; print(helper.NAME, libmod.NAME)",
                                    cwd=folder)
        self.assertEqual((code, out.decode()), (0, "helper libmod\n"), err)
        # The same tree on the flash, where "/lib" is the board's own lib folder.
        img = self.new_flash()
        for name in ("prog.py", "helper.py", "data.txt", "pkg"):
            self.mcopy_in(img, os.path.join(folder, name), name)
        self.mcopy_in(img, os.path.join(folder, "lib", "libmod.py"), "lib/libmod.py")
        code, out, err = self.board("--flash", img, "run", "prog.py", cwd=elsewhere)
        self.assertEqual((code, out.decode()), (0, want), err)

    def test_missing_program(self):
        folder = self.folder("empty")
        code, out, _ = self.board("run", "nothing.py", cwd=folder)
        self.assertEqual(code, 1)
        self.assertIn(b"OSError", out)
        self.assertEqual(os.listdir(folder), [])


if __name__ == "__main__":
    unittest.main()
